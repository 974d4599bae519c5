#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bridge/core/DocumentFile.h"
#include "bridge/core/LinkedPlugin.h"
#include "bridge/core/RecentFiles.h"
#include "bridge/core/TreeIds.h"
#include "bridge/core/tests/DocumentTestSupport.h"
#include "foundation/DeviceData.h"
#include "testing/BadFiles.h"
#include "testing/ForkedChild.h"

// Configuration documents and templates: their bytes on disk, reading them back, refusing
// broken ones, and saves that never lose the file already there.

using document_test::colourTree;
using document_test::DocumentRig;
using document_test::xmlOf;

namespace
{
std::string bytesOf(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[maybe_unused]] ino_t inodeOf(const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

// Every file of the folder, hidden ones included.
[[maybe_unused]] juce::Array<juce::File> filesIn(const juce::File& dir)
{
    return dir.findChildFiles(juce::File::findFiles, false, "*");
}
// A save of the show to the file, in a child killed between the write and the rename.
testing_support::ChildResult saveKilledBeforeReplace(const juce::File& file)
{
    return testing_support::runInChild(
        [&]
        {
            ConfigurationSaver::beforeReplaceHook() = [] { ::kill(::getpid(), SIGKILL); };
            DocumentRig<ConfigurationBasic> rig;
            document_test::fillShow(rig);
            rig.saveTo(file);
        });
}
} // namespace

// The reduced configuration document, byte for byte: the declaration, an empty line, CR LF
// line ends, attributes wrapped after 60 characters under the first one, entities for
// quotes and ampersands, and the systems without plug-ins, groups or colours.
TEST(DocumentsTest, aConfigurationDocumentIsWrittenReducedInTheLibrarysTextForm)
{
    testing_support::TempDirectory dir;
    DocumentRig<ConfigurationBasic> rig;
    document_test::fillShow(rig);
    const auto file = dir.file("Show.qvrcfg");
    ASSERT_TRUE(rig.saveTo(file).wasOk());

    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<configuration configurationName=\"Show &amp; &quot;Tell&quot;\" windowWidth=\"800\"\r\n"
        "               qvrConfigurationFormatVersion=\"1\">\r\n"
        "  <meterScaling/>\r\n"
        "  <universalPluginList/>\r\n"
        "  <device deviceID=\"D0000000000000000000000000000001\" deviceName=\"Stage\"\r\n"
        "          deviceIsVisible=\"1\"/>\r\n"
        "  <device deviceID=\"D0000000000000000000000000000002\" deviceName=\"FOH\"\r\n"
        "          deviceIsVisible=\"1\"/>\r\n"
        "</configuration>\r\n";
    EXPECT_EQ(bytesOf(file), expected);

    // Read back: the systems with their names, and no plug-in (those come from the live
    // systems).
    DocumentRig<ConfigurationBasic> reader;
    ASSERT_TRUE(reader.config.loadDocument(juce::URL(file)).wasOk());
    ASSERT_EQ(reader.config.devices_.size(), 2u);
    EXPECT_EQ(reader.config.getDevice(rig.deviceId(1))->getName(), "Stage");
    EXPECT_EQ(reader.config.getDevice(rig.deviceId(2))->getName(), "FOH");
    EXPECT_TRUE(reader.config.getDevice(rig.deviceId(1))->getPlugins().empty());
    EXPECT_EQ(reader.config.getDocumentTitle(), "Show & \"Tell\"");
    EXPECT_FALSE(reader.config.hasUnsavedChanges());
}

TEST(DocumentsTest, aTemplateIsWrittenWholeAndReadBackWithItsLinksAndGroups)
{
    testing_support::TempDirectory dir;
    DocumentRig<ConfigurationTemplate> rig(nullptr, ".qvrtmp");
    document_test::fillShow(rig);
    const auto file = dir.file("Show.qvrtmp");
    ASSERT_TRUE(rig.saveTo(file).wasOk());

    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<configuration configurationName=\"Show &amp; &quot;Tell&quot;\" windowWidth=\"800\"\r\n"
        "               qvrConfigurationFormatVersion=\"1\">\r\n"
        "  <meterScaling/>\r\n"
        "  <universalPluginList>\r\n"
        "    <plugin pluginID=\"A0000000000000000000000000000001\"/>\r\n"
        "    <plugin pluginID=\"A0000000000000000000000000000002\"/>\r\n"
        "    <plugin pluginID=\"A0000000000000000000000000000003\"/>\r\n"
        "  </universalPluginList>\r\n"
        "  <device deviceID=\"D0000000000000000000000000000001\" deviceName=\"Stage\"\r\n"
        "          deviceIsVisible=\"1\">\r\n"
        "    <plugin pluginID=\"A0000000000000000000000000000001\" pluginName=\"Kick\"\r\n"
        "            pluginIsVisible=\"1\" pluginZoom=\"0\" pluginCollapsed=\"0\" "
        "pluginChannelFormat=\"1\"\r\n"
        "            pluginRecordEnabled=\"0\" pluginRecordEnabledSafe=\"0\" "
        "pluginInputMonitoringOn=\"0\"\r\n"
        "            plugintSoloed=\"0\" pluginSoloedSafe=\"0\" pluginMuted=\"0\">\r\n"
        "      <meterColor>\r\n"
        "        <ColorSegment x=\"0.5\" color=\"ff112233\"/>\r\n"
        "      </meterColor>\r\n"
        "    </plugin>\r\n"
        "    <plugin pluginID=\"A0000000000000000000000000000002\" pluginName=\"Snare\"\r\n"
        "            pluginIsVisible=\"1\" pluginZoom=\"0\" pluginCollapsed=\"0\" "
        "pluginChannelFormat=\"1\"\r\n"
        "            pluginRecordEnabled=\"0\" pluginRecordEnabledSafe=\"0\" "
        "pluginInputMonitoringOn=\"0\"\r\n"
        "            plugintSoloed=\"0\" pluginSoloedSafe=\"0\" pluginMuted=\"0\">\r\n"
        "      <meterColor>\r\n"
        "        <ColorSegment x=\"0.5\" color=\"ff445566\"/>\r\n"
        "      </meterColor>\r\n"
        "    </plugin>\r\n"
        "    <pluginGroup pluginID=\"A0000000000000000000000000000009\" pluginName=\"Kick/Snare\"\r\n"
        "                 pluginIsVisible=\"1\" pluginZoom=\"0\" pluginCollapsed=\"0\" "
        "pluginChannelFormat=\"1\"\r\n"
        "                 pluginRecordEnabled=\"0\" pluginRecordEnabledSafe=\"0\" "
        "pluginInputMonitoringOn=\"0\"\r\n"
        "                 plugintSoloed=\"0\" pluginSoloedSafe=\"0\" pluginMuted=\"0\">\r\n"
        "      <plugin pluginID=\"A0000000000000000000000000000001\"/>\r\n"
        "      <plugin pluginID=\"A0000000000000000000000000000002\"/>\r\n"
        "      <meterColor>\r\n"
        "        <ColorSegment x=\"0.5\" color=\"ffaabbcc\"/>\r\n"
        "      </meterColor>\r\n"
        "    </pluginGroup>\r\n"
        "  </device>\r\n"
        "  <device deviceID=\"D0000000000000000000000000000002\" deviceName=\"FOH\"\r\n"
        "          deviceIsVisible=\"1\">\r\n"
        "    <plugin pluginID=\"A0000000000000000000000000000003\" pluginName=\"Vox\"\r\n"
        "            pluginIsVisible=\"1\" pluginZoom=\"0\" pluginCollapsed=\"0\" "
        "pluginChannelFormat=\"1\"\r\n"
        "            pluginRecordEnabled=\"0\" pluginRecordEnabledSafe=\"0\" "
        "pluginInputMonitoringOn=\"0\"\r\n"
        "            plugintSoloed=\"0\" pluginSoloedSafe=\"0\" pluginMuted=\"0\">\r\n"
        "      <meterColor>\r\n"
        "        <ColorSegment x=\"0.5\" color=\"ff778899\"/>\r\n"
        "      </meterColor>\r\n"
        "    </plugin>\r\n"
        "    <group groupID=\"C0000000000000000000000000000001\" groupName=\"Voices\"\r\n"
        "           groupIsVisible=\"1\">\r\n"
        "      <plugin pluginID=\"A0000000000000000000000000000003\"/>\r\n"
        "    </group>\r\n"
        "  </device>\r\n"
        "</configuration>\r\n";
    EXPECT_EQ(bytesOf(file), expected);

    DocumentRig<ConfigurationTemplate> reader(nullptr, ".qvrtmp");
    ASSERT_TRUE(reader.config.loadDocument(juce::URL(file)).wasOk());
    auto& config = reader.config;
    ASSERT_EQ(config.devices_.size(), 2u);
    EXPECT_EQ(config.getDevice(rig.deviceId(1))->getPlugins().size(), 3u);
    auto* linked = config.getPlugin(rig.pluginId(9));
    ASSERT_NE(linked, nullptr);
    ASSERT_TRUE(linked->isLinkedPlugin());
    EXPECT_EQ(static_cast<LinkedPlugin*>(linked)->getGroupSource()->getNumPlugins(), 2);
    EXPECT_EQ(linked->getName(), "Kick/Snare");
    auto* group = config.getGroup(GroupID::fromString(model_test::ModelRig::hex(0xC0, 1)));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getPlugins().size(), 1u);
    EXPECT_EQ(group->getPlugins()[0], config.getPlugin(rig.pluginId(3)));
    EXPECT_EQ(config.getPlugin(rig.pluginId(3))
                  ->getTree()
                  .getChildWithName(Ids::meterColor)
                  .getChild(0)[Ids::color],
              juce::var("ff778899"));
    EXPECT_FALSE(config.hasUnsavedChanges());
}

