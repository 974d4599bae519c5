// The client manager's handling of received commands in a basic configuration, driven by
// handing commands to the handler as the 20 ms timer does: the plug-in list, meter data,
// the plug-in state commands, and the refusal of commands that name another system than
// the connection they came on. No client is connected (sends go nowhere).

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/core/BridgeClientMgr.h"
#include "foundation/DeviceData.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "bridge/core/CustomLevelMeterSource.h"
#include "bridge/core/TreeIds.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "foundation/Ids.h"
#include "foundation/QVRCommands.h"

using model_test::ModelRig;

namespace
{
class BridgeClientMgrTest : public ::testing::Test
{
protected:
    BridgeClientMgrTest()
    {
        rig.config.addDevice(systemA, "A");
        rig.config.addDevice(systemB, "B");
        mgr.setConfiguration(&rig.config);
    }
    ~BridgeClientMgrTest() override { mgr.setConfiguration(nullptr); }

    static DeviceID idOf(int n) { return ModelRig::deviceId(n); }
    static PluginID plug(int n) { return ModelRig::pluginId(n); }

    // A plug-in list as system `from` sends it: (plug-in number, name, format) per entry.
    void sendPlugins(const DeviceID& from, std::vector<std::tuple<int, std::string, int>> entries,
                     const DeviceID* claimed = nullptr)
    {
        UpdatePlugins list;
        list.senderID_ = from;
        list.deviceID_ = claimed != nullptr ? *claimed : from;
        list.numPlugins_ = static_cast<uint32_t>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
        {
            list.plugins_[i].pluginID_ = plug(std::get<0>(entries[i]));
            list.plugins_[i].name_ = std::get<1>(entries[i]);
            list.plugins_[i].channelFormat_ = static_cast<uint8_t>(std::get<2>(entries[i]));
        }
        mgr.handleCommand(&list);
    }

    std::vector<std::string> names(const DeviceID& id) const
    {
        std::vector<std::string> out;
        for (const auto& plugin : rig.config.getDevice(id)->getPluginObjects())
            out.push_back(plugin->getName());
        return out;
    }

    std::vector<std::string> nodeNames(const DeviceID& id) const
    {
        std::vector<std::string> out;
        const auto& node = rig.config.getDevice(id)->getTree();
        for (int i = 0; i < node.getNumChildren(); ++i)
            if (node.getChild(i).hasProperty(Ids::pluginName))
                out.push_back(node.getChild(i).getProperty(Ids::pluginName).toString().toStdString());
        return out;
    }

    // On the heap: the message holds every table of 256 instances.
    static std::unique_ptr<UpdateMeterData> meterData(const DeviceID& from, int pluginNumber, unsigned channels,
                                                      float value, uint64_t mask)
    {
        auto data = std::make_unique<UpdateMeterData>();
        data->senderID_ = from;
        data->deviceID_ = from;
        data->numPlugins_ = 1;
        data->meterTypes_ = mask;
        data->pluginIDs_[0] = plug(pluginNumber);
        data->numChannels_[0] = channels;
        for (unsigned t = 0; t < UpdateMeterData::kNumTables; ++t)
            for (unsigned k = 0; k < channels; ++k)
                data->valueTables_[t][0][k] = value;
        return data;
    }

    CustomLevelMeterSource& source(int pluginNumber) { return *rig.config.getPlugin(plug(pluginNumber))->getLevelSource(); }

