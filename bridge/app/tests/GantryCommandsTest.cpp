/*
 * Checks the command table, the window titles and the reading of open requests as plain functions,
 * without starting the application. The command tests fill a State by hand, pass it with a command
 * ID to describe(), and read the texts, keys and flags it wrote, so each enabling rule is tried by
 * changing the state alone. The title tests call static functions of GantryApplication with paths
 * that need not exist, since the results follow from the text of the path.
 */
#include <gtest/gtest.h>

#include "bridge/app/GantryApplication.h"
#include "bridge/app/GantryCommands.h"
#include "testing/TestSupport.h"

using namespace GantryCommands;

namespace
{
// A refused ID is recorded as a failure, but the info is still returned, so the caller's own
// checks go on with what the constructor set.
juce::ApplicationCommandInfo describeOrFail(juce::CommandID id, const State& state)
{
    juce::ApplicationCommandInfo info(id);
    EXPECT_TRUE(describe(id, state, info)) << std::hex << id;
    return info;
}

// isDisabled is one bit among the command's flags, so it is masked out; the other flags do not
// affect the answer.
bool isDisabled(juce::CommandID id, const State& state)
{
    return (describeOrFail(id, state).flags & juce::ApplicationCommandInfo::isDisabled) != 0;
}
} // namespace

TEST(GantryCommandsTest, theTableListsTwentyNineCommandsInOrderWithTheirTextsAndKeys)
{
    const auto& ids = allCommands();
    ASSERT_EQ(ids.size(), 29);
    EXPECT_EQ(ids.getFirst(), kAboutBox);
    EXPECT_EQ(ids[1], kNewConfiguration);
    EXPECT_EQ(ids.getLast(), kGroupByName);

    const State state;
    const auto saveAs = describeOrFail(kSaveAs, state);
    EXPECT_EQ(saveAs.shortName, "Save As");
    EXPECT_EQ(saveAs.description, "Saves the current Configuration  or Template to a new location");
    EXPECT_EQ(saveAs.categoryName, "General");
    // The size is asserted, not just expected, because the lines below index the first key.
    ASSERT_EQ(saveAs.defaultKeypresses.size(), 1);
    // "Command" is Ctrl on Linux.
    EXPECT_EQ(
        saveAs.defaultKeypresses[0],
        juce::KeyPress('s', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0));
    // KeyPress equality lets a text character of 0 match any other, so the comparison above would
    // accept a key that carries one. This line pins it to 0.
    EXPECT_EQ(saveAs.defaultKeypresses[0].getTextCharacter(), 0);

    const auto timecode = describeOrFail(kShowTimecodeWindow, state);
    EXPECT_EQ(timecode.categoryName, "Windows");
    EXPECT_EQ(timecode.defaultKeypresses[0], juce::KeyPress('3', juce::ModifierKeys::commandModifier, 0));
    EXPECT_TRUE(describeOrFail(kAboutBox, state).defaultKeypresses.isEmpty());
    EXPECT_EQ(describeOrFail(kToggleUniverseView, state).defaultKeypresses[0],
              juce::KeyPress('u', juce::ModifierKeys::commandModifier, 0));

    // An ID outside the table must be refused. describe() is called directly here because
    // describeOrFail would count the refusal as a failure.
    juce::ApplicationCommandInfo unknown(0x1001);
    EXPECT_FALSE(describe(0x1001, state, unknown));
}

