// The life cycle of GantryApplication's one open configuration: close with the save prompt,
// new, open, save, quit, demo, and the window titles.

#include "bridge/app/AppVersion.h"
#include "bridge/app/DemoRunner.h"
#include "bridge/app/GantryApplication.h"
#include "bridge/app/MainWindow.h"
#include "bridge/app/SaveDialog.h"
#include "bridge/app/Settings.h"
#include "bridge/audiodevice/AudioDeviceMeterMgr.h"
#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/ConfigurationTemplate.h"
#include "foundation/Trace.h"

namespace
{
constexpr auto kBasic = kPriority_Medium | kCategory_Basic;

// The main window hears the key equivalents of the menu items and of Quit (macOS gives them
// through its native menus); no other command answers a key.
class MenuKeyListener : public juce::KeyListener
{
public:
    explicit MenuKeyListener(juce::ApplicationCommandManager& commandManager)
        : commandManager_(commandManager)
    {
    }

    // Returning false passes the key on to whatever else handles it. That covers keys without a
    // command as well as commands outside the menu, so Ctrl+O does nothing through this listener
    // although the command table gives Open that key.
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override
    {
        const auto id = commandManager_.getKeyMappings()->findCommandForKeyPress(key);
        // Quit is the application menu's item on macOS.
        if (id == 0 ||
            (!GantryCommands::isMenuCommand(id) && id != juce::StandardApplicationCommandIDs::quit))
            return false;
        // The true asks for an asynchronous call, so this handler has returned before the command
        // runs. Quit can destroy the main window, which must not happen while that window is still
        // delivering the key.
        return commandManager_.invokeDirectly(id, true);
    }

private:
    juce::ApplicationCommandManager& commandManager_;
};

// The alert for a document that could not be opened: the file, then why.
void showOpenFailure(const juce::File& file, const juce::String& why)
{
    TRACE(kBasic, "GantryApplication::openDocument - failed - %s", why.toRawUTF8());
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Open File",
                                           "Couldn't open " + file.getFullPathName() + "\n\n" + why);
}
} // namespace

// Null when no prompt is up, since the cast of a null component is null.
SaveDialog* GantryApplication::getSaveDialog() const
{
    return dynamic_cast<SaveDialog*>(saveDialog_.getComponent());
}

// Builds the title from the file name alone: "/shows/Tour.qvrcfg" gives the application name
// followed by ": Configuration - Tour". An extension that equals neither string adds no kind word.
juce::String GantryApplication::getWindowTitle(const juce::File& file)
{
    juce::String title = gantry::kApplicationName;
    title << ": ";
    const auto extension = file.getFileExtension();
    if (extension == ".qvrtmp")
        title << "Template - ";
    else if (extension == ".qvrcfg")
        title << "Configuration - ";
    return title + file.getFileNameWithoutExtension();
}

// A new document has no file yet, so its title carries the kind alone.
juce::String GantryApplication::getNewWindowTitle(bool isTemplate)
{
    return juce::String(gantry::kApplicationName) + ": " + (isTemplate ? "Template" : "Configuration");
}

// Judges by name and does not ask whether the file exists; a missing file is left to
// openDocument's load. The empty File that documentOfRequest returns for "nothing to open" fails
// the first test.
bool GantryApplication::isDocumentPath(const juce::File& file)
{
    const auto path = file.getFullPathName();
    return path.isNotEmpty() && !file.isDirectory() &&
           (path.endsWithIgnoreCase(".qvrcfg") || path.endsWithIgnoreCase(".qvrtmp"));
}

// Gives the one file a command line names, or an empty File for an option, no argument or several.
// A quoted "My Show.qvrcfg" is one argument; without the quotes it splits into two and gives
// nothing. A relative name is resolved against workingFolder, while an absolute path is kept.
juce::File GantryApplication::documentOfRequest(const juce::String& request, const juce::File& workingFolder)
{
    const auto trimmed = request.trim();
    if (trimmed.startsWith("-"))
        return {};
    juce::StringArray arguments;
    arguments.addTokens(trimmed, " \t\r\n", "\"");
    // The tokenizer keeps the quotes as part of each token, so they are taken off here. This must
    // come before the removal of empty strings, so that a bare pair of quotes is dropped too and
    // does not count as an argument.
    for (auto& argument : arguments)
        argument = argument.trim().unquoted();
    arguments.removeEmptyStrings();
    if (arguments.size() != 1)
        return {};
    return workingFolder.getChildFile(arguments[0]);
}