    ModelRig rig;
    BridgeClientMgr mgr{rig.settingsFile.settings};
    const DeviceID systemA = idOf(1);
    const DeviceID systemB = idOf(2);
};

TEST_F(BridgeClientMgrTest, theFirstPluginListAddsEveryInstanceAndOpensTheMeterStream)
{
    EXPECT_FALSE(mgr.acceptsMeterData()) << "no meter data before the first plug-in list";
    sendPlugins(systemA, {{1, "Kick", kFormat_Mono}, {2, "Snare", kFormat_Stereo}, {3, "Bus", kFormat_5_0}});

    EXPECT_TRUE(mgr.acceptsMeterData());
    EXPECT_EQ(names(systemA), (std::vector<std::string>{"Kick", "Snare", "Bus"}));
    EXPECT_EQ(source(2).getNumChannels(), 2u);
    EXPECT_EQ(rig.config.getPlugin(plug(3))->getAudioChannelSetFormat(), kFormat_5_0);
    EXPECT_FALSE(rig.config.updatingPlugins_);
}

TEST_F(BridgeClientMgrTest, aLaterListRenamesReformatsAndRemovesButKeepsLinkedPlugins)
{
    sendPlugins(systemA, {{1, "Kick", kFormat_Mono}, {2, "Snare", kFormat_Mono}, {3, "Hat", kFormat_Mono}});
    const auto linked = rig.config.addLinkedPlugin(systemA, rig.config.getPlugin(plug(1)), rig.config.getPlugin(plug(2)));
    ASSERT_FALSE(linked.isNull());

    sendPlugins(systemA, {{1, "Kick In", kFormat_Stereo}, {2, "Snare", kFormat_Mono}});

    EXPECT_EQ(rig.config.getPlugin(plug(3)), nullptr);
    EXPECT_EQ(rig.config.getPlugin(plug(1))->getName(), "Kick In");
    EXPECT_EQ(source(1).getNumChannels(), 2u);
    EXPECT_NE(rig.config.getPlugin(linked), nullptr) << "a linked plug-in is not in any system's list";
    const auto universe = rig.config.universalPluginList_;
    EXPECT_EQ(TreeIds::indexOf(universe, Ids::pluginID, plug(3)), -1);

    sendPlugins(systemA, {});
    EXPECT_EQ(rig.config.getPlugin(plug(1)), nullptr);
    EXPECT_TRUE(mgr.acceptsMeterData()) << "an empty list still completes the handshake";
}

TEST_F(BridgeClientMgrTest, aListFromASystemOutsideTheConfigurationChangesNothing)
{
    const auto stranger = idOf(9);
    sendPlugins(stranger, {{1, "Kick", kFormat_Mono}});
    EXPECT_EQ(rig.config.getPlugin(plug(1)), nullptr);
    EXPECT_FALSE(mgr.acceptsMeterData());
}

// A connected system may speak only for itself: each kind of command that names a system
// is refused when it names another one than its connection's, and nothing changes there.
TEST_F(BridgeClientMgrTest, commandsNamingAnotherSystemAreRefused)
{
    sendPlugins(systemB, {{5, "Vox", kFormat_Stereo}});
    rig.config.getDevice(systemB)->setName("B");
    auto& vox = source(5);
    vox.setLevels(0.0f, 0, 3.0f, 3.0f, 2); // clipped

    struct Case
    {
        const char* what;
        std::function<std::unique_ptr<Command>()> make;
    };
    const std::vector<Case> cases = {
        {"plug-in list", [&] {
             auto c = std::make_unique<UpdatePlugins>();
             c->deviceID_ = systemB; // empty list: would wipe B
             return c;
         }},
        {"meter data", [&] {
             auto c = meterData(systemA, 5, 2, -20.0f, 0x2);
             c->deviceID_ = systemB;
             return c;
         }},
        {"rename", [&] {
             auto c = std::make_unique<UpdateDeviceInfo>();
             c->deviceID_ = systemB;
             c->name_ = "Hijacked";
             return c;
         }},
        {"colour", [&] {
             auto c = std::make_unique<UpdatePluginColor>();
             c->headerDeviceID_ = systemB;
             c->pluginID_ = plug(5);
             c->numColors_ = 0;
             return c;
         }},
        {"track state and order", [&] {
             auto c = std::make_unique<UpdatePluginTrackInfo>();
             c->deviceID_ = systemB;
             c->numberOfTracks_ = 1;
             c->tracks_[0].pluginID_ = plug(5);
             c->tracks_[0].muted_ = 1;
             return c;
         }},
        {"transport", [&] {
             auto c = std::make_unique<UpdateTransportState>();
             c->deviceID_ = systemB;
             c->transportState_ = 3;
             return c;
         }},
        {"clip clear", [&] {
             auto c = std::make_unique<ClearMeterClipIndicator>();
             c->headerDeviceID_ = systemB;
             c->pluginID_ = plug(5);
             return c;
         }},
        {"zoom", [&] {
             auto c = std::make_unique<RequestZoomMeter>();
             c->headerDeviceID_ = systemB;
             c->pluginID_ = plug(5);
             c->zoom_ = 1;
             return c;
         }},
    };
    auto* b = rig.config.getDevice(systemB);
    const auto colourBefore = rig.config.getPlugin(plug(5))->getTree().getChildWithName(Ids::meterColor).createCopy();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto refused = mgr.refusedCommandCount();
        auto command = c.make();
        command->senderID_ = systemA;
        mgr.handleCommand(command.get());
        EXPECT_EQ(mgr.refusedCommandCount(), refused + 1);
        ASSERT_NE(rig.config.getPlugin(plug(5)), nullptr);
        EXPECT_EQ(b->getName(), "B");
        EXPECT_EQ(b->getTransportState(), 1u);
        EXPECT_FLOAT_EQ(vox.getLevel(0, 2), 3.0f);
        EXPECT_TRUE(vox.getClip(0, 2));
        const auto& node = rig.config.getPlugin(plug(5))->getTree();
        EXPECT_FALSE(static_cast<bool>(node.getProperty(Ids::pluginMuted)));
        EXPECT_FALSE(static_cast<bool>(node.getProperty(Ids::pluginZoom)));
        EXPECT_TRUE(node.getChildWithName(Ids::meterColor).isEquivalentTo(colourBefore));
    }

