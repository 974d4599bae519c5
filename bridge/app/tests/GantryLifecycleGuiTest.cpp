/*
 * Drives a whole GantryApplication through its commands and checks what a user would meet:
 * windows, prompts, titles, menus and files. The fixture points HOME at a temporary folder and
 * writes settings there before it starts the application, so each test begins with a configuration
 * of two systems. Tests invoke command IDs or call closeConfiguration with a continuation that
 * counts in continued_, then look at the application's windows and configuration. Results that
 * arrive through the message loop are awaited with pumpUntil or pumpFor; those checked without
 * pumping must be there when the call returns. The save dialog is also tested alone, without the
 * application.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "bridge/app/AppVersion.h"
#include "bridge/app/DemoRunner.h"
#include "bridge/app/GantryApplication.h"
#include "bridge/app/MainWindow.h"
#include "bridge/app/SaveDialog.h"
#include "bridge/app/Settings.h"
#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "bridge/views/DeviceMeterViewComponent.h"
#include "foundation/QVRCommands.h"
#include "testing/ComponentSearch.h"
#include "testing/PrivateDisplay.h"
#include "testing/Snapshot.h"
#include "testing/TestSupport.h"

using namespace std::chrono_literals;
using namespace testing_support;
using namespace GantryCommands;

namespace
{
// The real application object, started and stopped in the test's own home folder (its
// settings, Documents and trace), with two remembered systems so no dialog opens at start.
class GantryLifecycleGuiTest : public ::testing::Test
{
protected:
    // Both skips come before the environment is touched or the application is made. GoogleTest
    // still runs TearDown after a skip, so TearDown must cope with a fixture that never started.
    void SetUp() override
    {
        if (!insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        if (!testing_support::hasDisplay())
            GTEST_SKIP() << "needs a display (xvfb-run)";
        // HOME has to be changed before the application starts, as it finds its settings through
        // it. The old value is kept for TearDown.
        if (const char* home = ::getenv("HOME"))
            oldHome_ = home;
        ::setenv("HOME", home_.get().getFullPathName().toRawUTF8(), 1);
        // If set, these would take precedence over HOME and could lead the application out of the
        // test's folder.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"})
            ::unsetenv(name);
        home_.file("Documents").createDirectory();
        // The settings must be in place before initialise(), which reads the remembered systems
        // from them; with none remembered, a dialog could open and get in the way of the tests.
        const auto settings = home_.file(".Gantry/Gantry.settings");
        settings.getParentDirectory().createDirectory();
        settings.replaceWithText(R"(<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="DeviceIDs"><DeviceIDs><Device id="000102030405060708090A0B0C0D0E0F" name="Stage A"/><Device id="101112131415161718191A1B1C1D1E1F" name="Stage B"/></DeviceIDs></VALUE>
</PROPERTIES>
)");
        app_ = std::make_unique<GantryApplication>();
        app_->initialise({});
        // Set last, so that TearDown calls shutdown() just for an application that has been
        // initialised.
        started_ = true;
    }

    // The order matters: shutdown and deletion run while HOME still names the temporary folder, so
    // whatever they write stays there. The folder itself goes later, with the fixture's members.
    void TearDown() override
    {
        if (started_)
            app_->shutdown();
        app_.reset();
        if (oldHome_.has_value())
            ::setenv("HOME", oldHome_->c_str(), 1);
    }

    // Asks the running application, so the answer reflects its present configuration, windows and
    // recent files, not a State made up by the test.
    bool isDisabled(juce::CommandID id)
    {
        juce::ApplicationCommandInfo info(id);
        app_->getCommandInfo(id, info);
        return (info.flags & juce::ApplicationCommandInfo::isDisabled) != 0;
    }

    // perform() is expected to return true for a known command even when its rule disables it or
    // there is nothing to do. A true result therefore does not show that anything happened;
    // callers check the effect themselves.
    void invoke(juce::CommandID id)
    {
        EXPECT_TRUE(app_->perform(juce::ApplicationCommandTarget::InvocationInfo(id)));
    }

    // A changed configuration, as after a move of its window.
    void change() { app_->getConfiguration()->tree_.setProperty("windowPositionX", 17, nullptr); }

    // The name is relative to the test's home folder, and an existing file of that name is
    // replaced.
    juce::File writeDocument(const juce::String& name, const juce::String& text)
    {
        const auto file = home_.file(name);
        file.replaceWithText(text);
        return file;
    }

    TempDirectory home_;
    // Empty when HOME was not set or the test was skipped; then TearDown leaves the variable
    // alone.
    std::optional<std::string> oldHome_;
    std::unique_ptr<GantryApplication> app_;
    bool started_ = false;
    // Counts the runs of the close continuations. It is a member, not a local, so a continuation
    // that runs late, from the message loop, still has a valid target.
    int continued_ = 0;
};

// Two systems whose IDs differ from the remembered ones in the settings. The same text is also
// written as a .qvrtmp file, where it opens as a template: the extension decides the kind, not the
// content.
const char* const kTwoSystems = R"(<?xml version="1.0" encoding="UTF-8"?>
<configuration qvrConfigurationFormatVersion="1">
  <meterScaling/>
  <universalPluginList/>
  <device deviceID="202122232425262728292A2B2C2D2E2F" deviceName="Booth" deviceIsVisible="1"/>
  <device deviceID="303132333435363738393A3B3C3D3E3F" deviceName="Hall" deviceIsVisible="1"/>
</configuration>
)";

} // namespace

TEST_F(GantryLifecycleGuiTest, startUpShowsTheRememberedSystemsInTheWindowWithItsMenuBar)
{
    ASSERT_NE(app_->getMainWindow(), nullptr);
    EXPECT_NE(app_->getMainWindow()->getMenuBarComponent(), nullptr);
#if JUCE_MAC
    EXPECT_EQ(app_->getMenuModel()->getMenuBarNames(), juce::StringArray({"Setup", "View", "Window"}));
#else
    EXPECT_EQ(app_->getMenuModel()->getMenuBarNames(),
              juce::StringArray({"Tessel Gantry", "Setup", "View", "Window"}));
#endif
    // The menu is chosen by its name, not its index: where the application menu comes first, index
    // 1 is "Setup", yet "View" is returned. In the same way an unknown name at a valid index gives
    // an empty menu.
    const auto view = app_->getMenuModel()->getMenuForIndex(1, "View");
    EXPECT_EQ(view.getNumItems(), 2);
    EXPECT_EQ(app_->getMenuModel()->getMenuForIndex(0, "File").getNumItems(), 0);

    juce::Array<juce::CommandID> ids;
    app_->getAllCommands(ids);
    // The 29 commands of the table plus the standard quit command, which comes first.
    ASSERT_EQ(ids.size(), 30);
    EXPECT_EQ(ids[0], juce::StandardApplicationCommandIDs::quit);
    // An ID that is not the application's own must be reported as not performed.
    EXPECT_FALSE(app_->perform(juce::ApplicationCommandTarget::InvocationInfo(0x12345)));

    // Start-up leaves nothing to save; a change of the new configuration's tree counts.
    EXPECT_FALSE(app_->getConfiguration()->hasUnsavedChanges());
    change();
    EXPECT_TRUE(app_->getConfiguration()->hasUnsavedChanges());
}

TEST_F(GantryLifecycleGuiTest, closingWithoutChangesClosesAtOnceAndLaterClosesOnlyContinue)
{
    // Sets the starting point explicitly, so this test does not depend on what start-up does to
    // the flag.
    app_->getConfiguration()->setUnsavedChanges(false);
    app_->closeConfiguration([this] { ++continued_; });
    // No pumping before this check: without changes the close and its continuation are finished
    // when closeConfiguration returns.
    EXPECT_EQ(continued_, 1);
    EXPECT_EQ(app_->getSaveDialog(), nullptr);
    EXPECT_EQ(app_->getConfiguration(), nullptr);
    EXPECT_EQ(app_->getMainWindow(), nullptr);

    // Nothing open: the continuation runs at once, an empty one is nothing.
    app_->closeConfiguration([this] { ++continued_; });
    app_->closeConfiguration({});
    EXPECT_EQ(continued_, 2);

    // No configuration: the kind-bound commands are disabled and change nothing.
    EXPECT_TRUE(isDisabled(kAddRemoveSystems));
    EXPECT_TRUE(isDisabled(kSaveAsTemplate));
    EXPECT_TRUE(isDisabled(kManageTemplate));
    for (auto id : {kCreateGroup, kGroupByName, kShowAll, kHideAll, kSave, kSaveAs, kSaveAsTemplate,
                    kRefreshSystemInformation, kAddRemoveSystems})
        invoke(id);
    // With no configuration, the commands above must return without opening a window. A prompt or
    // chooser left open would show up as the modal component.
    EXPECT_EQ(app_->getCreateGroupWindow(), nullptr);
    EXPECT_EQ(app_->getAddRemoveDevicesWindow(), nullptr);
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
}

TEST_F(GantryLifecycleGuiTest, aChangedConfigurationAsksAndCancelKeepsItChanged)
{
    change();
    app_->closeConfiguration([this] { ++continued_; });
    auto* prompt = app_->getSaveDialog();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->getName(), "Unsaved Changes");
    EXPECT_EQ(prompt->getContent().getMessageLabel().getText(),
              "Save changes to the current configuration before closing?");
    // Gives the prompt time to be laid out and painted before its picture is taken.
    pumpFor(200ms);
    EXPECT_TRUE(writeSnapshot(*prompt, "save-prompt.png"));

    // A second close (or a quit) while the prompt shows does nothing.
    app_->closeConfiguration([this] { continued_ += 10; });
    app_->systemRequestedQuit();
    EXPECT_EQ(app_->getSaveDialog(), prompt);

    EXPECT_TRUE(prompt->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    // The dialog goes away through the message loop, so its end is awaited, not expected at once.
    ASSERT_TRUE(pumpUntil([this] { return app_->getSaveDialog() == nullptr; }));
    // Zero speaks for both closes: the first continuation would have added 1 and the refused
    // second one 10.
    EXPECT_EQ(continued_, 0);
    ASSERT_NE(app_->getConfiguration(), nullptr);
    EXPECT_TRUE(app_->getConfiguration()->hasUnsavedChanges());
    EXPECT_NE(app_->getMainWindow(), nullptr);
}

// A start with remembered systems that the engineer leaves alone: its window shown and a
// system's plug-in list (twice, the same) leave it unchanged, so closing asks nothing. An
// opened document, once changed, is named in the prompt by its file's name, in quotes.
TEST_F(GantryLifecycleGuiTest, anUntouchedStartAsksNothingAndAnOpenedDocumentIsNamedInThePrompt)
{
    // Lets the messages that follow the window's first showing arrive, since a change they caused
    // would have to show up in the check below.
    pumpFor(300ms);
    UpdatePlugins list;
    // Sender and device are both the remembered "Stage A", so the list belongs to a system the
    // configuration already has.
    list.senderID_ = list.deviceID_ = DeviceID::fromString("000102030405060708090A0B0C0D0E0F");
    list.numPlugins_ = 1;
    list.plugins_[0].pluginID_ = PluginID::createRandom();
    list.plugins_[0].name_ = "Kick";
    list.plugins_[0].channelFormat_ = 2;
    for (int i = 0; i < 2; ++i)
        app_->getClientMgr()->handleCommand(&list);
    // Shows that the list was really taken in. Without this, an unchanged configuration could
    // simply mean that the command had been ignored.
    ASSERT_NE(app_->getConfiguration()->getPlugin(list.plugins_[0].pluginID_), nullptr);
    pumpFor(300ms);
    EXPECT_FALSE(app_->getConfiguration()->hasUnsavedChanges());
    app_->closeConfiguration([this] { ++continued_; });
    EXPECT_EQ(continued_, 1);
    EXPECT_EQ(app_->getSaveDialog(), nullptr);

    ASSERT_TRUE(app_->openDocument(writeDocument("Studio A.qvrcfg", kTwoSystems)));
    pumpFor(300ms);
    EXPECT_FALSE(app_->getConfiguration()->hasUnsavedChanges());
    change();
    app_->closeConfiguration([this] { ++continued_; });
    ASSERT_NE(app_->getSaveDialog(), nullptr);
    EXPECT_EQ(app_->getSaveDialog()->getContent().getMessageLabel().getText(),
              "Save changes to \"Studio A\" before closing?");
    // Don't Save closes and continues within the call, so the count is checked without pumping.
    app_->getSaveDialog()->chooseDontSave();
    EXPECT_EQ(continued_, 2);
}

TEST_F(GantryLifecycleGuiTest, dontSaveClosesAndContinuesNamingTheConfiguration)
{
    // Setting the name is by itself an unsaved change, as the next line checks. With no document
    // behind the configuration, this name is the one the prompt quotes.
    app_->getConfiguration()->configurationName_ = "Studio";
    ASSERT_TRUE(app_->getConfiguration()->hasUnsavedChanges());
    app_->closeConfiguration([this] { ++continued_; });
    auto* prompt = app_->getSaveDialog();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->getContent().getMessageLabel().getText(), "Save changes to \"Studio\" before closing?");
    EXPECT_TRUE(prompt->keyPressed(juce::KeyPress('d', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ(continued_, 1);
    EXPECT_EQ(app_->getConfiguration(), nullptr);
    EXPECT_EQ(app_->getMainWindow(), nullptr);
    // The close is complete before the dialog has gone: the configuration and window are already
    // null above, while the dialog's removal is still awaited here.
    EXPECT_TRUE(pumpUntil([this] { return app_->getSaveDialog() == nullptr; }));
}

TEST_F(GantryLifecycleGuiTest, saveWritesTheDocumentThenClosesAndContinues)
{
    const auto file = home_.file("Documents/Kept.qvrcfg");
    // With a file set beforehand, Save knows where to write and no file chooser gets in the way.
    app_->getConfiguration()->setDocumentUrl(juce::URL(file));
    change();
    app_->closeConfiguration([this] { ++continued_; });
    ASSERT_NE(app_->getSaveDialog(), nullptr);
    EXPECT_TRUE(app_->getSaveDialog()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    // The save runs on its worker; the close waits for it.
    EXPECT_NE(app_->getConfiguration(), nullptr);
    // The continuation runs after the save has finished, so once the count is 1 the file can be
    // parsed without a further wait.
    ASSERT_TRUE(pumpUntil([this] { return continued_ == 1; }, std::chrono::milliseconds(10000)));
    EXPECT_EQ(app_->getConfiguration(), nullptr);
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "configuration");
    int devices = 0;
    for (auto* child : xml->getChildIterator())
        devices += child->hasTagName("device") ? 1 : 0;
    // Both remembered systems must be in the file, though nobody added them by hand in this
    // session.
    EXPECT_EQ(devices, 2);
    EXPECT_EQ(app_->getSettings()->getRecentFiles()[0], file.getFullPathName());
    EXPECT_FALSE(isDisabled(kClearRecentFiles));

    // The saved file opens again, as the newest recent document.
    invoke(kOpenLast);
    // Nothing was open when the command ran, so no prompt could hold up the opening and the window
    // is there at once.
    ASSERT_NE(app_->getMainWindow(), nullptr);
    EXPECT_EQ(app_->getMainWindow()->getName(), "Gantry: Configuration - Kept");
    invoke(kClearRecentFiles);
    EXPECT_TRUE(app_->getSettings()->getRecentFiles().isEmpty());
    EXPECT_TRUE(isDisabled(kClearRecentFiles));
}

TEST_F(GantryLifecycleGuiTest, newTemplateAndNewConfigurationSetTitlesAndEnabledCommands)
{
    // Clears the flag so that the first new document below replaces this one without a prompt.
    app_->getConfiguration()->setUnsavedChanges(false);
    EXPECT_FALSE(isDisabled(kAddRemoveSystems));
    EXPECT_FALSE(isDisabled(kSaveAsTemplate));
    EXPECT_TRUE(isDisabled(kManageTemplate));

    invoke(kNewTemplate);
    // The kind of a configuration is its class, so the cast tells a template from a basic
    // configuration.
    ASSERT_NE(dynamic_cast<ConfigurationTemplate*>(app_->getConfiguration()), nullptr);
    EXPECT_EQ(app_->getMainWindow()->getName(), "Gantry: Template");
    // A new template does not bring up the dialog that adds systems, unlike a new configuration
    // further down.
    EXPECT_EQ(app_->getAddRemoveDevicesWindow(), nullptr);
    EXPECT_TRUE(isDisabled(kAddRemoveSystems));
    EXPECT_TRUE(isDisabled(kSaveAsTemplate));
    EXPECT_FALSE(isDisabled(kManageTemplate));

    // An unnamed, changed template is "the current template"; Don't Save lets the new one in.
    app_->getConfiguration()->changed();
    invoke(kNewConfiguration);
    ASSERT_NE(app_->getSaveDialog(), nullptr);
    EXPECT_EQ(app_->getSaveDialog()->getContent().getMessageLabel().getText(),
              "Save changes to the current template before closing?");
    app_->getSaveDialog()->chooseDontSave();
    // Choosing Don't Save runs the pending command to its end: the new configuration has taken the
    // template's place without any pumping.
    ASSERT_NE(dynamic_cast<ConfigurationBasic*>(app_->getConfiguration()), nullptr);
    EXPECT_EQ(app_->getMainWindow()->getName(), "Gantry: Configuration");
    // A new configuration opens the dialog that adds systems after its window.
    EXPECT_NE(app_->getAddRemoveDevicesWindow(), nullptr);
    // Closing takes the dialog with the configuration it works on.
    app_->closeConfiguration({});
    // The dialog is let go through the message loop, after the configuration itself has closed.
    EXPECT_TRUE(pumpUntil([this] { return app_->getAddRemoveDevicesWindow() == nullptr; }));
}

TEST_F(GantryLifecycleGuiTest, openingADocumentShowsItsSystemsAndABrokenOneKeepsTheOpenConfiguration)
{
    app_->getConfiguration()->setUnsavedChanges(false);
    const auto document = writeDocument("Studio A.qvrcfg", kTwoSystems);
    ASSERT_TRUE(app_->openDocument(document));
    auto* window = app_->getMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Gantry: Configuration - Studio A");
    auto* view = dynamic_cast<DeviceMeterViewComponent*>(window->getContentComponent());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->getSystems().size(), 2u);
    EXPECT_EQ(app_->getConfiguration()->getDocumentUrl().getLocalFile(), document);
    EXPECT_FALSE(app_->getConfiguration()->hasUnsavedChanges());
    pumpFor(300ms);
    EXPECT_TRUE(writeSnapshot(*window, "opened-document.png"));

    // Kept as pointers: a failed open must leave the very same configuration and window objects,
    // not equal ones made anew.
    auto* before = app_->getConfiguration();
    // Two ways to fail: text that is not XML, and well-formed XML whose root is not a
    // configuration.
    for (const char* text : {"not xml at all", "<settings/>"})
    {
        const auto broken = writeDocument("Broken.qvrcfg", text);
        EXPECT_FALSE(app_->openDocument(broken));
        EXPECT_EQ(app_->getConfiguration(), before);
        EXPECT_EQ(app_->getMainWindow(), window);
        auto* box = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->getName(), "Open File");
        if (juce::String(text) == "<settings/>")
        {
            EXPECT_TRUE(writeSnapshot(*box, "open-failed.png"));
        }
        // The box has to be dismissed and its end pumped through. Otherwise the next round could
        // find this box as the modal component instead of its own.
        box->exitModalState(0);
        pumpFor(100ms);
    }

    // An open-document request takes one path relative to the working folder.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    home_.get().setAsCurrentWorkingDirectory();
    app_->anotherInstanceStarted("-psn_0_12345");
    app_->anotherInstanceStarted("\"Studio A.qvrcfg\" other.qvrcfg");
    // "Studio A.qvrcfg" does exist in the working folder, so it is the second name that made the
    // request void. The application does not fall back to opening the first.
    EXPECT_EQ(app_->getConfiguration(), before);
    writeDocument("Hall.qvrtmp", juce::String(kTwoSystems));
    app_->anotherInstanceStarted("Hall.qvrtmp");
    // The working folder belongs to the whole process, so it is put back before the assertion
    // below, which could leave the test early.
    previous.setAsCurrentWorkingDirectory();
    ASSERT_NE(dynamic_cast<ConfigurationTemplate*>(app_->getConfiguration()), nullptr);
    EXPECT_EQ(app_->getMainWindow()->getName(), "Gantry: Template - Hall");
}

TEST_F(GantryLifecycleGuiTest, viewAboutPreferencesAndDemoCommands)
{
    app_->getConfiguration()->setUnsavedChanges(false);
    // View 1 is shown at the start and view 2 after the toggle. The switch is not immediate, so
    // each one is awaited.
    ASSERT_EQ(app_->getMainWindow()->getShownView(), 1);
    invoke(kToggleUniverseView);
    ASSERT_TRUE(pumpUntil([this] { return app_->getMainWindow()->getShownView() == 2; }));
    invoke(kToggleUniverseView);
    ASSERT_TRUE(pumpUntil([this] { return app_->getMainWindow()->getShownView() == 1; }));

    invoke(kAboutBox);
    ASSERT_NE(app_->getAboutWindow(), nullptr);
    EXPECT_TRUE(isDisabled(kPreferences));
    // The command is disabled but still performed here, which shows that the rule also holds when
    // the call does not come through a menu.
    invoke(kPreferences);
    EXPECT_EQ(app_->getPreferencesWindow(), nullptr);
    invoke(kAboutBox);         // a second one does not open
    invoke(kAddRemoveSystems); // nor the systems dialog over it
    EXPECT_EQ(app_->getAddRemoveDevicesWindow(), nullptr);
    app_->getAboutWindow()->exitModalState(0);
    ASSERT_TRUE(pumpUntil([this] { return app_->getAboutWindow() == nullptr; }));

    invoke(kCreateGroup);
    ASSERT_NE(app_->getCreateGroupWindow(), nullptr);
    app_->getCreateGroupWindow()->exitModalState(0);
    ASSERT_TRUE(pumpUntil([this] { return app_->getCreateGroupWindow() == nullptr; }));

    // Hide All hides plug-ins and groups but shows every system.
    auto* configuration = app_->getConfiguration();
    const auto first = configuration->getDevices()[0];
    // Hides one system directly, so that Hide All has something to turn back; with all systems
    // visible the check below would prove nothing.
    configuration->getDevice(first)->getTree().setProperty("deviceIsVisible", false, nullptr);
    invoke(kHideAll);
    EXPECT_TRUE(static_cast<bool>(configuration->getDevice(first)->getTree()["deviceIsVisible"]));

    // Hide All changed the configuration: Run closes it through the prompt.
    invoke(kDemoRun);
    ASSERT_NE(app_->getSaveDialog(), nullptr);
    app_->getSaveDialog()->chooseDontSave();
    ASSERT_NE(dynamic_cast<ConfigurationTemplate*>(app_->getConfiguration()), nullptr);
    EXPECT_EQ(app_->getDemoRunner()->getState(), DemoRunner::kRunning);
    invoke(kDemoPause);
    EXPECT_EQ(app_->getDemoRunner()->getState(), DemoRunner::kPaused);
    invoke(kDemoEnd);
    EXPECT_EQ(app_->getDemoRunner()->getState(), DemoRunner::kIdle);
    // Ending the demo closes its template with no question, because the demo's own edits do not
    // count as unsaved.
    EXPECT_EQ(app_->getConfiguration(), nullptr);
}

// What demo mode writes into its template (the systems it builds, the script's hiding and
// showing, its segment switching) is not the engineer's: closing or quitting during or after
// a run asks nothing. An edit the engineer makes meanwhile still asks.
TEST_F(GantryLifecycleGuiTest, demoEditsAreNotUnsavedChangesButTheEngineersAre)
{
    app_->getConfiguration()->setUnsavedChanges(false);
    // Shortens the script's time unit before the run starts, so that the whole script fits well
    // within the waits below.
    app_->getDemoRunner()->setScriptTimeUnit(std::chrono::milliseconds(20));
    invoke(kDemoRun);
    ASSERT_EQ(app_->getSaveDialog(), nullptr);
    ASSERT_EQ(app_->getDemoRunner()->getState(), DemoRunner::kRunning);
    auto* demo = app_->getConfiguration();
    // The demo's systems are already built when the command returns, so the flag can be checked
    // right after building.
    ASSERT_EQ(demo->getDevices().size(), 4u);
    EXPECT_FALSE(demo->hasUnsavedChanges()) << "building the demo";

    // The whole script, then time for the views and the settings' change messages to follow.
    ASSERT_TRUE(pumpUntil([this] { return app_->getDemoRunner()->getNumQueuedEvents() == 0; },
                          std::chrono::seconds(30)));
    // An empty event queue means the script has played out, but what it set off may still be on
    // its way. A late message that marked the configuration as changed would be missed without
    // this wait.
    pumpFor(500ms);
    EXPECT_FALSE(demo->hasUnsavedChanges()) << "the script";
    invoke(kDemoPause);
    pumpFor(200ms);
    EXPECT_FALSE(demo->hasUnsavedChanges());

    // Quitting is closing with a continuation that quits.
    app_->closeConfiguration([this] { ++continued_; });
    EXPECT_EQ(app_->getSaveDialog(), nullptr);
    EXPECT_EQ(continued_, 1);
    EXPECT_EQ(app_->getConfiguration(), nullptr);

    // A new run; the engineer renames a demo system while it runs: that asks.
    invoke(kDemoRun);
    // The earlier template was closed, so the old pointer is no longer valid and must be fetched
    // again.
    demo = app_->getConfiguration();
    ASSERT_NE(demo, nullptr);
    pumpFor(300ms);
    // Proves that the new run starts unchanged, so the flag found later can come from the rename
    // alone.
    ASSERT_FALSE(demo->hasUnsavedChanges());
    // Changes the system's tree directly, in the middle of the script. The script's remaining
    // events go on writing to the same configuration and must not clear the flag.
    demo->getDevice(demo->getDevices()[1])->getTree().setProperty("deviceName", "FOLEY", nullptr);
    ASSERT_TRUE(pumpUntil([this] { return app_->getDemoRunner()->getNumQueuedEvents() == 0; },
                          std::chrono::seconds(30)));
    pumpFor(300ms);
    EXPECT_TRUE(demo->hasUnsavedChanges()) << "the script does not undo the engineer's change";
    invoke(kDemoEnd);
    // Ending the demo now takes the path through the prompt, in contrast to the unedited run.
    ASSERT_NE(app_->getSaveDialog(), nullptr);
    app_->getSaveDialog()->chooseDontSave();
    EXPECT_EQ(app_->getConfiguration(), nullptr);
}

// Uses no fixture: the dialog needs a display but neither the application nor the test network.
TEST(SaveDialogGuiTest, keysChooseTheActionsAndOthersAreNotHandled)
{
    if (!testing_support::hasDisplay())
        GTEST_SKIP() << "needs a display (xvfb-run)";
    // Each action appends its letter, so the string shows which one ran and would also show two
    // running for one key, as in "SD".
    juce::String chosen;
    SaveDialog::Actions actions;
    actions.save = [&] { chosen << "S"; };
    actions.dontSave = [&] { chosen << "D"; };
    actions.cancel = [&] { chosen << "C"; };
    SaveDialog dialog("Save changes?", actions);
    struct Case
    {
        juce::KeyPress key;
        bool handled;
        const char* action;
    };
    const auto command = juce::ModifierKeys::commandModifier;
    // S and D need the command key: Shift+S and Alt+D are left unhandled, while an additional
    // Shift does not spoil Command+D. Return, Escape and a plain C work without modifiers.
    const Case cases[] = {
        {juce::KeyPress(juce::KeyPress::returnKey), true, "S"},
        {juce::KeyPress('s', command, 0), true, "S"},
        {juce::KeyPress('s', juce::ModifierKeys::shiftModifier, 0), false, ""},
        {juce::KeyPress(juce::KeyPress::escapeKey), true, "C"},
        {juce::KeyPress('c', 0, 0), true, "C"},
        {juce::KeyPress('d', juce::ModifierKeys::altModifier, 0), false, ""},
        {juce::KeyPress('d', command | juce::ModifierKeys::shiftModifier, 0), true, "D"},
        {juce::KeyPress('x', 0, 0), false, ""},
    };
    for (const auto& c : cases)
    {
        // Emptied per key, so a key that is not handled must leave the string empty and cannot
        // pass on an earlier letter.
        chosen.clear();
        EXPECT_EQ(dialog.keyPressed(c.key), c.handled) << c.key.getTextDescription();
        EXPECT_EQ(chosen, c.action) << c.key.getTextDescription();
    }
    // The buttons' places.
    auto& content = dialog.getContent();
    // From left to right: Don't Save, Cancel, Save. Each button is 92 wide with a gap of 16, so
    // they start 108 apart: 66, 174, 282.
    EXPECT_EQ(content.getSaveButton().getBounds(), juce::Rectangle<int>(282, 109, 92, 32));
    EXPECT_EQ(content.getCancelButton().getBounds(), juce::Rectangle<int>(174, 109, 92, 32));
    EXPECT_EQ(content.getDontSaveButton().getBounds(), juce::Rectangle<int>(66, 109, 92, 32));
}

TEST_F(GantryLifecycleGuiTest, saveCommandsWriteThroughTheDocumentAndACancelledOpenChangesNothing)
{
    auto* configuration = app_->getConfiguration();
    auto* window = app_->getMainWindow();

    // Open... cancelled: the configuration and its window stay.
    invoke(kOpen);
    // The chooser is waited for, not expected at once, and is found as the modal component of this
    // type.
    auto* chooser = waitForModal<juce::FileChooserDialogBox>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->getName(), "Open File");
    chooser->exitModalState(0);
    // Time for the cancelled result to reach the application; only then does an unchanged
    // configuration mean anything.
    pumpFor(200ms);
    EXPECT_EQ(app_->getConfiguration(), configuration);
    EXPECT_EQ(app_->getMainWindow(), window);

    // Save As Template: a template of the whole tree in the chosen file; the open
    // configuration stays a basic one without a file.
    invoke(kSaveAsTemplate);
    chooser = waitForModal<juce::FileChooserDialogBox>();
    ASSERT_NE(chooser, nullptr);
    auto* browser = findDescendant<juce::FileBrowserComponent>(*chooser);
    ASSERT_NE(browser, nullptr);
    const auto templateFile = home_.file("Documents/Stage Plot.qvrtmp");
    // A full path sets both folder and name, so the chooser's starting folder does not matter.
    browser->setFileName(templateFile.getFullPathName());
    auto* save = findDescendant<juce::TextButton>(*chooser, "Save");
    ASSERT_NE(save, nullptr);
    save->triggerClick();
    // The click and the save are both handled later, so the file's appearance is the sign to wait
    // for. The pause after it lets the end of the save reach the message thread.
    ASSERT_TRUE(pumpUntil([&] { return templateFile.existsAsFile(); }, std::chrono::milliseconds(10000)));
    pumpFor(300ms);
    const auto xml = juce::parseXML(templateFile);
    ASSERT_NE(xml, nullptr);
    EXPECT_NE(xml->getChildByName("meterScaling"), nullptr);
    // "Stage B" comes from the remembered systems, so finding it shows that the devices went into
    // the template too.
    EXPECT_NE(xml->getChildByAttribute("deviceName", "Stage B"), nullptr);
    EXPECT_EQ(app_->getConfiguration(), configuration);
    EXPECT_TRUE(app_->getConfiguration()->getDocumentUrl().isEmpty());

    // Save with a file writes it without asking.
    const auto file = home_.file("Documents/Plain.qvrcfg");
    configuration->setDocumentUrl(juce::URL(file));
    invoke(kSave);
    // Both conditions are needed: the file can exist before the save has reported back and cleared
    // the flag.
    ASSERT_TRUE(pumpUntil([&] { return file.existsAsFile() && !configuration->hasUnsavedChanges(); },
                          std::chrono::milliseconds(10000)));
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
}

#if !JUCE_MAC
namespace
{
// The text per item, "-" for a separator, a trailing " (disabled)" when disabled;
// items joined by " | ".
std::string describeItems(const juce::PopupMenu& menu)
{
    juce::StringArray items;
    // The iterator starts before the first item, so next() has to succeed before getItem() may be
    // called.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
        {
            items.add("-");
            continue;
        }
        // A copy, so the suffix added below does not change the menu's own item.
        auto text = item.text;
        if (!item.isEnabled)
            text << " (disabled)";
        items.add(text);
    }
    return items.joinIntoString(" | ").toStdString();
}
} // namespace

// The window's menu bar begins with the application menu, as macOS gives every application:
// About Box..., Preferences... and Quit, enabled as the rules say. Closing the main window is
// Quit: a changed configuration asks first.
TEST_F(GantryLifecycleGuiTest, theApplicationMenuHoldsAboutPreferencesAndQuitAndClosingTheWindowQuits)
{
    auto* model = app_->getMenuModel();
    EXPECT_EQ(describeItems(model->getMenuForIndex(0, "Tessel Gantry")),
              "About Box... | Preferences... | - | Quit");
    juce::ApplicationCommandInfo quit(juce::StandardApplicationCommandIDs::quit);
    app_->getCommandInfo(quit.commandID, quit);
    ASSERT_EQ(quit.defaultKeypresses.size(), 1);
    EXPECT_EQ(quit.defaultKeypresses[0], juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0));

    invoke(kAboutBox);
    ASSERT_NE(app_->getAboutWindow(), nullptr);
    // While a modal window is up, the main window's close request is refused, as Ctrl+Q is.
    change();
    // The configuration was changed just before, so an accepted close would have to ask. That no
    // prompt appears shows that the request was refused, not that there was nothing to save.
    app_->getMainWindow()->closeButtonPressed();
    EXPECT_EQ(app_->getSaveDialog(), nullptr);
    EXPECT_NE(app_->getAboutWindow(), nullptr);
    EXPECT_EQ(describeItems(model->getMenuForIndex(0, "Tessel Gantry")),
              "About Box... | Preferences... (disabled) | - | Quit");
    app_->getAboutWindow()->exitModalState(0);
    ASSERT_TRUE(pumpUntil([this] { return app_->getAboutWindow() == nullptr; }));

    invoke(kPreferences);
    ASSERT_NE(app_->getPreferencesWindow(), nullptr);
    EXPECT_EQ(describeItems(model->getMenuForIndex(0, "Tessel Gantry")),
              "About Box... (disabled) | Preferences... | - | Quit");
    app_->getPreferencesWindow()->exitModalState(0);
    ASSERT_TRUE(pumpUntil([this] { return app_->getPreferencesWindow() == nullptr; }));

    // No modal window is left and the change made earlier still stands, so the same request now
    // brings up the prompt.
    app_->getMainWindow()->closeButtonPressed();
    auto* prompt = app_->getSaveDialog();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->getName(), "Unsaved Changes");
    EXPECT_TRUE(prompt->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    ASSERT_TRUE(pumpUntil([this] { return app_->getSaveDialog() == nullptr; }));
    EXPECT_NE(app_->getMainWindow(), nullptr) << "Cancel keeps the application and its window";
}
#endif