TEST(GantryCommandsTest, enabledRulesFollowTheOpenConfigurationAndTheOpenWindows)
{
    // The State values in the table are given by position, so they depend on the order of State's
    // fields. The three flags after them say whether a command is enabled.
    struct Case
    {
        const char* what;
        State state;
        bool saveAsTemplate, addRemove, manageTemplate;
    };
    const Case cases[] = {
        {"no configuration", State{}, false, false, false},
        {"basic configuration", State{true, false, false, false, true}, true, true, false},
        {"template", State{false, true, false, false, true}, false, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The table holds "enabled" while the helper answers "disabled", hence the negation: for
        // the template case kManageTemplate must not be disabled, so !false equals the expected
        // true.
        EXPECT_EQ(!isDisabled(kSaveAsTemplate, c.state), c.saveAsTemplate);
        EXPECT_EQ(!isDisabled(kAddRemoveSystems, c.state), c.addRemove);
        EXPECT_EQ(!isDisabled(kManageTemplate, c.state), c.manageTemplate);
        // The others do not depend on the configuration.
        for (auto id : {kNewConfiguration, kOpen, kClose, kSave, kSaveAs, kDemoRun, kToggleUniverseView})
            EXPECT_FALSE(isDisabled(id, c.state)) << std::hex << id;
        EXPECT_TRUE(isDisabled(kClearRecentFiles, c.state));
    }

    // An open About box disables Preferences but not its own command, and the other way round
    // below.
    State about;
    about.aboutOpen = true;
    EXPECT_TRUE(isDisabled(kPreferences, about));
    EXPECT_FALSE(isDisabled(kAboutBox, about));
    State preferences;
    preferences.preferencesOpen = true;
    EXPECT_TRUE(isDisabled(kAboutBox, preferences));
    EXPECT_FALSE(isDisabled(kPreferences, preferences));
    // A default State counts the recent list as empty, which is why the clear command was disabled
    // in the first case above; here that one field is turned.
    State recent;
    recent.recentFilesEmpty = false;
    EXPECT_FALSE(isDisabled(kClearRecentFiles, recent));
}

TEST(GantryCommandsTest, onlyTheMenuItemsAnswerKeys)
{
    // Counted over the whole table, so a command that newly answers keys changes the sum: 7 of the
    // 29.
    int menuCommands = 0;
    for (auto id : allCommands())
        menuCommands += isMenuCommand(id) ? 1 : 0;
    EXPECT_EQ(menuCommands, 7);
    EXPECT_TRUE(isMenuCommand(kToggleUniverseView));
    EXPECT_FALSE(isMenuCommand(kNewConfiguration));
    EXPECT_FALSE(isMenuCommand(kSave));
}

TEST(GantryWindowTitleTest, titleNamesTheKindByTheExactExtension)
{
    EXPECT_EQ(GantryApplication::getWindowTitle(juce::File("/tmp/Studio A.qvrtmp")),
              "Gantry: Template - Studio A");
    EXPECT_EQ(GantryApplication::getWindowTitle(juce::File("/tmp/Stage.qvrcfg")),
              "Gantry: Configuration - Stage");
    // The kind test of the entry points ignores case; the title does not.
    EXPECT_EQ(GantryApplication::getWindowTitle(juce::File("/tmp/Show.QVRCFG")), "Gantry: Show");
    EXPECT_TRUE(GantryApplication::isDocumentPath(juce::File("/tmp/Show.QVRCFG")));
    EXPECT_FALSE(GantryApplication::isDocumentPath(juce::File("/tmp/Show.xml")));
    EXPECT_FALSE(GantryApplication::isDocumentPath(juce::File()));
}

TEST(GantryWindowTitleTest, anOpenRequestNamesOneDocumentRelativeToTheWorkingFolder)
{
    const juce::File work("/work/folder");
    struct Case
    {
        const char* request;
        const char* document; // empty: none
    };
    // Outer white space is trimmed and quotes are taken off, so a quoted name may hold a space:
    // "My Show/Stage A.qvrcfg" is joined to /work/folder as one path. An absolute path ignores the
    // working folder. Two unquoted names give no document, not the first of them.
    const Case cases[] = {
        {"Stage.qvrcfg", "/work/folder/Stage.qvrcfg"},
        {"  /abs/Stage.qvrtmp\n", "/abs/Stage.qvrtmp"},
        {"\"My Show/Stage A.qvrcfg\"", "/work/folder/My Show/Stage A.qvrcfg"},
        {"-psn_0_12345", ""},
        {"one.qvrcfg two.qvrcfg", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GantryApplication::documentOfRequest(c.request, work).getFullPathName(),
                  juce::String(c.document))
            << c.request;
}