// Load, save and load again gives the same bytes: stored link and group nodes are adopted,
// never added to.
TEST(DocumentsTest, aTemplateWithALinkAndAGroupIsStableAcrossLoadsAndSaves)
{
    testing_support::TempDirectory dir;
    {
        DocumentRig<ConfigurationTemplate> rig(nullptr, ".qvrtmp");
        document_test::fillShow(rig);
        ASSERT_TRUE(rig.saveTo(dir.file("0.qvrtmp")).wasOk());
    }
    std::string previous;
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE(round);
        DocumentRig<ConfigurationTemplate> rig(nullptr, ".qvrtmp");
        ASSERT_TRUE(
            rig.config.loadDocument(juce::URL(dir.file(juce::String(round - 1) + ".qvrtmp"))).wasOk());
        ASSERT_TRUE(rig.saveTo(dir.file(juce::String(round) + ".qvrtmp")).wasOk());
        const auto text = bytesOf(dir.file(juce::String(round) + ".qvrtmp"));
        if (round > 1)
        {
            EXPECT_EQ(text, previous);
        }
        previous = text;
        auto* link = rig.config.getPlugin(rig.pluginId(9));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->getTree().getNumChildren(), 3); // two references and the colour
        EXPECT_EQ(static_cast<LinkedPlugin*>(link)->getGroupSource()->getNumPlugins(), 2);
        auto* group = rig.config.getGroup(GroupID::fromString(model_test::ModelRig::hex(0xC0, 1)));
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->getTree().getNumChildren(), 1);
        EXPECT_EQ(rig.config.universalPluginList_.getNumChildren(), 4);
    }
}

