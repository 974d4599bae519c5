// The client manager against a hostile or careless plug-in system, commands handed to the
// handler as the timer does: every text a command carries reaches the model as well-formed
// UTF-8 (a fuzz of each text field, run under AddressSanitizer in CI), a system's plug-in
// list speaks only for that system's own plug-ins, a system adds a bounded number of
// gradients, and floods are cut to each system's budget while the others keep theirs.

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/TreeIds.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "display/QVRColours.h"
#include "foundation/Ids.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommands.h"
#include "foundation/TextDecoding.h"
#include "testing/RawTcpPeer.h"

using model_test::ModelRig;

namespace
{
class ClientMgrHostileInputTest : public ::testing::Test
{
protected:
    ClientMgrHostileInputTest()
    {
        QVRColours::initMeterColors();
        rig.config.addDevice(real, "Real");
        rig.config.addDevice(fake, "Fake");
        mgr.setConfiguration(&rig.config);
    }
    ~ClientMgrHostileInputTest() override { mgr.setConfiguration(nullptr); }

    static PluginID plug(int n) { return ModelRig::pluginId(n); }

    void sendPlugins(const DeviceID& from, const std::vector<int>& plugins, const std::string& prefix)
    {
        UpdatePlugins list;
        list.senderID_ = from;
        list.deviceID_ = from;
        list.numPlugins_ = static_cast<uint32_t>(plugins.size());
        for (size_t i = 0; i < plugins.size(); ++i)
        {
            list.plugins_[i].pluginID_ = plug(plugins[i]);
            list.plugins_[i].name_ = prefix + std::to_string(plugins[i]);
            list.plugins_[i].channelFormat_ = kFormat_Stereo;
        }
        mgr.handleCommand(&list);
    }

    // A received message as the client builds it: the factory's command read from a buffer of
    // exactly the message's length.
    void receive(const DeviceID& from, const std::vector<char>& message)
    {
        const auto id = static_cast<unsigned short>(static_cast<uint8_t>(message[0]) | (message[1] << 8));
        std::unique_ptr<Command> command(factory.createCommand(id));
        ASSERT_NE(command, nullptr);
        auto exact = std::make_unique<char[]>(message.size());
        std::memcpy(exact.get(), message.data(), message.size());
        command->read(exact.get(), static_cast<unsigned>(message.size()));
        command->senderID_ = from;
        mgr.handleCommand(command.get());
    }

    // Every text of the model that came from a peer.
    std::vector<std::string> modelTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& system : rig.config.devices_)
        {
            texts.push_back(system->getTree().getProperty(Ids::deviceName).toString().toStdString());
            for (const auto& plugin : system->getPluginObjects())
                texts.push_back(plugin->getTree().getProperty(Ids::pluginName).toString().toStdString());
        }
        return texts;
    }

    size_t pluginCount(const DeviceID& id) const { return rig.config.getDevice(id)->getPlugins().size(); }

    ModelRig rig;
    BridgeClientMgr mgr{rig.settingsFile.settings};
    QVRCommandFactory factory;
    const DeviceID real = ModelRig::deviceId(1);
    const DeviceID fake = ModelRig::deviceId(2);
};

void append(std::vector<char>& body, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    body.insert(body.end(), bytes, bytes + size);
}

// One text field on the wire: a length byte that may claim more than follows.
void appendText(std::vector<char>& body, std::mt19937& random)
{
    static const unsigned char pieces[] = {0xC0, 0xAF, 0xC1, 0x80, 0xBF, 0xE0, 0xED, 0xA0, 0xF0,
                                           0xF4, 0x90, 0xF8, 0xFF, 0x00, 0x2F, 0x41, 0xE2, 0x88};
    const size_t length = random() % 96;
    body.push_back(static_cast<char>(random() % 8 == 0 ? random() % 256 : length));
    for (size_t i = 0; i < length; ++i)
        body.push_back(
            static_cast<char>(random() % 3 != 0 ? pieces[random() % sizeof(pieces)] : random() % 256));
}

