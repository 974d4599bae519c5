/*
 * Saves a configuration on a worker thread while the test thread keeps renaming and recolouring
 * one of its plug-ins, then checks that the file and the settings feed got the name from before
 * those edits.
 */
#include <thread>

#include <gtest/gtest.h>

#include "bridge/core/tests/DocumentTestSupport.h"

// The save worker works on the snapshot its saver took: the message thread may change the
// configuration meanwhile (as received commands do) without a race on the tree.

TEST(ConfigurationSaverThreadTest, theWorkerSavesItsSnapshotWhileTheTreeChanges)
{
    testing_support::TempDirectory dir;
    document_test::FeedWithSettingsFile feed;
    ASSERT_TRUE(dir.file("Interface.xml").replaceWithText("<AudioDeviceInfo/>"));
    document_test::DocumentRig<ConfigurationTemplate> rig(&feed, ".qvrtmp");
    rig.settingsFile.set("LastAudioDeviceSettings", dir.file("Interface.xml").getFullPathName());
    document_test::fillShow(rig);
    rig.config.getDevice(rig.deviceId(1))->setKind(2);
    // Starts as "old" under plug-in 1's id, so the last checks can tell an updated entry from an
    // untouched or an added one.
    feed.settingsFile.meters = {{rig.pluginId(1), "old", document_test::colourTree("ff000000"), 1}};
    const auto file = dir.file("Show.qvrtmp");
    rig.config.setDocumentUrl(juce::URL(file));

    // Must be built before the worker starts and before the first rename, or the expected "Kick"
    // could already be "Kick 0".
    ConfigurationSaver saver(rig.config);
    juce::Result result = juce::Result::fail("not run");
    std::thread worker([&] { result = saver.saveConfiguration(); });
    auto* kick = rig.config.getPlugin(rig.pluginId(1));
    for (int i = 0; i < 200; ++i)
    {
        kick->setName("Kick " + std::to_string(i));
        kick->setColor(
            document_test::colourTree("ff0000" + juce::String::toHexString(i % 256).paddedLeft('0', 2)));
        rig.config.tree_.setProperty(Ids::windowWidth, i, nullptr);
    }
    // The worker assigns result without a lock, so it is read only after the join.
    worker.join();
    EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
    // The closing quote rules out "Kick 0" to "Kick 199".
    EXPECT_TRUE(file.loadFileAsString().contains("pluginName=\"Kick\""));
    ASSERT_EQ(feed.settingsFile.meters.size(), 1u);
    EXPECT_EQ(feed.settingsFile.meters[0].name, "Kick");
}