// A broken document is refused with the failure text and leaves the open configuration,
// its changed flag and the recent list as they were.
TEST(DocumentsTest, brokenDocumentsAreRefusedAndLeaveTheOpenConfigurationUntouched)
{
    const juce::String device1 = "<device deviceID=\"D0000000000000000000000000000001\" deviceName=\"A\">";
    const juce::String plugin1 = "<plugin pluginID=\"A0000000000000000000000000000001\" pluginName=\"P\"/>";
    const juce::String linkOpen = "<pluginGroup pluginID=\"A0000000000000000000000000000009\">";
    struct Case
    {
        const char* name;
        juce::String text;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"truncated",
         "<?xml version=\"1.0\"?>\n<configuration qvrConfigurationFormatVersion=\"1\">" + device1,
         "Not a valid Tessel Gantry Configuration!"},
        {"plain text", "this is not xml", "Not a valid Tessel Gantry Configuration!"},
        {"wrong root", "<settings><device deviceID=\"D0000000000000000000000000000001\"/></settings>",
         "Not a valid Tessel Gantry Configuration!"},
        {"device id of 31 digits",
         "<configuration><device deviceID=\"D000000000000000000000000000001\" "
         "deviceName=\"A\"/></configuration>",
         "The document contains errors and couldn't be parsed!"},
        {"plug-in without id",
         "<configuration>" + device1 + "<plugin pluginName=\"P\"/></device></configuration>",
         "The document contains errors and couldn't be parsed!"},
        {"plug-in linked with itself",
         "<configuration>" + device1 + plugin1 + linkOpen +
             "<plugin pluginID=\"A0000000000000000000000000000009\"/>"
             "<plugin pluginID=\"A0000000000000000000000000000001\"/></pluginGroup></device></configuration>",
         "The document contains errors and couldn't be parsed!"},
        {"linked plug-ins linking each other",
         "<configuration>" + device1 + plugin1 + linkOpen +
             "<plugin pluginID=\"A0000000000000000000000000000008\"/>"
             "<plugin pluginID=\"A0000000000000000000000000000001\"/></pluginGroup>"
             "<pluginGroup pluginID=\"A0000000000000000000000000000008\">"
             "<plugin pluginID=\"A0000000000000000000000000000009\"/>"
             "<plugin pluginID=\"A0000000000000000000000000000001\"/></pluginGroup></device></configuration>",
         "The document contains errors and couldn't be parsed!"},
        {"10 MB of attributes",
         "<configuration configurationName=\"" + juce::String::repeatedString("x", 10 * 1024 * 1024) + "\"/>",
         "is too large (more than 8 MB)"},
    };

    testing_support::TempDirectory dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = dir.file("broken.qvrtmp");
        ASSERT_TRUE(file.replaceWithText(c.text, false, false, "\n"));

        DocumentRig<ConfigurationTemplate> rig(nullptr, ".qvrtmp");
        document_test::fillShow(rig);
        rig.config.setUnsavedChanges(true);
        const auto before = xmlOf(rig.config.tree_);
        const auto result = rig.config.loadDocument(juce::URL(file));
        EXPECT_TRUE(result.failed());
        // (A file refused unread is named at the start of the reason.)
        EXPECT_TRUE(result.getErrorMessage().endsWith(c.failure)) << result.getErrorMessage();
        EXPECT_EQ(xmlOf(rig.config.tree_), before);
        EXPECT_EQ(rig.config.devices_.size(), 2u);
        EXPECT_TRUE(rig.config.hasUnsavedChanges());
        EXPECT_TRUE(rig.recentFiles().isEmpty());
        // The document kind only decides what becomes objects; both refuse the same files,
        // apart from the link checks that only a template needs.
        DocumentRig<ConfigurationBasic> basic;
        const auto basicResult = basic.config.loadDocument(juce::URL(file));
        if (juce::String(c.name).contains("link") || juce::String(c.name).contains("without id"))
        {
            EXPECT_TRUE(basicResult.wasOk());
        }
        else
        {
            EXPECT_EQ(basicResult.getErrorMessage(), result.getErrorMessage());
        }
    }

    DocumentRig<ConfigurationTemplate> rig(nullptr, ".qvrtmp");
    EXPECT_EQ(rig.config.loadDocument(juce::URL("http://example.invalid/a.qvrtmp")).getErrorMessage(),
              "not local file");
    EXPECT_TRUE(rig.config.loadDocument(juce::URL(dir.file("missing.qvrtmp"))).failed());
}