TEST_F(ClientMgrHostileInputTest, OverlongNamesNeverDecodeToTheCharactersTheyMimic)
{
    std::vector<char> body;
    append(body, fake.data(), 16);
    const uint32_t count = 1;
    append(body, &count, 4);
    append(body, plug(9).data(), 16);
    const std::string overlong = "\xC0\xAF\xC0\xAF..\xC0\xAF"
                                 "etc";
    body.push_back(static_cast<char>(overlong.size()));
    append(body, overlong.data(), overlong.size());
    body.insert(body.end(), {2, 2, 0});
    receive(fake,
            testing_support::framedMessage(UpdatePlugins::kCommandType, static_cast<uint16_t>(body.size()),
                                           body, UpdatePlugins::kVersion));

    auto* plugin = rig.config.getPlugin(plug(9));
    ASSERT_NE(plugin, nullptr);
    const auto name = plugin->getTree().getProperty(Ids::pluginName).toString();
    EXPECT_FALSE(name.containsChar('/')) << name;
    EXPECT_TRUE(qvr::isWellFormedText(name.toStdString()));
}

// Every text field of every command the bridge reads: the system's name in UpdateDeviceInfo
// and each instance name in UpdatePlugins, random bytes of any claimed length, bodies cut
// anywhere.
TEST_F(ClientMgrHostileInputTest, EveryTextFieldOfEveryCommandReachesTheModelWellFormed)
{
    std::mt19937 random(1217);
    for (int round = 0; round < 800; ++round)
    {
        const DeviceID& from = round % 2 == 0 ? real : fake;
        std::vector<char> info;
        append(info, from.data(), 16);
        appendText(info, random);
        const uint32_t type = 1;
        append(info, &type, 4);

        std::vector<char> list;
        append(list, from.data(), 16);
        const uint32_t count = 1 + random() % 6;
        append(list, &count, 4);
        for (uint32_t i = 0; i < count; ++i)
        {
            append(list, plug(static_cast<int>(1 + random() % 8)).data(), 16);
            appendText(list, random);
            list.insert(list.end(), {2, 2});
        }
        list.push_back(0);

        for (auto* body : {&info, &list})
            if (random() % 4 == 0)
                body->resize(random() % body->size()); // cut short; the header still claims it all
        const auto infoSize = static_cast<uint16_t>(info.size() + (round % 3 == 0 ? random() % 40 : 0));
        receive(from, testing_support::framedMessage(UpdateDeviceInfo::kCommandType, infoSize, info));
        receive(from, testing_support::framedMessage(UpdatePlugins::kCommandType,
                                                     static_cast<uint16_t>(list.size()), list,
                                                     UpdatePlugins::kVersion));
        for (const auto& text : modelTexts())
            ASSERT_TRUE(qvr::isWellFormedText(text)) << "round " << round;
    }
    EXPECT_EQ(mgr.overBudgetCount(), 0u) << "the fuzz stays within each system's budget";
}

TEST_F(ClientMgrHostileInputTest, AListSpeaksOnlyForItsSystemsOwnPlugins)
{
    sendPlugins(real, {1, 2, 3, 4, 5, 6, 7, 8}, "Track ");
    const auto linked = rig.config.addLinkedPlugin(real, rig.config.getDevice(real)->findPlugin(plug(1)),
                                                   rig.config.getDevice(real)->findPlugin(plug(2)));
    ASSERT_FALSE(linked.isNull());
    const auto realPlugins = rig.config.getDevice(real)->getPlugins();

    // The fake lists the real system's ids, then leaves them out; its lost connection strips
    // its plug-ins the same way.
    sendPlugins(fake, {1, 2, 3, 4, 5, 6, 7, 8, 20}, "Stolen ");
    EXPECT_EQ(pluginCount(fake), 9u);
    sendPlugins(fake, {20}, "Stolen ");

    ASSERT_EQ(rig.config.getDevice(real)->getPlugins(), realPlugins);
    EXPECT_EQ(rig.config.getDevice(real)->findPlugin(plug(3))->getName(), "Track 3");
    EXPECT_EQ(pluginCount(fake), 1u);
    for (int n = 1; n <= 8; ++n)
        EXPECT_NE(TreeIds::indexOf(rig.config.universalPluginList_, Ids::pluginID, plug(n)), -1) << n;
    auto* link = rig.config.getDevice(real)->findPlugin(linked);
    ASSERT_NE(link, nullptr) << "the real system's linked plug-in keeps its members";

    // The real system's own list still removes its own plug-ins, from the link too.
    sendPlugins(real, {1, 3, 4, 5, 6, 7, 8}, "Track ");
    EXPECT_EQ(rig.config.getDevice(real)->findPlugin(plug(2)), nullptr);
    EXPECT_EQ(rig.config.getDevice(real)->findPlugin(linked), nullptr) << "a link left with one member goes";
    EXPECT_EQ(TreeIds::indexOf(rig.config.universalPluginList_, Ids::pluginID, plug(2)), -1);
}

