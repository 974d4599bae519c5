// The commands of GantryApplication: their table, the dispatch, the menu bar and the tree
// listeners that keep the menus current.

#include "bridge/app/AboutBoxDialog.h"
#include "bridge/app/AppVersion.h"
#include "bridge/app/CreateGroupDialog.h"
#include "bridge/app/DemoRunner.h"
#include "bridge/app/GantryApplication.h"
#include "bridge/app/MainWindow.h"
#include "bridge/app/SaveDialog.h"
#include "bridge/app/Settings.h"
#include "bridge/app/SettingsDialog.h"
#include "bridge/audiodevice/AddRemoveDeviceDialog.h"
#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "foundation/Ids.h"
#include "foundation/Trace.h"

namespace
{
constexpr auto kBasic = kPriority_Medium | kCategory_Basic;
constexpr auto kValueTree = kPriority_Medium | kCategory_ValueTree;
constexpr const char* kShowTimecodeWindowKey = "ShowTimecodeWindow";
} // namespace

// A SafePointer turns null when its component is deleted, so no close callback has to reset these
// members. A window that is merely hidden but still exists counts as open.
bool GantryApplication::isOpen(const juce::Component::SafePointer<juce::Component>& window)
{
    return window.getComponent() != nullptr;
}

// The state is worked out afresh on each call rather than cached. With no configuration the casts
// of a null pointer give null, so both configuration flags are false.
GantryCommands::State GantryApplication::getCommandState() const
{
    GantryCommands::State state;
    state.basicConfigurationOpen = dynamic_cast<ConfigurationBasic*>(configuration_.get()) != nullptr;
    state.templateOpen = dynamic_cast<ConfigurationTemplate*>(configuration_.get()) != nullptr;
    state.aboutOpen = isOpen(aboutWindow_);
    state.preferencesOpen = isOpen(preferencesWindow_);
    // Missing settings count as an empty list, so this can be asked before the settings exist or
    // after they are gone.
    state.recentFilesEmpty = settings_ == nullptr || settings_->getRecentFiles().isEmpty();
    return state;
}

void GantryApplication::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    // The base class contributes the quit command; perform must therefore handle it as well.
    juce::JUCEApplication::getAllCommands(commands);
    commands.addArray(GantryCommands::allCommands());
}

void GantryApplication::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    // describe returns false for an id that is not one of its own, and the base class then fills
    // in the entry, as for quit. A new command needs an entry in GantryCommands as well as a case
    // in perform.
    if (!GantryCommands::describe(commandID, getCommandState(), result))
        juce::JUCEApplication::getCommandInfo(commandID, result);
}

bool GantryApplication::perform(const InvocationInfo& info)
{
    using namespace GantryCommands;
    // A command of the engineer's (a key or a menu item) ends the window manager's placement
    // of the main window: a move after it is the engineer's.
    if (mainWindow_ != nullptr)
        mainWindow_->endPlacing();
    // True means the command was handled, even when a guard made it do nothing; false lets the
    // command manager offer it to another target.
    switch (info.commandID)
    {
    // The default branch does not call the base class, so quit needs its own case here to reach
    // systemRequestedQuit and its question about unsaved changes.
    case juce::StandardApplicationCommandIDs::quit:
        systemRequestedQuit();
        return true;
    case kPreferences:
        openPreferences();
        return true;
    case kAboutBox:
        openAbout();
        return true;
    case kAllWindowsForward:
    case kManageTemplate:
    case kShowHideSystems:
    case kShowHidePlugins:
        return true;
    // Both ids flip the same stored flag, so the outcome depends on the setting and not on which
    // id came in. A missing value reads as true: the first use stores false, the next one true.
    case kShowTimecodeWindow:
    case kCloseTimecodeWindow:
        if (settings_ != nullptr)
            settings_->setValue(kShowTimecodeWindowKey,
                                !settings_->getBoolValue(kShowTimecodeWindowKey, true));
        return true;
    case kAddRemoveSystems:
        showAddRemoveDevices();
        return true;
    case kNewConfiguration:
        newConfiguration(false, true);
        return true;
    case kNewTemplate:
        newConfiguration(true, true);
        return true;
    case kDemoRun:
        DemoRun();
        return true;
    case kDemoPause:
        if (demoRunner_ != nullptr)
            demoRunner_->togglePause();
        return true;
    // The runner stops before the close, which may still ask about unsaved changes. If the user
    // cancels there, the configuration stays open with the demo already stopped. The empty
    // function means nothing follows the close.
    case kDemoEnd:
        if (demoRunner_ != nullptr)
            demoRunner_->stop();
        closeConfiguration({});
        return true;
    case kOpen:
        openConfiguration();
        return true;
    case kClose:
        closeConfiguration({});
        return true;
    case kSave:
        saveConfiguration(false);
        return true;
    case kSaveAs:
        saveConfiguration(true);
        return true;
    case kSaveAsTemplate:
        saveAsTemplate();
        return true;
    case kClearRecentFiles:
        clearRecentFiles();
        return true;
    case kOpenLast:
        openLastConfiguration();
        return true;
    case kRefreshSystemInformation:
        if (clientMgr_ != nullptr)
            clientMgr_->sendUpdateDeviceInfo(DeviceID());
        if (mainWindow_ != nullptr)
            mainWindow_->refresh();
        return true;
    // Ignored while the About, Preferences or add/remove window is open, yet still reported as
    // handled.
    case kAudioDeviceSettings:
        if (!isOpen(aboutWindow_) && !isOpen(preferencesWindow_) && !isOpen(addRemoveDevicesWindow_))
            showAudioDeviceSettings();
        return true;
    // A missing value reads as false here, so the first toggle stores true.
    case kToggleUniverseView:
        if (settings_ != nullptr)
            settings_->setValue(Settings::kUseUniversalMeterComponent,
                                !settings_->getBoolValue(Settings::kUseUniversalMeterComponent, false));
        return true;
    case kCreateGroup:
        createGroup();
        return true;
    case kDeleteGroup:
        TRACE(kValueTree, "GantryApplication::deleteGroup");
        return true;
    case kGroupByName:
        if (configuration_ != nullptr)
            configuration_->groupByName({});
        return true;
    case kShowAll:
        showAll(true);
        return true;
    case kHideAll:
        showAll(false);
        return true;
    default:
        return false;
    }
}