// After a load the configuration's property members write into the document's own root,
// so what the window and title store reaches the saved file.
TEST(DocumentsTest, afterALoadThePropertyMembersWriteIntoTheLoadedTree)
{
    testing_support::TempDirectory dir;
    const auto file = dir.file("Show.qvrcfg");
    {
        DocumentRig<ConfigurationBasic> rig;
        document_test::fillShow(rig);
        ASSERT_TRUE(rig.saveTo(file).wasOk());
    }
    DocumentRig<ConfigurationBasic> rig;
    ASSERT_TRUE(rig.config.loadDocument(juce::URL(file)).wasOk());
    EXPECT_EQ(rig.config.getDocumentTitle(), "Show & \"Tell\"");
    rig.config.windowHeight_ = 600;
    rig.config.configurationName_ = "Matinee";
    EXPECT_TRUE(rig.config.hasUnsavedChanges());
    EXPECT_EQ(rig.config.tree_[Ids::windowHeight], juce::var(600));
    ASSERT_TRUE(rig.saveTo(file).wasOk());
    const auto text = bytesOf(file);
    EXPECT_NE(text.find("configurationName=\"Matinee\""), std::string::npos);
    EXPECT_NE(text.find("windowHeight=\"600\""), std::string::npos);
}

// Saving into a folder the process may not write to reports the failure, and the old
// file stays as it was. Run in a child that drops root's rights (root writes anywhere).
TEST(DocumentsTest, aSaveIntoAReadOnlyFolderFailsAndKeepsTheOldFile)
{
    testing_support::TempDirectory dir;
    const auto folder = dir.file("ro");
    ASSERT_TRUE(folder.createDirectory());
    const auto file = folder.getChildFile("Show.qvrcfg");
    ASSERT_TRUE(file.replaceWithText("old"));
    ::chmod(dir.get().getFullPathName().toRawUTF8(), 0755);
    ::chmod(file.getFullPathName().toRawUTF8(), 0644);
    ::chmod(folder.getFullPathName().toRawUTF8(), 0555);

    const auto child = testing_support::runInChild(
        [&]
        {
            if (::getuid() == 0)
            {
                ASSERT_EQ(::setuid(65534), 0);
            }
            DocumentRig<ConfigurationBasic> rig;
            document_test::fillShow(rig);
            rig.config.setDocumentUrl(juce::URL(file));
            const auto result = rig.config.saveDocument(juce::URL(file));
            EXPECT_TRUE(result.failed());
            EXPECT_TRUE(result.getErrorMessage().contains(folder.getFullPathName()))
                << result.getErrorMessage();
        });
    ::chmod(folder.getFullPathName().toRawUTF8(), 0755);
    EXPECT_TRUE(child.passed);
    EXPECT_EQ(bytesOf(file), "old");
    EXPECT_EQ(filesIn(folder).size(), 1);
}

// A save killed after the new text is written but before it replaces the file leaves the
// old file whole; only the temporary file beside it holds the new text.
TEST(DocumentsTest, aSaveKilledBetweenWriteAndReplaceLeavesTheOldFile)
{
    testing_support::TempDirectory dir;
    const auto file = dir.file("Show.qvrcfg");
    ASSERT_TRUE(file.replaceWithText("old"));

    EXPECT_EQ(saveKilledBeforeReplace(file).outcome, "signal 9");
    EXPECT_EQ(bytesOf(file), "old");
    const auto files = filesIn(dir.get());
    ASSERT_EQ(files.size(), 2);
    for (const auto& f : files)
        if (f != file)
        {
            EXPECT_NE(bytesOf(f).find("deviceName=\"Stage\""), std::string::npos);
        }
}