// Runs then once the configuration is closed. With nothing open or nothing unsaved, that happens
// before this returns; otherwise it happens later, from the prompt. A dismissed prompt or an
// unsuccessful save never runs it, so callers must put all work that depends on the closing into
// then and not after the call.
void GantryApplication::closeConfiguration(std::function<void()> then)
{
    TRACE(kBasic, "GantryApplication::closeConfiguration");
    if (configuration_ == nullptr)
    {
        if (then)
            then();
        return;
    }
    // What the prompt calls the document: its own name first, then its file's name, and for an
    // unnamed document that was never saved only its kind.
    juce::String subject;
    const auto& url = configuration_->getDocumentUrl();
    if (const auto name = configuration_->configurationName_.get().toString(); name.isNotEmpty())
        subject = "\"" + name + "\"";
    else if (url.isLocalFile() && url.getLocalFile().getFullPathName().isNotEmpty())
        subject = "\"" + url.getLocalFile().getFileNameWithoutExtension() + "\""; // the title's name
    else if (dynamic_cast<ConfigurationTemplate*>(configuration_.get()) != nullptr)
        subject = "the current template";
    else
        subject = "the current configuration";

    if (!configuration_->hasUnsavedChanges())
    {
        closeConfigurationNow();
        if (then)
            then();
        return;
    }
    // One prompt at a time: a second request is dropped together with its then, and the first
    // one's continuation still decides what follows.
    if (isOpen(saveDialog_))
        return;

    SaveDialog::Actions actions;
    actions.save = [this, then]
    {
        // The prompt is asynchronous, so the configuration is looked up again when the button is
        // pressed and not captured when the prompt opened.
        if (configuration_ == nullptr)
            return;
        configuration_->saveToDocumentUrlAsync(
            [this, then](ovk::FileBasedDocument::SaveResult result)
            {
                // Anything but a completed save, a cancelled file choice included, leaves the
                // configuration open and abandons what was to follow.
                if (result != ovk::FileBasedDocument::SaveResult::saved)
                    return;
                closeConfigurationNow();
                if (then)
                    then();
            });
    };
    actions.dontSave = [this, then]
    {
        closeConfigurationNow();
        if (then)
            then();
    };
    saveDialog_ = SaveDialog::open("Save changes to " + subject + " before closing?", std::move(actions));
}

// Closes without asking, so unsaved changes are lost; closeConfiguration is the way in that asks.
// Everything that refers to the configuration is released or detached first and the configuration
// itself goes last. Each step copes with nothing being open, so a repeated call does no harm.
void GantryApplication::closeConfigurationNow()
{
    // These windows work on the configuration; they go with it.
    for (auto* window : {addRemoveDevicesWindow_.getComponent(), createGroupWindow_.getComponent(),
                         audioDeviceSetupWindow_.getComponent(), preferencesWindow_.getComponent()})
        delete window;
    // The runner was started on a reference to this configuration and must stop before it is
    // destroyed.
    if (demoRunner_ != nullptr)
        demoRunner_->stop();
    if (clientMgr_ != nullptr)
        clientMgr_->setConfiguration(nullptr);
    if (audioDeviceMeterMgr_ != nullptr)
        audioDeviceMeterMgr_->setConfiguration(nullptr);
    mainWindow_.reset();
    // The listener comes off before the handle is cleared, because assigning to a ValueTree that
    // still has listeners reports a redirect to them.
    if (configurationTree_.isValid())
        configurationTree_.removeListener(this);
    configurationTree_ = {};
    configuration_.reset();
}

// Needs an open configuration, since the window is built on a reference to it.
void GantryApplication::makeMainWindow(const juce::String& title)
{
    // Destroys the old window before the new one is built; the assignment alone would have both
    // alive for a moment.
    mainWindow_.reset();
    mainWindow_ = std::make_unique<MainWindow>(title, clientMgr_.get(), *configuration_, mtcReader_);
    showAudioDeviceNotice();
    if (menuKeys_ == nullptr && commandManager_ != nullptr)
        menuKeys_ = std::make_unique<MenuKeyListener>(*commandManager_);
#if !JUCE_MAC
    // On macOS the menu bar is the system's; elsewhere it sits in the window.
    if (menuModel_ != nullptr)
        mainWindow_->setMenuBar(menuModel_.get());
    // menuKeys_ is made once and outlives the windows, so every new window has to have it added
    // again.
    if (menuKeys_ != nullptr)
        mainWindow_->addKeyListener(menuKeys_.get());
    // Closing the main window is how users quit here; not while a modal window is up, which
    // keeps Ctrl+Q from the main window as well.
    mainWindow_->onCloseRequest = [this]
    {
        if (juce::Component::getNumCurrentlyModalComponents() == 0)
            systemRequestedQuit();
    };
#endif
}

