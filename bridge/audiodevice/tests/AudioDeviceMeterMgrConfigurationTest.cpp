/*
 * Checks which configuration changes reach the meters an AudioDeviceMeterMgr holds. Each test
 * builds an AttachedManager, edits the configuration or its value tree, and reads the outcome
 * through getAudioDeviceInfo. Colours are matched by plug-in and order by device, and both stop
 * flowing after setConfiguration(nullptr). The last test goes the other way, from a set-up to the
 * name of its device in the configuration.
 */
#include <gtest/gtest.h>

#include "bridge/audiodevice/AudioDeviceSystem.h"
#include "bridge/audiodevice/tests/ConfigurationFixtures.h"
#include "bridge/audiodevice/tests/JackTestLock.h"

using namespace testing_support;

namespace
{
using CT = juce::AudioChannelSet::ChannelType;

// A manager holding a set-up of three mono meters, whose audio-device system has been put
// into a configuration and which listens to that configuration.
struct AttachedManager
{
    // The server name is overridden before the set-up is applied, and the set-up is applied before
    // addAudioDeviceSystem, which reads the system from the manager.
    AttachedManager()
    {
        ::setenv("JACK_DEFAULT_SERVER", "tessel_no_such_server", 1);
        info.deviceID = DeviceID::createRandom();
        info.displayName = "Desk";
        for (const char* name : {"a", "b", "c"})
        {
            AudioDeviceMeterInfo m;
            m.pluginID = PluginID::createRandom();
            m.name = name;
            // The size is taken before push_back, so a, b and c get inputs 0, 1 and 2.
            m.channelMapping = {{static_cast<int>(info.meters.size()), CT::centre}};
            info.meters.push_back(m);
        }
        mgr.setAudioDeviceInfo("", info);
        addAudioDeviceSystem(configuration, mgr);
    }

    // Detaches while both objects still exist, since this body runs before any member is
    // destroyed.
    ~AttachedManager() { mgr.setConfiguration(nullptr); }

    std::vector<std::string> meterNames() const
    {
        std::vector<std::string> names;
        for (const auto& m : mgr.getAudioDeviceInfo().meters)
            names.push_back(m.name);
        return names;
    }

    // The returned tree is a handle to the configuration's own data, so moving its children
    // reorders the configuration itself.
    juce::ValueTree deviceNode() { return configuration.getDevice(info.deviceID)->getTree(); }

    // The index counts in info.meters, which stays a, b, c however the manager's list is
    // reordered.
    juce::ValueTree pluginNode(size_t meter)
    {
        return configuration.getPlugin(info.meters[meter].pluginID)->getTree();
    }

    JackTestLock jackLock; // JUCE's JACK type looks for a server
    BridgeSettingsFile settings;
    juce::AudioDeviceManager deviceManager;
    AudioDeviceInfo info;
    AudioDeviceMeterMgr mgr{deviceManager, nullptr};
    // Holds a pointer to mgr and uses settings, so it must stay declared after them to be
    // destroyed first.
    Configuration configuration{&mgr, ".qvrcfg", settings.settings};
};
} // namespace

TEST(AudioDeviceMeterMgrConfiguration, PluginColourFlowsIntoItsMeterAndTheCopiesSharingIt)
{
    AttachedManager f;
    // Copying a meter copies only the handle of its colour tree. The copy turns red later only
    // because the manager changes that tree in place instead of putting a new one there.
    const AudioDeviceMeterInfo sharedCopy = f.mgr.getAudioDeviceInfo().meters[1];
    const auto red = gradientOf(0xffff0000, 0xff800000);

    f.configuration.getPlugin(f.info.meters[1].pluginID)->setColor(red);

    EXPECT_TRUE(f.mgr.getAudioDeviceInfo().meters[1].meterColor.isEquivalentTo(red));
    EXPECT_TRUE(sharedCopy.meterColor.isEquivalentTo(red));
    EXPECT_FALSE(f.mgr.getAudioDeviceInfo().meters[0].meterColor.isEquivalentTo(red));
    // The caller's set-up keeps its own colours.
    EXPECT_FALSE(f.info.meters[1].meterColor.isEquivalentTo(red));
}