// A document kept as a link into another folder is saved through the link: the link stays,
// the file it names holds the configuration, and a save that changes nothing leaves it.
TEST(DocumentsTest, aDocumentThatIsALinkIsSavedThroughIt)
{
    testing_support::TempDirectory dir;
    ASSERT_TRUE(dir.file("shows").createDirectory());
    const auto named = dir.file("shows/Show.qvrcfg");
    ASSERT_TRUE(named.replaceWithText("<configuration/>"));
    const auto link = dir.file("Show.qvrcfg");
    ASSERT_EQ(::symlink("shows/Show.qvrcfg", link.getFullPathName().toRawUTF8()), 0);

    DocumentRig<ConfigurationBasic> rig;
    document_test::fillShow(rig);
    ASSERT_TRUE(rig.saveTo(link).wasOk());
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_NE(bytesOf(named).find("deviceName=\"Stage\""), std::string::npos) << bytesOf(named);
    const auto inode = inodeOf(named);
    ASSERT_TRUE(rig.saveTo(link).wasOk());
    EXPECT_EQ(inodeOf(named), inode);
    EXPECT_EQ(filesIn(dir.file("shows")).size(), 1);
}

// Another program rewrites the saved file in place and gives it back its modification
// time, as a write within the same tick of the file clock does: the next save still sees
// the change and writes the configuration again.
TEST(DocumentsTest, aFileRewrittenWithItsOldModificationTimeIsSavedAgain)
{
    testing_support::TempDirectory dir;
    const auto file = dir.file("Show.qvrcfg");
    const auto path = file.getFullPathName().toStdString();
    DocumentRig<ConfigurationBasic> rig;
    document_test::fillShow(rig);
    ASSERT_TRUE(rig.saveTo(file).wasOk());
    const auto saved = bytesOf(file);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);

    std::ofstream(path, std::ios::binary | std::ios::trunc) << "<configuration/>";
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(inodeOf(file), info.st_ino);

    ASSERT_TRUE(rig.saveTo(file).wasOk());
    EXPECT_EQ(bytesOf(file), saved);
}

// An unchanged document is not written again (the file keeps its inode and time); a change
// replaces the file; a save to another, older file with other content always writes it.
TEST(DocumentsTest, anUnchangedSaveLeavesTheFileAndASaveAsAlwaysWrites)
{
    testing_support::TempDirectory dir;
    const auto file = dir.file("Show.qvrcfg");
    DocumentRig<ConfigurationBasic> rig;
    document_test::fillShow(rig);
    ASSERT_TRUE(rig.saveTo(file).wasOk());
    const auto inode = inodeOf(file);
    const auto time = file.getLastModificationTime();

    ASSERT_TRUE(rig.saveTo(file).wasOk());
    EXPECT_EQ(inodeOf(file), inode);
    EXPECT_EQ(file.getLastModificationTime(), time);

    rig.config.getDevice(rig.deviceId(1))->setName("Stage Left");
    ASSERT_TRUE(rig.saveTo(file).wasOk());
    EXPECT_NE(inodeOf(file), inode);
    EXPECT_NE(bytesOf(file).find("Stage Left"), std::string::npos);

    // Another file, older than the one just written, holding something else.
    const auto other = dir.file("Other.qvrcfg");
    ASSERT_TRUE(other.replaceWithText("<configuration/>"));
    other.setLastModificationTime(time - juce::RelativeTime::hours(1));
    ASSERT_TRUE(rig.saveTo(other).wasOk());
    EXPECT_EQ(bytesOf(other), bytesOf(file));
}