// Takes ownership of a non-null configuration and shows it in a new main window. Whatever is still
// open is closed without a question, so the caller goes through closeConfiguration first.
void GantryApplication::adoptConfiguration(std::unique_ptr<Configuration> configuration,
                                           const juce::String& title)
{
    closeConfigurationNow();
    configuration_ = std::move(configuration);
    // A ValueTree listener belongs to the handle it was added to, not to the shared data. The
    // member keeps that handle alive until closeConfigurationNow takes the listener off.
    configurationTree_ = configuration_->tree_;
    configurationTree_.addListener(this);
    if (clientMgr_ != nullptr)
        clientMgr_->setConfiguration(configuration_.get());
    makeMainWindow(title);
}

void GantryApplication::newConfiguration(bool isTemplate, bool showAddRemove)
{
    // The new configuration is made inside the continuation, so a dismissed prompt creates nothing
    // and leaves the open one in place.
    closeConfiguration(
        [this, isTemplate, showAddRemove]
        {
            std::unique_ptr<Configuration> made;
            if (isTemplate)
                made = std::make_unique<ConfigurationTemplate>(audioDeviceMeterMgr_.get(), ".qvrtmp",
                                                               *settings_);
            else
                made =
                    std::make_unique<ConfigurationBasic>(audioDeviceMeterMgr_.get(), ".qvrcfg", *settings_);
            adoptConfiguration(std::move(made), getNewWindowTitle(isTemplate));
            if (showAddRemove && !isTemplate)
                showAddRemoveDevices();
        });
}

// Reads the file into a separate configuration first and only then asks to close the open one.
// True means that the file was read: the prompt may still be up then, and dismissing it leaves the
// old configuration open.
bool GantryApplication::openDocument(const juce::File& file)
{
    TRACE(kBasic, "GantryApplication::openDocument - %s", file.getFullPathName().toRawUTF8());
    std::unique_ptr<Configuration> read;
    // Every extension but the template's is tried as a configuration. The file chooser does not
    // filter, so for other files the load decides.
    if (file.getFileExtension().equalsIgnoreCase(".qvrtmp"))
        read = std::make_unique<ConfigurationTemplate>(audioDeviceMeterMgr_.get(), ".qvrtmp", *settings_);
    else
        read = std::make_unique<ConfigurationBasic>(audioDeviceMeterMgr_.get(), ".qvrcfg", *settings_);
    const juce::URL url(file);
    const auto result = read->loadDocument(url);
    if (result.failed())
    {
        // Nothing was closed yet: the open configuration stays as it was.
        showOpenFailure(file, result.getErrorMessage());
        return false;
    }
    read->setDocumentUrl(url);
    // What was just read matches its file, so closing it untouched brings up no prompt.
    read->setUnsavedChanges(false);

    // Shared, so that a cancelled prompt drops the read configuration with its continuation.
    auto pending = std::make_shared<std::unique_ptr<Configuration>>(std::move(read));
    // The continuation is a std::function, which must be copyable. A lambda that held the
    // unique_ptr itself would not be, so the copies share one.
    closeConfiguration(
        [this, pending, file]
        {
            if (*pending == nullptr)
                return;
            closeConfigurationNow();
            configuration_ = std::move(*pending);
            configurationTree_ = configuration_->tree_;
            configurationTree_.addListener(this);
            // Meters and gradients are added before the meter manager, the client manager and the
            // window receive the configuration, so these start from the completed one.
            const bool newGradient = addAudioDeviceMetersAndGradients();
            if (audioDeviceMeterMgr_ != nullptr)
                audioDeviceMeterMgr_->setConfiguration(configuration_.get());
            if (newGradient)
                storeGradients();
            if (clientMgr_ != nullptr)
                clientMgr_->setConfiguration(configuration_.get());
            makeMainWindow(getWindowTitle(file));
        });
    return true;
}

void GantryApplication::openConfiguration()
{
    // The chooser is a member because it must outlive this call: launchAsync returns at once and
    // the callback comes later.
    fileChooser_ = std::make_unique<juce::FileChooser>("Open File", juce::File(), juce::String());
    fileChooser_->launchAsync(juce::FileBrowserComponent::openMode |
                                  juce::FileBrowserComponent::canSelectFiles,
                              [this](const juce::FileChooser& chooser)
                              {
                                  // A cancelled chooser changes nothing.
                                  const auto chosen = chooser.getResult();
                                  if (chosen.getFullPathName().isNotEmpty())
                                      openDocument(chosen);
                              });
}