    // A command no connection delivered is nobody's.
    auto unsent = meterData(systemB, 5, 1, -30.0f, 0x2);
    unsent->senderID_ = DeviceID();
    mgr.handleCommand(unsent.get());
    EXPECT_FLOAT_EQ(vox.getLevel(0, 2), 3.0f);
}

TEST_F(BridgeClientMgrTest, aNullIdClipClearFromASystemClearsOnlyItsOwnPlugins)
{
    sendPlugins(systemA, {{1, "Kick", kFormat_Mono}, {2, "Snare", kFormat_Mono}});
    sendPlugins(systemB, {{5, "Vox", kFormat_Mono}});
    for (int n : {1, 2, 5})
        source(n).setLevels(0.0f, 0, 3.0f, 3.0f, 2);

    ClearMeterClipIndicator clear;
    clear.senderID_ = systemA;
    clear.headerDeviceID_ = systemA;
    mgr.handleCommand(&clear);

    EXPECT_FALSE(source(1).getClip(0, 2));
    EXPECT_FALSE(source(2).getClip(0, 2));
    EXPECT_TRUE(source(5).getClip(0, 2)) << "another system's clips are not the sender's to clear";

    clear.pluginID_ = plug(5); // B's plug-in, asked for by A: A has no such plug-in
    mgr.handleCommand(&clear);
    EXPECT_TRUE(source(5).getClip(0, 2));
}

TEST_F(BridgeClientMgrTest, meterDataSetsEachChannelPerValueGroupAndSkipsMissingChannels)
{
    sendPlugins(systemA, {{1, "Kick", kFormat_Stereo}});
    auto data = meterData(systemA, 1, 4, -20.0f, 0x2 | 0x10);
    for (unsigned k = 0; k < 4; ++k)
    {
        data->valueTables_[1][0][k] = -30.0f;                        // group 0x2
        data->valueTables_[4][0][k] = -6.0f - static_cast<float>(k); // group 0x10 level
        data->valueTables_[5][0][k] = -3.0f - static_cast<float>(k); // group 0x10 peak
    }
    data->blockDuration_ = 0;
    mgr.handleCommand(data.get());

    EXPECT_FLOAT_EQ(source(1).getLevel(0, 16), -6.0f) << "the last group applied is the one shown";
    EXPECT_FLOAT_EQ(source(1).getPeak(0, 16), -3.0f);
    EXPECT_FLOAT_EQ(source(1).getLevel(1, 16), -7.0f);
    EXPECT_FLOAT_EQ(source(1).getLevel(2, 16), -100.0f) << "beyond the plug-in's two channels";

    // Hostile counts are held to the message's tables.
    auto stray = meterData(systemA, 1, 2, 0.0f, 0x2);
    stray->numChannels_[0] = 1000;
    stray->numPlugins_ = 100000;
    mgr.handleCommand(stray.get());
    EXPECT_FLOAT_EQ(source(1).getLevel(0, 2), 0.0f);
}