TEST(DocumentsTest, theRecentListMovesAFileToTheFrontAndKeepsTen)
{
    testing_support::TempDirectory dir;
    DocumentRig<ConfigurationBasic> rig;
    for (int i = 0; i < 11; ++i)
        registerRecentFile(juce::URL(dir.file(juce::String(i) + ".qvrcfg")), rig.settingsFile.settings);
    auto list = rig.recentFiles();
    ASSERT_EQ(list.size(), 10);
    EXPECT_EQ(list[0], dir.file("10.qvrcfg").getFullPathName());
    EXPECT_EQ(list[9], dir.file("1.qvrcfg").getFullPathName());

    registerRecentFile(juce::URL(dir.file("5.qvrcfg")), rig.settingsFile.settings);
    list = rig.recentFiles();
    ASSERT_EQ(list.size(), 10);
    EXPECT_EQ(list[0], dir.file("5.qvrcfg").getFullPathName());
    EXPECT_EQ(list.indexOf(dir.file("5.qvrcfg").getFullPathName(), false, 1), -1);

    // A load and a save register their file; a remote URL changes nothing.
    registerRecentFile(juce::URL("http://example.invalid/x.qvrcfg"), rig.settingsFile.settings);
    EXPECT_EQ(rig.recentFiles(), list);
    ASSERT_TRUE(rig.saveTo(dir.file("Saved.qvrcfg")).wasOk());
    EXPECT_EQ(rig.recentFiles()[0], dir.file("Saved.qvrcfg").getFullPathName());
    DocumentRig<ConfigurationBasic> reader;
    ASSERT_TRUE(reader.config.loadDocument(juce::URL(dir.file("Saved.qvrcfg"))).wasOk());
    EXPECT_EQ(reader.recentFiles()[0], dir.file("Saved.qvrcfg").getFullPathName());
}

// Every save brings the last audio-device settings file up to date with the configuration's
// audio-device system: its plug-ins' order, names and colours; meters of other plug-ins go.
TEST(DocumentsTest, aSaveBringsTheAudioDeviceSettingsFileUpToDate)
{
    testing_support::TempDirectory dir;
    const auto settingsFile = dir.file("Interface.xml");
    ASSERT_TRUE(settingsFile.replaceWithText("<AudioDeviceInfo/>"));
    document_test::FeedWithSettingsFile feed;
    auto& stored = feed.settingsFile.meters;
    DocumentRig<ConfigurationBasic> rig(&feed);
    const auto p = [&](int n) { return rig.pluginId(n); };
    stored = {{p(2), "old 2", colourTree("ff000002"), 2},
              {p(3), "old 3", colourTree("ff000003"), 3},
              {p(1), "old 1", colourTree("ff000001"), 1}};
    rig.settingsFile.set("LastAudioDeviceSettings", settingsFile.getFullPathName());

    rig.config.addDevice(rig.deviceId(7), "Network");
    rig.config.addDevice(rig.deviceId(1), "Interface");
    rig.config.getDevice(rig.deviceId(1))->setKind(DeviceData::kDeviceType_AudioInterface);
    rig.addPlugin(1, 1, "Kick In")->setColor(colourTree("ffaa0001"));
    rig.addPlugin(1, 2, "Kick Out")->setColor(colourTree("ffaa0002"));
    // A second audio interface: only the first in document order counts.
    rig.config.addDevice(rig.deviceId(2), "Second");
    rig.config.getDevice(rig.deviceId(2))->setKind(DeviceData::kDeviceType_AudioInterface);
    rig.addPlugin(2, 3, "Elsewhere");

    ASSERT_TRUE(rig.saveTo(dir.file("Show.qvrcfg")).wasOk());
    ASSERT_EQ(feed.settingsFile.files.size(), 1u);
    EXPECT_EQ(feed.settingsFile.files[0], settingsFile.getFullPathName());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, p(1));
    EXPECT_EQ(stored[0].name, "Kick In");
    EXPECT_EQ(stored[0].colour.getChild(0)[Ids::color], juce::var("ffaa0001"));
    EXPECT_EQ(stored[0].format, 1);
    EXPECT_EQ(stored[1].id, p(2));
    EXPECT_EQ(stored[1].name, "Kick Out");
    EXPECT_EQ(stored[1].colour.getChild(0)[Ids::color], juce::var("ffaa0002"));
    EXPECT_EQ(stored[1].format, 2);

    // The colours handed over are copies: a later change of the meter does not reach them.
    rig.config.getPlugin(p(1))->setColor(colourTree("ff123456"));
    EXPECT_EQ(stored[0].colour.getChild(0)[Ids::color], juce::var("ffaa0001"));

    // An unreadable settings file does not make the save fail, nor does a missing setting.
    feed.settingsFile.readable = false;
    EXPECT_TRUE(rig.saveTo(dir.file("Show.qvrcfg")).wasOk());
    rig.settingsFile.set("LastAudioDeviceSettings", "");
    const auto trace =
        testing_support::traceOf([&] { EXPECT_TRUE(rig.saveTo(dir.file("Show.qvrcfg")).wasOk()); });
    EXPECT_NE(trace.find("ConfigurationSaver::saveAudioDeviceInfo - does not exist - \n"), std::string::npos)
        << trace;
    EXPECT_EQ(feed.settingsFile.files.size(), 2u);
}

TEST(DocumentsTest, savesOfRemoteUrlsFailWithoutTouchingFiles)
{
    DocumentRig<ConfigurationBasic> rig;
    const juce::URL remote("http://example.invalid/x.qvrcfg");
    EXPECT_EQ(rig.config.saveDocument(remote).getErrorMessage(), "not local file");
    juce::String asyncFailure;
    rig.config.saveDocumentAsync(remote, [&](juce::Result r) { asyncFailure = r.getErrorMessage(); });
    EXPECT_EQ(asyncFailure, "not local file");
    EXPECT_TRUE(rig.recentFiles().isEmpty());
}

