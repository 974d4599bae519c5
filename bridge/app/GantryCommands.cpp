/*
 * Keeps one constant table of commands and answers from it by id. allCommands hands out the ids,
 * and describe combines a command's row with a State to fill the framework's command info. No
 * state is kept between calls, so the enabled flag is only as fresh as the State passed in. A new
 * command needs a row here, and also a case in disabled or isMenuCommand if it has a rule or
 * belongs in the menu bar.
 */
#include "bridge/app/GantryCommands.h"

namespace GantryCommands
{
namespace
{
// Which modifiers go with a row's character; none means that the command has no default key.
enum class Key
{
    none,
    command,
    commandShift
};

// The texts are string literals, which live as long as the program, so plain pointers are enough.
struct Row
{
    juce::CommandID id;
    const char* name;
    const char* description;
    const char* category;
    Key key;
    // Lower case even for shifted keys, because Shift comes from key; 0 where key is none.
    char character;
};

// In the order getAllCommands lists them.
const Row kRows[] = {
    {kAboutBox, "About Box...", "About", "General", Key::none, 0},
    {kNewConfiguration, "New Configuration...", "Creates a new Tessel Gantry Configuration", "General",
     Key::command, 'n'},
    {kNewTemplate, "New Template...", "Creates a new Tessel Gantry Template", "General", Key::command, 't'},
    {kOpen, "Open...", "Opens a Tessel Gantry Configuration or Template", "General", Key::command, 'o'},
    {kClose, "Close", "Closes Configuration or Template", "General", Key::command, 'w'},
    {kSave, "Save", "Saves Configuration or Template", "General", Key::command, 's'},
    {kSaveAs, "Save As", "Saves the current Configuration  or Template to a new location", "General",
     Key::commandShift, 's'},
    {kSaveAsTemplate, "Save As Template", "Saves the current Configuration as a Template", "General",
     Key::none, 0},
    {kClearRecentFiles, "Clear Recent Files", "Clears all recent files from the menu", "General", Key::none,
     0},
    {kOpenLast, "Open Last...", "Opens the last Tessel Gantry Configuration or Template", "General",
     Key::commandShift, 'o'},
    {kDemoRun, "Run", "Runs Demo Mode", "General", Key::none, 0},
    {kDemoPause, "Pause", "Pauses Demo Mode", "General", Key::none, 0},
    {kDemoEnd, "End", "Ends Demo Mode", "General", Key::none, 0},
    {kShowTimecodeWindow, "Show Timecode Window", "Show Timecode Window", "Windows", Key::command, '3'},
    {kCloseTimecodeWindow, "Close Timecode Window", "Close Timecode Window", "Windows", Key::none, 0},
    {kAllWindowsForward, "All Windows Forward", "Brings all windows forward", "Windows", Key::commandShift,
     'w'},
    {kPreferences, "Preferences...", "Opens the Preferences", "General", Key::commandShift, 'p'},
    {kAddRemoveSystems, "Add/Remove Systems...", "Opens the Add/Remove Systems Dialog", "General",
     Key::commandShift, 'd'},
    {kManageTemplate, "Manage Template...", "Opens the Template Add/Remove Systems Dialog", "General",
     Key::commandShift, 'm'},
    {kAudioDeviceSettings, "Audio Device Settings...", "Opens the Audio Device Settings Dialog", "General",
     Key::commandShift, 'a'},
    {kShowHideSystems, "Show/Hide Systems...", "Show/Hide Systems", "General", Key::none, 0},
    {kShowHidePlugins, "Show/Hide Plugins...", "Show/Hide Plugins", "General", Key::none, 0},
    {kShowAll, "Show All", "Show All", "General", Key::none, 0},
    {kHideAll, "Hide All", "Hide All", "General", Key::none, 0},
    {kRefreshSystemInformation, "Refresh System Information...", "Refresh System Information", "General",
     Key::commandShift, 'u'},
    {kToggleUniverseView, "Toggle Universe View...", "Toggle Universe View", "General", Key::command, 'u'},
    {kCreateGroup, "Create Group...", "Create Group", "General", Key::command, 'g'},
    {kDeleteGroup, "Delete Group", "Delete Group", "General", Key::commandShift, 'g'},
    {kGroupByName, "Group By Name", "Group By Name", "General", Key::none, 0},
};

// About and Preferences each block the other. Commands without a case stay enabled even with
// nothing open, so their handlers have to cope with that, as saveConfiguration and
// closeConfiguration do.
bool disabled(juce::CommandID id, const State& state)
{
    switch (id)
    {
    case kAboutBox:
        return state.preferencesOpen;
    case kPreferences:
        return state.aboutOpen;
    case kSaveAsTemplate:
    case kAddRemoveSystems:
        return !state.basicConfigurationOpen;
    case kManageTemplate:
        return !state.templateOpen;
    case kClearRecentFiles:
        return state.recentFilesEmpty;
    default:
        return false;
    }
}
} // namespace

const juce::Array<juce::CommandID>& allCommands()
{
    // Built on the first call and kept, so the returned reference stays valid for the rest of the
    // program.
    static const juce::Array<juce::CommandID> ids = []
    {
        juce::Array<juce::CommandID> out;
        for (const auto& row : kRows)
            out.add(row.id);
        return out;
    }();
    return ids;
}

// Searches the table from the top; for an unknown id, info is left untouched.
bool describe(juce::CommandID id, const State& state, juce::ApplicationCommandInfo& info)
{
    for (const auto& row : kRows)
    {
        if (row.id != id)
            continue;
        // This overwrites the flags with 0, so the setActive call that marks a disabled command
        // has to come after it.
        info.setInfo(row.name, row.description, row.category, 0);
        if (row.key != Key::none)
        {
            // "Command" is Cmd on macOS and Ctrl elsewhere.
            int modifiers = juce::ModifierKeys::commandModifier;
            if (row.key == Key::commandShift)
                modifiers |= juce::ModifierKeys::shiftModifier;
            // For Save As, the character 's' with both modifiers gives Ctrl+Shift+S, or
            // Cmd+Shift+S on macOS.
            info.addDefaultKeypress(row.character, juce::ModifierKeys(modifiers));
        }
        info.setActive(!disabled(id, state));
        return true;
    }
    return false;
}

// Kept by hand beside the table. MenuKeyListener asks it before it runs a command, so an id
// missing here has no working key in the main window even if its row defines one.
bool isMenuCommand(juce::CommandID id)
{
    switch (id)
    {
    case kAddRemoveSystems:
    case kAudioDeviceSettings:
    case kPreferences:
    case kToggleUniverseView:
    case kRefreshSystemInformation:
    case kAllWindowsForward:
    case kAboutBox:
        return true;
    default:
        return false;
    }
}
} // namespace GantryCommands