TEST(AudioDeviceMeterMgrConfiguration, ColoursOfOtherPluginsOrADetachedManagerChangeNothing)
{
    AttachedManager f;
    // A deep copy is needed, as a plain one would follow a colour change and the final comparison
    // could not fail.
    const auto before = f.mgr.getAudioDeviceInfo().meters[0].meterColor.createCopy();
    const DeviceID other = DeviceID::createRandom();
    const PluginID remote = PluginID::createRandom();
    f.configuration.addDevice(other, "Pro Tools");
    f.configuration.addPlugin(other, remote, "Kick");
    f.configuration.getPlugin(remote)->setColor(gradientOf(0xff00ff00, 0xff008000));

    // Up to here the manager was attached and the plug-in foreign; from here the plug-in is its
    // own and the manager detached. The one check at the end covers both.
    f.mgr.setConfiguration(nullptr);
    f.configuration.getPlugin(f.info.meters[0].pluginID)->setColor(gradientOf(0xff0000ff, 0xff000080));

    EXPECT_TRUE(f.mgr.getAudioDeviceInfo().meters[0].meterColor.isEquivalentTo(before));
}

TEST(AudioDeviceMeterMgrConfiguration, ReorderingTheSystemReordersTheMeters)
{
    AttachedManager f;
    auto device = f.deviceNode();
    device.moveChild(device.indexOf(f.pluginNode(2)), 0, nullptr);
    EXPECT_EQ(f.meterNames(), (std::vector<std::string>{"c", "a", "b"}));

    // A meter whose plug-in has left the system goes with the next reordering.
    f.configuration.getDevice(f.info.deviceID)->removePlugin(f.info.meters[0].pluginID);
    // Removal alone leaves the manager's list as it was, with a still in it.
    EXPECT_EQ(f.meterNames(), (std::vector<std::string>{"c", "a", "b"}));
    // The system now holds c, b. Moving b to the front gives b, c, and the manager drops a while
    // taking over that order.
    device.moveChild(device.indexOf(f.pluginNode(1)), 0, nullptr);
    EXPECT_EQ(f.meterNames(), (std::vector<std::string>{"b", "c"}));
}

TEST(AudioDeviceMeterMgrConfiguration, ReorderingAnotherSystemOrWhileDetachedChangesNothing)
{
    AttachedManager f;
    const DeviceID other = DeviceID::createRandom();
    f.configuration.addDevice(other, "Pro Tools");
    // Sharing a plug-in id with meter a must not make this device count as the manager's own.
    f.configuration.addPlugin(other, f.info.meters[0].pluginID, "same id elsewhere");
    f.configuration.addPlugin(other, PluginID::createRandom(), "Snare");
    auto otherNode = f.configuration.getDevice(other)->getTree();
    otherNode.moveChild(1, 0, nullptr);
    EXPECT_EQ(f.meterNames(), (std::vector<std::string>{"a", "b", "c"}));

    f.mgr.setConfiguration(nullptr);
    auto device = f.deviceNode();
    device.moveChild(device.indexOf(f.pluginNode(2)), 0, nullptr);
    EXPECT_EQ(f.meterNames(), (std::vector<std::string>{"a", "b", "c"}));
}

// A set-up left without a display name (the set-up window starts with an empty one) gives its
// column the device's name, also a name of blanks only; a display name, once given, is shown.
TEST(AudioDeviceMeterMgrConfiguration, TheSystemOfASetUpWithoutDisplayNameIsNamedByItsDevice)
{
    AttachedManager rig;
    struct Case
    {
        std::string displayName;
        std::string shown;
    };
    // The repeated empty name after "Desk" shows that the device's name comes back and the earlier
    // display name does not stick.
    for (const auto& [displayName, shown] :
         {Case{"", "system"}, Case{"  ", "system"}, Case{"Desk", "Desk"}, Case{"", "system"}})
    {
        SCOPED_TRACE("display name \"" + displayName + "\"");
        // The copy keeps the deviceID, so each round names the same system.
        auto info = rig.info;
        info.displayName = displayName;
        info.audioDeviceName = "system";
        rig.mgr.setAudioDeviceInfo("", info);
        AudioDeviceSystem::rebuild(&rig.configuration, rig.mgr);
        ASSERT_NE(rig.configuration.getDevice(info.deviceID), nullptr);
        EXPECT_EQ(rig.configuration.getDevice(info.deviceID)->getName(), shown);
    }
}
