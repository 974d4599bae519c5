#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The bridge's command ids, their descriptions and the rules that disable them. The
// application object registers and performs them; this table only describes them, from a
// snapshot of what the rules look at. Message thread.
namespace GantryCommands
{
enum CommandIds : juce::CommandID
{
    kPreferences = 0x30200,
    kAboutBox = 0x30300,
    kAllWindowsForward = 0x30400,
    kShowTimecodeWindow = 0x30401,
    kCloseTimecodeWindow = 0x30402,
    kAddRemoveSystems = 0x30500,
    kNewConfiguration = 0x30600,
    kNewTemplate = 0x30601,
    kDemoRun = 0x30602,
    kDemoPause = 0x30603,
    kDemoEnd = 0x30604,
    kOpen = 0x30700,
    kClose = 0x30800,
    kSave = 0x30900,
    kSaveAs = 0x30A00,
    kClearRecentFiles = 0x30B00,
    kOpenLast = 0x30C00,
    kManageTemplate = 0x30D00,
    kShowHideSystems = 0x30E00,
    kShowHidePlugins = 0x31000,
    kRefreshSystemInformation = 0x31100,
    kSaveAsTemplate = 0x31200,
    kAudioDeviceSettings = 0x31300,
    kToggleUniverseView = 0x31400,
    kCreateGroup = 0x31500,
    kDeleteGroup = 0x31600,
    kGroupByName = 0x31700,
    kShowAll = 0x32000,
    kHideAll = 0x32001,
};

// What the disabled rules depend on.
struct State
{
    bool basicConfigurationOpen = false;
    bool templateOpen = false;
    bool aboutOpen = false;
    bool preferencesOpen = false;
    bool recentFilesEmpty = true;
};

// The 29 ids in table order (the framework's quit command is not among them).
const juce::Array<juce::CommandID>& allCommands();

// Fills name, description, category, default key press and the disabled flag; false for
// an id that is not in the table.
bool describe(juce::CommandID id, const State& state, juce::ApplicationCommandInfo& info);

// The commands the menu bar shows; their key presses act as the menu items' key
// equivalents, and no other command's does.
bool isMenuCommand(juce::CommandID id);
} // namespace GantryCommands