TEST_F(ClientMgrHostileInputTest, OneSystemAddsABoundedNumberOfGradients)
{
    sendPlugins(real, {1}, "Real ");
    sendPlugins(fake, {9}, "Fake ");
    UpdatePluginColor colour;
    colour.senderID_ = fake;
    colour.headerDeviceID_ = fake;
    colour.pluginID_ = plug(9);
    colour.numColors_ = 2;
    const size_t before = QVRColours::gradientDefinitions_.size();
    for (uint32_t i = 0; i < 600; ++i)
    {
        colour.colors_[0] = {0.0f, 0xFF000000u | (i * 7919u)};
        colour.colors_[1] = {-100.0f, 0xFF000000u | (i * 104729u)};
        mgr.handleCommand(&colour);
    }
    EXPECT_EQ(QVRColours::gradientDefinitions_.size(), before + BridgeClientMgr::kMaxGradientsPerSystem);
    auto tree = rig.config.getPlugin(plug(9))->getTree().getChildWithName(Ids::meterColor);
    EXPECT_EQ(tree.getChild(0).getProperty(Ids::color).toString(),
              juce::String::toHexString(static_cast<int>(0xFF000000u | (599u * 7919u))))
        << "the fake's plug-in still shows its latest colour";

    colour.senderID_ = real;
    colour.headerDeviceID_ = real;
    colour.pluginID_ = plug(1);
    colour.colors_[0] = {0.0f, 0xFF123457u};
    colour.colors_[1] = {-100.0f, 0xFF654322u};
    mgr.handleCommand(&colour);
    EXPECT_EQ(QVRColours::gradientDefinitions_.size(), before + BridgeClientMgr::kMaxGradientsPerSystem + 1)
        << "another system still adds its own";
}

// A flood is cut to the sender's budget; the other system's requests are still honoured.
TEST_F(ClientMgrHostileInputTest, FloodsAreCutToTheSendersBudget)
{
    sendPlugins(real, {1}, "Real ");
    sendPlugins(fake, {9}, "Fake ");
    const auto start = std::chrono::steady_clock::now();
    RequestZoomMeter zoom;
    zoom.senderID_ = fake;
    zoom.headerDeviceID_ = fake;
    zoom.pluginID_ = plug(9);
    SystemLatencyCheck probe;
    probe.senderID_ = fake;
    const int requests = 2000;
    const int probes = 3000;
    for (int i = 0; i < requests; ++i)
    {
        zoom.zoom_ = static_cast<uint8_t>(i % 2);
        mgr.handleCommand(&zoom);
    }
    for (int i = 0; i < probes; ++i)
        mgr.handleCommand(&probe);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const double handledRequests =
        BridgeClientMgr::kRequestBurst + BridgeClientMgr::kRequestsPerSecond * seconds + 1;
    const double handledProbes =
        BridgeClientMgr::kCommandBurst + BridgeClientMgr::kCommandsPerSecond * seconds + 1;
    EXPECT_GE(static_cast<double>(mgr.overBudgetCount()),
              requests + probes - handledRequests - handledProbes);

    zoom.senderID_ = real;
    zoom.headerDeviceID_ = real;
    zoom.pluginID_ = plug(1);
    zoom.zoom_ = 1;
    mgr.handleCommand(&zoom);
    EXPECT_TRUE(static_cast<bool>(rig.config.getPlugin(plug(1))->getTree().getProperty(Ids::pluginZoom)));
}
} // namespace