// Preferences, About and the add/remove window exclude one another, and a second request for an
// open window is dropped without a message.
void GantryApplication::openPreferences()
{
    if (isOpen(aboutWindow_) || isOpen(addRemoveDevicesWindow_) || isOpen(preferencesWindow_))
        return;
    // These three are dereferenced below and must exist. The configuration is passed as a pointer,
    // so Preferences can also open with none, and the dialog must accept null.
    if (settings_ == nullptr || clientMgr_ == nullptr || audioDeviceManager_ == nullptr)
        return;
    preferencesWindow_ =
        SettingsDialog::open(*settings_, *clientMgr_, configuration_.get(), *audioDeviceManager_, mtcReader_);
}

void GantryApplication::openAbout()
{
    if (isOpen(preferencesWindow_) || isOpen(addRemoveDevicesWindow_) || isOpen(aboutWindow_))
        return;
    aboutWindow_ = AboutBoxDialog::open();
}

void GantryApplication::createGroup()
{
    // Traced ahead of the guards, so a refused request shows up in the trace too.
    TRACE(kValueTree, "GantryApplication::createGroup");
    if (configuration_ == nullptr || isOpen(aboutWindow_) || isOpen(preferencesWindow_) ||
        isOpen(createGroupWindow_))
        return;
    createGroupWindow_ = CreateGroupDialog::open(*configuration_);
}

void GantryApplication::showAll(bool visible)
{
    if (configuration_ == nullptr)
        return;
    for (const auto& id : configuration_->getDevices())
    {
        Device* device = configuration_->getDevice(id);
        if (device == nullptr)
            continue;
        // The system itself is made visible in both cases; only its plug-ins and groups follow the
        // argument. Hide All thus leaves every system found here marked visible. The null undo
        // manager keeps these changes out of any undo history.
        device->getTree().setProperty(Ids::deviceIsVisible, true, nullptr);
        for (const auto& pluginId : device->getPlugins())
            if (Plugin* plugin = configuration_->getPlugin(pluginId); plugin != nullptr)
                plugin->getTree().setProperty(Ids::pluginIsVisible, visible, nullptr);
        // Setting a property calls the tree's listeners at once. Collecting the ids first means
        // the group list is not being walked while they run, and each group is looked up again and
        // skipped if it has gone.
        std::vector<GroupID> groupIds;
        for (const auto& group : device->getGroups())
            groupIds.push_back(group->getID());
        for (const auto& groupId : groupIds)
            if (Group* group = configuration_->getGroup(groupId); group != nullptr)
                group->getTree().setProperty(Ids::groupIsVisible, visible, nullptr);
    }
}