// What a template's stored links and groups become: a link needs two members whose
// plug-ins exist and is listed once in the universe list; a group member whose plug-in is
// missing is no member but its stored reference stays; the format version is not checked.
TEST(DocumentsTest, aTemplatesStoredLinksAndGroupsBecomeObjectsAsFarAsTheirPluginsExist)
{
    const auto id = [](int n) { return juce::String(model_test::ModelRig::hex(0xA0, n)); };
    const auto ref = [&](int n) { return "<plugin pluginID=\"" + id(n) + "\"/>"; };
    const auto plugin = [&](int n, const char* name)
    { return "<plugin pluginID=\"" + id(n) + "\" pluginName=\"" + name + "\" pluginChannelFormat=\"2\"/>"; };
    const juce::String text = "<configuration qvrConfigurationFormatVersion=\"7\">"
                              "<device deviceID=\"D0000000000000000000000000000001\" deviceName=\"Stage\">" +
                              plugin(1, "A") + plugin(2, "B") + plugin(3, "C") + "<pluginGroup pluginID=\"" +
                              id(8) + "\">" + ref(1) + "</pluginGroup>" + "<pluginGroup pluginID=\"" + id(9) +
                              "\" pluginName=\"\">" + ref(1) + ref(2) + ref(3) + "</pluginGroup>" +
                              "<group groupID=\"C0000000000000000000000000000001\" groupName=\"G\">" +
                              ref(1) + ref(5) + ref(2) + "</group></device></configuration>";
    testing_support::TempDirectory dir;
    const auto file = dir.file("Stored.qvrtmp");
    ASSERT_TRUE(file.replaceWithText(text));

    DocumentRig<ConfigurationTemplate> rig(nullptr, ".qvrtmp");
    ASSERT_TRUE(rig.config.loadDocument(juce::URL(file)).wasOk());
    auto& config = rig.config;
    EXPECT_EQ(config.getPlugin(rig.pluginId(8)), nullptr);
    auto* link = config.getPlugin(rig.pluginId(9));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(static_cast<LinkedPlugin*>(link)->getGroupSource()->getNumPlugins(), 3);
    EXPECT_EQ(link->getName(), "A/B");              // named from the first two; a name is never replaced
    EXPECT_EQ(link->getTree().getNumChildren(), 3); // the stored references, nothing added
    int listed = 0;
    for (const auto& entry : config.universalPluginList_)
        listed += TreeIds::read<PluginID>(entry, Ids::pluginID) == rig.pluginId(9) ? 1 : 0;
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(config.meterScaling_.getParent(), config.tree_);
    EXPECT_TRUE(config.meterScaling_.hasType(Ids::meterScaling));

    auto* group = config.getGroup(GroupID::fromString(model_test::ModelRig::hex(0xC0, 1)));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getPlugins().size(), 2u);
    EXPECT_EQ(group->getPlugins()[1]->getID(), rig.pluginId(2));
    EXPECT_EQ(group->getTree().getNumChildren(), 3);
    EXPECT_EQ(config.getPlugin(rig.pluginId(1))->getLevelSource()->getNumChannels(), 2u);
    EXPECT_FALSE(config.hasUnsavedChanges());
}

TEST(DocumentsTest, theDocumentBaseKeepsItsFlagAndSuggestsAFreeName)
{
    testing_support::TempDirectory dir;
    DocumentRig<ConfigurationBasic> rig;
    auto& document = static_cast<ovk::FileBasedDocument&>(rig.config);
    EXPECT_FALSE(document.hasUnsavedChanges());
    document.setDocumentUrl(juce::URL(dir.file("A.qvrcfg")));
    EXPECT_TRUE(document.hasUnsavedChanges());
    document.setUnsavedChanges(false);
    document.setDocumentUrl(juce::URL(dir.file("A.qvrcfg")));
    EXPECT_FALSE(document.hasUnsavedChanges());
    document.changed();
    EXPECT_TRUE(document.hasUnsavedChanges());

    EXPECT_EQ(document.getSuggestedSaveAsFile(juce::URL(dir.file("unnamed"))).getLocalFile(),
              dir.file("unnamed.qvrcfg"));
    ASSERT_TRUE(dir.file("unnamed.qvrcfg").create());
    const auto next = document.getSuggestedSaveAsFile(juce::URL(dir.file("unnamed"))).getLocalFile();
    EXPECT_FALSE(next.exists());
    EXPECT_TRUE(next.getFileName().startsWith("unnamed")) << next.getFullPathName();
    EXPECT_EQ(next.getFileExtension(), ".qvrcfg");
    EXPECT_EQ(next.getParentDirectory(), dir.get());
    EXPECT_TRUE(document.getSuggestedSaveAsFile(juce::URL("http://example.invalid/x")).isEmpty());

    // The last location is one for the whole process.
    rig.config.setLastDocumentOpened(juce::URL(dir.file("B.qvrcfg")));
    DocumentRig<ConfigurationTemplate> other(nullptr, ".qvrtmp");
    EXPECT_EQ(other.config.getLastDocumentOpened().getLocalFile(), dir.file("B.qvrcfg"));
}