TEST_F(BridgeClientMgrTest, zoomAndCollapseRequestsSetTheNodes)
{
    sendPlugins(systemA, {{1, "A", kFormat_Mono}, {2, "B", kFormat_Mono}});
    auto node = [&](int n) { return rig.config.getPlugin(plug(n))->getTree(); };

    RequestZoomMeter zoom;
    zoom.senderID_ = systemA;
    zoom.headerDeviceID_ = systemA;
    zoom.pluginID_ = plug(1);
    zoom.zoom_ = 1;
    mgr.handleCommand(&zoom);
    zoom.pluginID_ = plug(2);
    mgr.handleCommand(&zoom);
    EXPECT_FALSE(static_cast<bool>(node(1).getProperty(Ids::pluginZoom)));
    EXPECT_TRUE(static_cast<bool>(node(2).getProperty(Ids::pluginZoom)));

    zoom.zoom_ = 0;
    zoom.headerDeviceID_ = DeviceID(); // a null header id is the sender's own
    mgr.handleCommand(&zoom);
    EXPECT_FALSE(static_cast<bool>(node(2).getProperty(Ids::pluginZoom)));

    RequestCollapseMeter collapse;
    collapse.senderID_ = systemA;
    collapse.headerDeviceID_ = systemA;
    collapse.pluginID_ = plug(2);
    collapse.collapsed_ = 1;
    rig.config.updatingPlugins_ = true;
    mgr.handleCommand(&collapse);
    rig.config.updatingPlugins_ = false;
    EXPECT_TRUE(static_cast<bool>(node(2).getProperty(Ids::pluginCollapsed)));
    EXPECT_FALSE(static_cast<bool>(node(1).getProperty(Ids::pluginCollapsed)));
}

TEST_F(BridgeClientMgrTest, pluginColoursBecomeAMeterColorTreeWhileFollowed)
{
    sendPlugins(systemA, {{1, "Kick", kFormat_Mono}});
    UpdatePluginColor colour;
    colour.senderID_ = systemA;
    colour.headerDeviceID_ = systemA;
    colour.pluginID_ = plug(1);
    colour.numColors_ = 2;
    colour.colors_[0] = {0.0f, 0xff00ff00u};
    colour.colors_[1] = {1.0f, 0x0000ff00u};
    mgr.handleCommand(&colour);

    auto gradient = rig.config.getPlugin(plug(1))->getTree().getChildWithName(Ids::meterColor);
    ASSERT_EQ(gradient.getNumChildren(), 2);
    EXPECT_EQ(gradient.getChild(0).getProperty(Ids::color).toString(), "ff00ff00");
    EXPECT_EQ(gradient.getChild(1).getProperty(Ids::color).toString(), "ff00");
    EXPECT_DOUBLE_EQ(static_cast<double>(gradient.getChild(1).getProperty(Ids::x)), 1.0);

    rig.settingsFile.set(BridgeClientSettingKeys::sFollowPluginColors, false);
    colour.numColors_ = 0;
    mgr.handleCommand(&colour);
    EXPECT_EQ(rig.config.getPlugin(plug(1))->getTree().getChildWithName(Ids::meterColor).getNumChildren(), 2);

    rig.settingsFile.set(BridgeClientSettingKeys::sFollowPluginColors, true);
    colour.numColors_ = 5000; // hostile count: at most 64 stops
    mgr.handleCommand(&colour);
    EXPECT_EQ(rig.config.getPlugin(plug(1))->getTree().getChildWithName(Ids::meterColor).getNumChildren(), 64);
}