// Replaces the stored list with an empty one, the same list that getCommandState reads for
// recentFilesEmpty, then has the menus rebuilt.
void GantryApplication::clearRecentFiles()
{
    // Linux keeps no recent-documents list of its own; macOS's is the document controller's.
    if (settings_ != nullptr)
        settings_->updateRecentFiles({});
    if (menuModel_ != nullptr)
        menuModel_->menuItemsChanged();
}

void GantryApplication::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier& property)
{
    // JUCE sends this notice asynchronously and merges repeats. If Hide All changes three plug-ins
    // and two groups, five calls arrive here but the menus are refreshed once.
    if (commandManager_ != nullptr && (property == Ids::deviceIsVisible || property == Ids::pluginIsVisible ||
                                       property == Ids::groupIsVisible))
        commandManager_->commandStatusChanged();
}

void GantryApplication::valueTreeChildAdded(juce::ValueTree&, juce::ValueTree& child)
{
    // Only group nodes matter; other children added to the tree leave the menus alone.
    if (menuModel_ != nullptr && child.hasType(Ids::group))
        menuModel_->menuItemsChanged();
}

void GantryApplication::valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree& child, int)
{
    if (menuModel_ != nullptr && child.hasType(Ids::group))
        menuModel_->menuItemsChanged();
}

void GantryApplication::handleAsyncUpdate()
{
#if JUCE_MAC
    // JUCE copies the extra items, so a local menu is enough, but it keeps the pointer to the
    // model. The model must be detached from the Mac menu bar before it is destroyed.
    if (menuModel_ != nullptr && commandManager_ != nullptr)
    {
        juce::PopupMenu extra;
        extra.addCommandItem(commandManager_.get(), GantryCommands::kAboutBox);
        extra.addCommandItem(commandManager_.get(), GantryCommands::kPreferences);
        juce::MenuBarModel::setMacMainMenu(menuModel_.get(), &extra, {});
    }
#endif
}

GantryApplication::MainMenuModel::MainMenuModel(juce::ApplicationCommandManager& commandManager)
    : commandManager_(commandManager)
{
    // Watching the manager turns its status notices into menu refreshes. The manager must outlive
    // this model, which the application's member order ensures: commandManager_ is declared before
    // menuModel_ and so destroyed after it.
    setApplicationCommandManagerToWatch(&commandManager_);
}

// getMenuForIndex compares against these exact strings, so a renamed menu must be changed in both
// places or it comes up empty.
juce::StringArray GantryApplication::MainMenuModel::getMenuBarNames()
{
#if JUCE_MAC
    return {"Setup", "View", "Window"};
#else
    // macOS gives every application a menu of its own, named after it; elsewhere the window's
    // menu bar begins with it.
    return {gantry::kProductName, "Setup", "View", "Window"};
#endif
}

// Menus are matched by name because positions differ by platform: "Setup" is index 0 on macOS and
// 1 elsewhere. An unknown name gives an empty menu.
juce::PopupMenu GantryApplication::MainMenuModel::getMenuForIndex(int, const juce::String& menuName)
{
    juce::PopupMenu menu;
#if !JUCE_MAC
    if (menuName == gantry::kProductName)
    {
        // The application menu as macOS builds it: its two extra items, then Quit.
        menu.addCommandItem(&commandManager_, GantryCommands::kAboutBox);
        menu.addCommandItem(&commandManager_, GantryCommands::kPreferences);
        menu.addSeparator();
        menu.addCommandItem(&commandManager_, juce::StandardApplicationCommandIDs::quit);
        return menu;
    }
#endif
    if (menuName == "Setup")
    {
        // Command items take their text and enabled state from the command manager and run through
        // it when chosen, which is why menuItemSelected is empty. An id that is not registered
        // with the manager adds no item.
        menu.addCommandItem(&commandManager_, GantryCommands::kAddRemoveSystems);
        menu.addCommandItem(&commandManager_, GantryCommands::kAudioDeviceSettings);
        menu.addSeparator();
        menu.addCommandItem(&commandManager_, GantryCommands::kPreferences);
    }
    else if (menuName == "View")
    {
        menu.addCommandItem(&commandManager_, GantryCommands::kToggleUniverseView);
        menu.addCommandItem(&commandManager_, GantryCommands::kRefreshSystemInformation);
    }
    else if (menuName == "Window")
    {
        menu.addCommandItem(&commandManager_, GantryCommands::kAllWindowsForward);
        menu.addSeparator();
        menu.addCommandItem(&commandManager_, GantryCommands::kAboutBox);
    }
    return menu;
}