// A save killed between write and rename leaves its temporary file; the next save of the
// document removes it.
TEST(DocumentsTest, theNextSaveRemovesWhatAKilledSaveLeft)
{
    testing_support::TempDirectory dir;
    const auto file = dir.file("Show.qvrcfg");
    ASSERT_TRUE(file.replaceWithText("old"));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(saveKilledBeforeReplace(file).outcome, "signal 9");
    ASSERT_EQ(filesIn(dir.get()).size(), 2) << "each save removes what the one before left";

    DocumentRig<ConfigurationBasic> rig;
    document_test::fillShow(rig);
    ASSERT_TRUE(rig.saveTo(file).wasOk());
    ASSERT_EQ(filesIn(dir.get()).size(), 1);
    EXPECT_NE(bytesOf(file).find("deviceName=\"Stage\""), std::string::npos);
}

// A document that would crash the bridge (XML nested 200,000 deep overflows the parser's
// stack) or hang it (a FIFO blocks the reader) is refused with a reason the user can act on,
// as a configuration and as a template.
TEST(DocumentsTest, documentsThatWouldCrashOrHangAreRefusedWithTheirReason)
{
    testing_support::TempDirectory dir;
    struct Row
    {
        const char* what;
        std::function<void(const juce::File&)> make;
        const char* reason;
    };
    const Row rows[] = {
        {"200,000-deep XML",
         [](const juce::File& f)
         { f.replaceWithText(testing_support::deeplyNestedXml(200000, "configuration")); },
         "nests its elements more than 100 levels deep"},
        {"FIFO", [](const juce::File& f) { testing_support::makeFifo(f); },
         "is a named pipe (FIFO), not a file"},
    };
    for (const auto& row : rows)
        for (const char* extension : {".qvrcfg", ".qvrtmp"})
        {
            SCOPED_TRACE(juce::String(row.what) + " " + extension);
            const auto file = dir.file(juce::String("bad") + extension);
            file.deleteFile();
            row.make(file);
            const auto child = testing_support::runInChild(
                [&]
                {
                    DocumentRig<ConfigurationTemplate> rig(nullptr, ".qvrtmp");
                    DocumentRig<ConfigurationBasic> basic;
                    const auto result = juce::String(extension) == ".qvrtmp"
                                            ? rig.config.loadDocument(juce::URL(file))
                                            : basic.config.loadDocument(juce::URL(file));
                    EXPECT_TRUE(result.failed());
                    EXPECT_TRUE(result.getErrorMessage().contains(file.getFullPathName() + " " + row.reason))
                        << result.getErrorMessage();
                },
                testing_support::ChildOptions{false, std::chrono::milliseconds(20000)});
            EXPECT_TRUE(child.passed) << child.outcome;
        }
}

// A save on a nearly full disk (a 256 KiB tmpfs with 4-12 KiB free, documents of
// 6,000-14,000 bytes) writes the whole new document or fails saying so and keeps the old one
// whole; it never leaves a truncated document.
TEST(DocumentsTest, aSaveOnANearlyFullDiskNeverLeavesATruncatedDocument)
{
    testing_support::TempDirectory dir;
    const auto disk = dir.file("disk");
    const auto file = disk.getChildFile("Show.qvrcfg");
    std::string before;
    testing_support::runNearlyFullDiskCases(
        disk,
        [&]
        {
            file.deleteFile();
            DocumentRig<ConfigurationBasic> old;
            document_test::fillShow(old);
            ASSERT_TRUE(old.saveTo(file).wasOk());
            before = bytesOf(file);
        },
        [&](int size)
        {
            DocumentRig<ConfigurationBasic> rig;
            document_test::fillShow(rig);
            const auto name = juce::String::repeatedString("n", size - 2000);
            rig.config.configurationName_ = name;
            const auto result = rig.saveTo(file);
            if (result.wasOk())
            {
                DocumentRig<ConfigurationBasic> back;
                EXPECT_TRUE(back.config.loadDocument(juce::URL(file)).wasOk()) << "a truncated document";
                EXPECT_EQ(back.config.getDocumentTitle(), name);
                return false;
            }
            EXPECT_EQ(bytesOf(file), before);
            EXPECT_TRUE(result.getErrorMessage().contains("the disk is full")) << result.getErrorMessage();
            return true;
        });
}