TEST_F(BridgeClientMgrTest, transportStateIsStoredForTheSendersSystem)
{
    UpdateTransportState transport;
    transport.senderID_ = systemA;
    transport.deviceID_ = systemA;
    transport.transportState_ = 3;
    mgr.handleCommand(&transport);
    EXPECT_EQ(rig.config.getDevice(systemA)->getTransportState(), 3u);
    EXPECT_EQ(rig.config.getDevice(systemB)->getTransportState(), 1u);
}

TEST_F(BridgeClientMgrTest, trackInfoSetsTheFlagsAndFollowsTheTrackOrder)
{
    sendPlugins(systemA, {{1, "A", kFormat_Mono}, {2, "B", kFormat_Mono}, {3, "C", kFormat_Mono}});
    rig.config.getDevice(systemA)->addGroup(GroupID::fromString(ModelRig::hex(0xC0, 1)), "Drums");

    UpdatePluginTrackInfo info;
    info.senderID_ = systemA;
    info.deviceID_ = systemA;
    info.numberOfTracks_ = 3;
    info.tracks_[0].pluginID_ = plug(3);
    info.tracks_[0].muted_ = 1;
    info.tracks_[1].pluginID_ = plug(1);
    info.tracks_[1].recordEnabled_ = 1;
    info.tracks_[2].pluginID_ = plug(2);
    info.tracks_[2].soloed_ = 1;

    rig.settingsFile.set(BridgeClientSettingKeys::sFollowPluginOrder, false);
    mgr.handleCommand(&info);
    EXPECT_EQ(names(systemA), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(static_cast<bool>(rig.config.getPlugin(plug(3))->getTree().getProperty(Ids::pluginMuted)));
    EXPECT_TRUE(static_cast<bool>(rig.config.getPlugin(plug(1))->getTree().getProperty(Ids::pluginRecordEnabled)));
    EXPECT_TRUE(static_cast<bool>(rig.config.getPlugin(plug(2))->getTree().getProperty(Ids::plugintSoloed)));

    rig.settingsFile.set(BridgeClientSettingKeys::sFollowPluginOrder, true);
    mgr.handleCommand(&info);
    EXPECT_EQ(names(systemA), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(nodeNames(systemA), names(systemA)) << "the tree and the list keep one order";
}
} // namespace

namespace
{
// A configuration document counts as changed by the engineer's edits, or when what the
// systems send changes what a save would store. The plug-in list of a system (the first,
// an identical one, a changed one) is not stored in it; a system's new name is.
TEST(BridgeClientMgrDocumentTest, whatTheSystemsSendMarksTheDocumentChangedOnlyWhenItsStoredFormChanges)
{
    model_test::SettingsFile settingsFile;
    ConfigurationBasic config(nullptr, ".qvrcfg", settingsFile.settings);
    const auto a = ModelRig::deviceId(1);
    config.addDevice(a, "A");
    config.setUnsavedChanges(false);
    BridgeClientMgr mgr{settingsFile.settings};
    mgr.setConfiguration(&config);

    auto list = [&](std::vector<std::pair<int, std::string>> entries)
    {
        UpdatePlugins command;
        command.senderID_ = a;
        command.deviceID_ = a;
        command.numPlugins_ = static_cast<uint32_t>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
        {
            command.plugins_[i].pluginID_ = ModelRig::pluginId(entries[i].first);
            command.plugins_[i].name_ = entries[i].second;
            command.plugins_[i].channelFormat_ = kFormat_Stereo;
        }
        mgr.handleCommand(&command);
    };
    auto info = [&](const std::string& name)
    {
        UpdateDeviceInfo command;
        command.senderID_ = a;
        command.deviceID_ = a;
        command.name_ = name;
        command.deviceType_ = 4;
        mgr.handleCommand(&command);
    };

    struct Step
    {
        const char* what;
        std::function<void()> act;
        bool changed;
    };
    const std::vector<Step> steps = {
        {"the system's name as stored", [&] { info("A"); }, false},
        {"the first plug-in list",
         [&] {
             list({{1, "Kick"}, {2, "Snare"}});
         },
         false},
        {"the same list again",
         [&] {
             list({{1, "Kick"}, {2, "Snare"}});
         },
         false},
        {"a list that renames, adds and drops",
         [&] {
             list({{1, "Kick In"}, {3, "Hat"}});
         },
         false},
        {"a zoom the system asks for",
         [&]
         {
             RequestZoomMeter zoom;
             zoom.senderID_ = a;
             zoom.headerDeviceID_ = a;
             zoom.pluginID_ = ModelRig::pluginId(1);
             zoom.zoom_ = 1;
             mgr.handleCommand(&zoom);
         },
         false},
        {"another name of the system", [&] { info("A on stage"); }, true},
        {"the engineer hides a plug-in",
         [&] {
             config.getPlugin(ModelRig::pluginId(3))
                 ->getTree()
                 .setProperty(Ids::pluginIsVisible, false, nullptr);
         },
         true},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        config.setUnsavedChanges(false);
        step.act();
        EXPECT_EQ(config.hasUnsavedChanges(), step.changed);
    }
    mgr.setConfiguration(nullptr);
}

// A level that no longer arrives is not shown as if it did: in a template and in a basic
// configuration alike, the levels of every plug-in that has received nothing for more than a
// second fall to -100 dB with clip flags off, at the next tick. A source that keeps receiving
// keeps its levels, and so do sources metered here whose sample clock is a count of samples,
// not an arrival time: the audio interface's, and a demo plug-in's fed every 30 ms (taken for
// stale on every tick, they were at the floor most of the time).
TEST(BridgeClientMgrStaleLevelsTest, onlyLevelsThatStopArrivingFallToTheFloorInEveryConfiguration)
{
    struct Rig
    {
        model_test::SettingsFile settingsFile;
        std::unique_ptr<Configuration> config;
        std::unique_ptr<BridgeClientMgr> mgr;
        CustomLevelMeterSource* source(int n) const
        {
            return static_cast<CustomLevelMeterSource*>(
                config->getPlugin(ModelRig::pluginId(n))->getLevelSource());
        }
    };
    enum Plugin
    {
        kStopped = 1,
        kReceiving = 2,
        kInterface = 3,
        kMeteredHere = 4,
    };
    std::vector<std::unique_ptr<Rig>> rigs;
    for (const bool isTemplate : {true, false})
    {
        auto rig = std::make_unique<Rig>();
        if (isTemplate)
            rig->config =
                std::make_unique<ConfigurationTemplate>(nullptr, ".qvrtmp", rig->settingsFile.settings);
        else
            rig->config =
                std::make_unique<ConfigurationBasic>(nullptr, ".qvrcfg", rig->settingsFile.settings);
        auto& config = *rig->config;
        const auto system = ModelRig::deviceId(1);
        const auto interface = ModelRig::deviceId(2);
        const auto demo = ModelRig::deviceId(3);
        config.addDevice(system, "Stage");
        config.addPlugin(system, ModelRig::pluginId(kStopped), "Stopped");
        config.addPlugin(system, ModelRig::pluginId(kReceiving), "Receiving");
        config.addDevice(interface, "Interface");
        config.getDevice(interface)->setKind(DeviceData::kDeviceType_AudioInterface);
        config.addPlugin(interface, ModelRig::pluginId(kInterface), "Input 1");
        config.addDevice(demo, "MUSIC");
        config.addPlugin(demo, ModelRig::pluginId(kMeteredHere), "MX1");
        for (int n : {kStopped, kReceiving, kInterface, kMeteredHere})
            config.getPlugin(ModelRig::pluginId(n))->setAudioChannelSetFormat(kFormat_Stereo);
        config.applyBallisticsType();
        for (int n : {kStopped, kReceiving})
            for (int channel : {0, 1})
                rig->source(n)->setLevels(0.01f, channel, 3.0f, 3.0f, 2);
        EXPECT_TRUE(rig->source(kStopped)->getClip(1, 2));
        rig->mgr = std::make_unique<BridgeClientMgr>(rig->settingsFile.settings);
        rig->mgr->setConfiguration(&config);
        rigs.push_back(std::move(rig));
    }

    // A block of a half-scale sine-like signal on both channels, as the demo and the audio
    // interface meter theirs.
    std::vector<float> block(1024);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (i % 2 == 0) ? 0.5f : -0.5f;
    const auto meterHere = [&](LevelMeterSource& source)
    {
        for (int channel : {0, 1})
            source.process(block.data(), channel, static_cast<int>(block.size()), false, false);
    };
    // A second and a bit of the managers' ticks: one system goes on sending, the others meter
    // here every 30 ms, one system has stopped.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    while (std::chrono::steady_clock::now() < until)
    {
        for (auto& rig : rigs)
        {
            for (int channel : {0, 1})
                rig->source(kReceiving)->setLevels(0.01f, channel, 3.0f, 3.0f, 2);
            meterHere(*rig->source(kInterface));
            meterHere(*rig->source(kMeteredHere));
            rig->mgr->tick();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }

    for (size_t r = 0; r < rigs.size(); ++r)
    {
        SCOPED_TRACE(r == 0 ? "template" : "basic configuration");
        auto& rig = *rigs[r];
        rig.mgr->tick();
        for (int channel : {0, 1})
        {
            EXPECT_EQ(rig.source(kStopped)->getLevel(channel, 2), -100.0f) << channel;
            EXPECT_EQ(rig.source(kStopped)->getPeak(channel, 2), -100.0f) << channel;
            EXPECT_FALSE(rig.source(kStopped)->getClip(channel, 2)) << channel;
            EXPECT_EQ(rig.source(kReceiving)->getLevel(channel, 2), 3.0f)
                << "a receiving source keeps its levels";
            EXPECT_GT(rig.source(kInterface)->getLevel(channel, 2), -20.0f)
                << "the audio interface was floored";
            EXPECT_GT(rig.source(kMeteredHere)->getLevel(channel, 2), -20.0f)
                << "a metered source was floored";
        }
        // The next value lifts it again, and it stays until it is a second old.
        rig.source(kStopped)->setLevels(0.01f, 0, -6.0f, -6.0f, 2);
        rig.mgr->tick();
        EXPECT_EQ(rig.source(kStopped)->getLevel(0, 2), -6.0f);
        rig.mgr->setConfiguration(nullptr);
    }
}

// The address and identity settings are repaired at construction and kept when valid.
TEST(BridgeClientMgrSettingsTest, addressAndIdentityAreRepairedOrKept)
{
    struct Case
    {
        const char* address;
        const char* expectedAddress;
        int interfaceIndex;
    };
    for (const auto& c : {Case{"10.1.2.3", "0.0.0.0", 0}, Case{"", "0.0.0.0", 0}, Case{"127.0.0.1", "127.0.0.1", -1}})
    {
        SCOPED_TRACE(c.address);
        model_test::SettingsFile settings;
        settings.set(BridgeClientSettingKeys::sIPAddress, c.address);
        BridgeClientMgr mgr(settings.settings);
        EXPECT_EQ(settings.file.getValue(BridgeClientSettingKeys::sIPAddress), c.expectedAddress);
        EXPECT_EQ(BridgeClientMgr::interfaceIndexFor(mgr.getLocalAddress()), c.interfaceIndex);
    }

    model_test::SettingsFile settings;
    settings.set(BridgeClientSettingKeys::sDeviceID, juce::String::repeatedString("A", 31));
    DeviceID made;
    {
        BridgeClientMgr mgr(settings.settings);
        made = mgr.getDeviceID();
        EXPECT_FALSE(made.isNull());
        const auto stored = settings.file.getValue(BridgeClientSettingKeys::sDeviceID);
        EXPECT_EQ(stored, stored.toUpperCase());
        EXPECT_EQ(stored.length(), 32);
        // An address that is not IPv4 leaves clients unbound instead of failing.
        mgr.setIPAddress(juce::IPAddress("::1"));
        EXPECT_TRUE(mgr.addClient(DeviceID::createRandom()));
    }
    BridgeClientMgr again(settings.settings);
    EXPECT_EQ(again.getDeviceID(), made);
}
} // namespace