// Opens the first entry of the recent files. An empty list, a vanished file or a foreign extension
// is passed over without an alert; only a file that fails to load gets one.
void GantryApplication::openLastConfiguration()
{
    const auto recent = settings_ != nullptr ? settings_->getRecentFiles() : juce::StringArray();
    const auto path = recent.isEmpty() ? juce::String() : recent[0];
    // juce::File expects an absolute path, so the string is checked before a File is made from it.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return;
    const juce::File file(path);
    if (file.existsAsFile() && isDocumentPath(file))
        openDocument(file);
}

// A command line that names no single file gives an empty File and changes nothing. A name such as
// "notes.txt" gets an alert, and a document goes through openDocument with its usual prompt.
void GantryApplication::anotherInstanceStarted(const juce::String& commandLine)
{
    TRACE(kBasic, "GantryApplication::anotherInstanceStarted - %s", commandLine.toRawUTF8());
    const auto file = documentOfRequest(commandLine, juce::File::getCurrentWorkingDirectory());
    if (isDocumentPath(file))
        openDocument(file);
    else if (file.getFullPathName().isNotEmpty())
        showOpenFailure(file, "The file " + file.getFullPathName() +
                                  (file.isDirectory() ? " is a folder, not a file"
                                                      : " is neither a configuration (.qvrcfg) nor a "
                                                        "template (.qvrtmp)"));
}

// The quit call is the continuation of the close, so dismissing the prompt or failing to save also
// calls off the quit.
void GantryApplication::systemRequestedQuit()
{
    TRACE(kBasic, "GantryApplication::systemRequestedQuit");
    closeConfiguration([] { juce::JUCEApplicationBase::quit(); });
}

void GantryApplication::DemoRun()
{
    closeConfiguration(
        [this]
        {
            // The outer close has already emptied the application, so the close inside
            // newConfiguration finds nothing open and runs its continuation at once. That is why
            // configuration_ can be used on the next line.
            newConfiguration(true, false);
            if (demoRunner_ != nullptr && configuration_ != nullptr)
                demoRunner_->start(*configuration_);
        });
}

void GantryApplication::saveConfiguration(bool saveAs)
{
    if (configuration_ == nullptr)
        return;
    // The result is only traced; the configuration stays open whatever it is.
    auto report = [](ovk::FileBasedDocument::SaveResult result)
    { TRACE(kBasic, "GantryApplication::saveConfiguration - result %d", static_cast<int>(result)); };
    if (saveAs)
        configuration_->saveAsInteractiveAsync(report);
    else
        configuration_->saveToDocumentUrlAsync(report);
}

void GantryApplication::saveAsTemplate()
{
    // The cast also gives null when nothing is open, so this one test covers both that and an open
    // template.
    if (dynamic_cast<ConfigurationBasic*>(configuration_.get()) == nullptr || settings_ == nullptr)
        return;
    // A template copy of the whole tree, saved through its own document; the open
    // configuration stays as it is, bound to its own file.
    auto copy = std::make_unique<ConfigurationTemplate>(nullptr, ".qvrtmp", *settings_);
    // Fills the copy's existing tree instead of replacing it, so the template document keeps the
    // tree it was built with. The null argument is the undo manager: the copying is not undoable.
    copy->tree_.copyPropertiesAndChildrenFrom(configuration_->tree_.createCopy(), nullptr);
    templateCopy_ = std::move(copy);
    auto* saving = templateCopy_.get();
    saving->saveAsInteractiveAsync(
        [this, saving](ovk::FileBasedDocument::SaveResult result)
        {
            TRACE(kBasic, "GantryApplication::saveAsTemplate - result %d", static_cast<int>(result));
            // Not deleted from inside its own callback; a later Save As Template keeps its copy.
            juce::MessageManager::callAsync(
                [saving]
                {
                    // The pointer is only compared, never followed. If a later Save As Template
                    // has put another copy in templateCopy_, the two differ and the newer copy
                    // stays. The application is looked up again because it may be gone when the
                    // message arrives.
                    if (auto* app = GantryApplication::getInstance();
                        app != nullptr && app->templateCopy_.get() == saving)
                        app->templateCopy_.reset();
                });
        });
}
