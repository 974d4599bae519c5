/*
 * Runs the save flow of a document bound to a file URL, from the choice of a file to the report of
 * the outcome. A save with a URL goes straight to saveInternal; one without, or a Save As, passes
 * through the file chooser, perhaps an overwrite question, and saveChosen first. The derived class
 * does the writing through saveDocumentAsync, whose result either clears the changed flag or puts
 * the old URL back and shows an error box. The steps share the Pimpl's state and hold it by weak
 * reference, which they must test before touching it.
 */
#include "bridge/core/FileBasedDocument.h"

#include "display/FileNameFocus.h"
#include "foundation/UserFolders.h"
#if JUCE_LINUX
#include "bridge/x11/ChooserPlacement.h"
#endif

namespace ovk
{
namespace
{
// The flags of the save dialog: save mode, files only, and the dialog's own question
// before it replaces a picked file.
constexpr int kSaveDialogFlags = juce::FileBrowserComponent::saveMode |
                                 juce::FileBrowserComponent::canSelectFiles |
                                 juce::FileBrowserComponent::warnAboutOverwriting;

// The library's URL copy-assignment copies an empty post-data block through a null
// pointer; a copy made by construction and then moved in avoids it.
void assign(juce::URL& target, const juce::URL& source)
{
    target = juce::URL(source);
}

// Its operator== compares the empty post-data blocks through null pointers likewise; a
// document's URL carries no post data, so the text says it all.
bool sameUrl(const juce::URL& a, const juce::URL& b)
{
    return a.toString(true) == b.toString(true);
}

bool isExistingFile(const juce::File& file)
{
    return file.getFullPathName().isNotEmpty() && file.existsAsFile();
}
} // namespace

// Holds the document's state and the steps of a save. The document owns it, so a null
// SafeParentPointer also means that document_ refers to a document being destroyed or already
// gone.
class FileBasedDocument::Pimpl
{
public:
    using SafeParentPointer = juce::WeakReference<Pimpl>;

    Pimpl(FileBasedDocument& document, const juce::String& extension, const juce::String& pattern,
          const juce::String& title)
        : document_(document), extension_(extension), filePattern_(pattern), saveDialogTitle_(title)
    {
    }

    ~Pimpl()
    {
        // Pending steps find nothing from here on; a box still shown closes without effect.
        masterReference.clear();
        closeMessageBox();
        // Reset by hand, the chooser goes before fileNameFocus_, which member order would destroy
        // first. The focus helper holds the dialog by SafePointer and so copes with its box
        // vanishing.
        chooser_.reset();
    }

    void saveAsAsyncImpl(SafeParentPointer parent, const juce::URL& url, bool askForUrlWhenEmpty,
                         std::function<void(SaveResult)> callback)
    {
        // Without a URL the outcome depends on askForUrlWhenEmpty: true opens the save dialog,
        // false reports failed at once.
        if (parent == nullptr)
            return;
        if (!url.isEmpty())
        {
            saveInternal(parent, url, std::move(callback));
            return;
        }
        if (askForUrlWhenEmpty)
            saveAsInteractiveAsyncImpl(parent, std::move(callback));
        else if (callback)
            callback(SaveResult::failed);
    }

    // The save-as flow on its own (the application's Save As).
    void saveAsInteractive(SafeParentPointer parent, std::function<void(SaveResult)> callback)
    {
        if (parent != nullptr)
            saveAsInteractiveAsyncImpl(parent, std::move(callback));
    }

    FileBasedDocument& document_;
    // Empty while the document has no file. During a save it already holds the new URL, and a
    // failed save puts the former one back.
    juce::URL documentUrl_;
    bool unsavedChanges_ = false;
    juce::String extension_;
    juce::String filePattern_;
    juce::String saveDialogTitle_;
    // Kept as a member because launchAsync returns while the dialog is still open, and the chooser
    // has to outlive that call.
    std::unique_ptr<juce::FileChooser> chooser_;
    std::unique_ptr<FileNameFocus> fileNameFocus_;
#if JUCE_LINUX
    std::unique_ptr<ChooserPlacement> chooserPlacement_;
#endif
    // The document's message box (overwrite question or save error); at most one.
    juce::Component::SafePointer<juce::Component> messageBox_;

    JUCE_DECLARE_WEAK_REFERENCEABLE(Pimpl)

private:
    void saveInternal(SafeParentPointer parent, const juce::URL& url,
                      std::function<void(SaveResult)> callback)
    {
        // Copied before the new URL is bound, since a failure needs it back. On a plain save url
        // is a reference to documentUrl_ itself; assign builds a temporary copy first, so the
        // value survives being assigned to itself.
        const juce::URL oldUrl = documentUrl_;
        // The document writes to its own URL, so it is bound before the write starts.
        assign(documentUrl_, url);
        // The lambda takes its own copies of both URLs and the callback, because an override may
        // finish long after this call has returned. The base version calls back before it returns.
        document_.saveDocumentAsync(url,
                                    [parent, oldUrl, url, callback](juce::Result result)
                                    {
                                        if (parent == nullptr)
                                            return;
                                        auto& self = *parent.get();
                                        if (result.wasOk())
                                        {
                                            self.document_.setUnsavedChanges(false);
                                            // setUnsavedChanges sends a message only when the flag
                                            // flips. This one also tells listeners about a new URL
                                            // when a document without changes was saved under
                                            // another name.
                                            self.document_.sendChangeMessage();
                                            if (callback)
                                                callback(SaveResult::saved);
                                            return;
                                        }
                                        // The changed flag is not touched here, so edits that were
                                        // unsaved before the attempt still count as unsaved.
                                        assign(self.documentUrl_, oldUrl);
                                        self.showSaveError(url, result);
                                        self.document_.sendChangeMessage();
                                        if (callback)
                                            callback(SaveResult::failed);
                                    });
    }

    void showSaveError(const juce::URL& url, const juce::Result& result)
    {
        const auto message =
            FileBasedDocument::saveErrorMessage(document_.getDocumentTitle(), url.getLocalFile(), result);
        showMessageBox(juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::WarningIcon)
                           .withTitle(juce::translate("Error writing to file..."))
                           .withMessage(message)
                           .withButton(juce::translate("OK")),
                       nullptr);
    }

    void saveAsInteractiveAsyncImpl(SafeParentPointer parent, std::function<void(SaveResult)> callback)
    {
        // The dialog starts from the document's own file while that exists, otherwise from the
        // last document opened.
        const juce::URL start =
            isExistingFile(documentUrl_.isLocalFile() ? documentUrl_.getLocalFile() : juce::File())
                ? documentUrl_
                : document_.getLastDocumentOpened();
        // Removing characters that are illegal in file names can leave nothing of a title, hence
        // the fallback name.
        auto name = juce::File::createLegalFileName(document_.getDocumentTitle());
        if (name.isEmpty())
            name = "unnamed";

        juce::File suggestion;
        // Only a document that already has a local URL is offered the start file's folder. If its
        // own file was deleted and the last opened one is /b/y.cfg, with /b still there, the
        // suggestion lies in /b. A document never saved goes to the user's documents folder
        // instead.
        const auto startFile = start.isLocalFile() ? start.getLocalFile() : juce::File();
        if (documentUrl_.isLocalFile() && startFile.getFullPathName().isNotEmpty() &&
            (startFile.existsAsFile() || startFile.getParentDirectory().isDirectory()))
            suggestion = startFile.getSiblingFile(name);
        else
            suggestion = qvr::userDocumentsFolder().getChildFile(name);

        // An override may answer with an empty or remote URL; the plain suggestion is used then.
        const auto suggested = document_.getSuggestedSaveAsFile(juce::URL(suggestion));
        chooser_ = std::make_unique<juce::FileChooser>(
            saveDialogTitle_, suggested.isLocalFile() ? suggested.getLocalFile() : suggestion, filePattern_,
            true);
        chooser_->launchAsync(kSaveDialogFlags,
                              [parent, callback](const juce::FileChooser& chooser)
                              {
                                  if (parent != nullptr)
                                      parent->saveAsInteractiveImpl(parent, chooser.getURLResult(), callback);
                              });
        // Has to come after launchAsync: the constructor looks for the chooser's box as the
        // current modal component, and does nothing if it finds none.
        fileNameFocus_ = std::make_unique<FileNameFocus>();
#if JUCE_LINUX
        chooserPlacement_ = std::make_unique<ChooserPlacement>();
#endif
    }

    void saveAsInteractiveImpl(SafeParentPointer parent, juce::URL chosen,
                               std::function<void(SaveResult)> callback)
    {
        if (parent == nullptr)
            return;
        // An empty result means the dialog was dismissed without a choice, which counts as
        // cancelled and not as failed.
        if (chosen.isEmpty())
        {
            if (callback)
                callback(SaveResult::cancelled);
            return;
        }
        if (chosen.isLocalFile())
        {
            auto file = chosen.getLocalFile();
            // The dialog asked about overwriting only for the name as it was typed. With the
            // extension ".qvrcfg", a typed "show" becomes "show.qvrcfg", which the dialog never
            // checked, so an existing file of that name needs its own question. A typed "show.v2"
            // already has an extension and is kept as it is.
            if (file.getFileExtension().isEmpty())
            {
                file = file.getSiblingFile(file.getFileName() + extension_);
                chosen = juce::URL(file);
                if (file.exists())
                {
                    askToOverwriteFileAsync(parent, chosen, callback);
                    return;
                }
            }
        }
        saveChosen(parent, chosen, callback);
    }

    void saveChosen(SafeParentPointer parent, const juce::URL& chosen,
                    std::function<void(SaveResult)> callback)
    {
        if (parent == nullptr)
            return;
        // Remembered before the write starts, so a later dialog can begin from this place. The
        // false below never matters for a chosen URL, which is not empty by now.
        document_.setLastDocumentOpened(chosen);
        saveAsAsyncImpl(parent, chosen, false, std::move(callback));
    }

    void askToOverwriteFileAsync(SafeParentPointer parent, const juce::URL& chosen,
                                 std::function<void(SaveResult)> callback)
    {
        const auto message = juce::translate("There's already a file called: FLNM")
                                 .replace("FLNM", chosen.getLocalFile().getFullPathName()) +
                             "\n\n" + juce::translate("Are you sure you want to overwrite it?");
        showMessageBox(juce::MessageBoxOptions()
                           .withIconType(juce::MessageBoxIconType::WarningIcon)
                           .withTitle(juce::translate("File already exists"))
                           .withMessage(message)
                           .withButton(juce::translate("Overwrite"))
                           .withButton(juce::translate("Cancel")),
                       [parent, chosen, callback](int answer)
                       {
                           if (parent == nullptr)
                               return;
                           // Only the first button goes on with the save; any other answer, such
                           // as 0 from Cancel, ends it as cancelled.
                           if (answer == 1)
                               parent->saveChosen(parent, chosen, callback);
                           else if (callback)
                               callback(SaveResult::cancelled);
                       });
    }

    // Shows a box that replaces the document's earlier one. The first button answers 1 and
    // the second 0, with the library's boxes as with the operating system's.
    void showMessageBox(const juce::MessageBoxOptions& options, std::function<void(int)> answer)
    {
        closeMessageBox();
        // Read once before the box is shown and captured, so the result is interpreted for the
        // kind of box in use at that time.
        const bool native = juce::LookAndFeel::getDefaultLookAndFeel().isUsingNativeAlertWindows();
        juce::AlertWindow::showAsync(options,
                                     [answer, native](int result)
                                     {
                                         // Native boxes report the index of the button: Overwrite
                                         // gives 0 and becomes 1, Cancel gives 1 and becomes 0.
                                         // The library's own boxes already answer 1 and 0 and pass
                                         // through unchanged.
                                         if (answer)
                                             answer(native ? (result == 0 ? 1 : 0) : result);
                                     });
        // The library's box is made at once and is the foremost modal component now.
        if (!native)
            messageBox_ = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
    }

    // Acts only on the library's box. For a native one messageBox_ was never set, so there is
    // nothing to delete here.
    void closeMessageBox()
    {
        if (auto* box = messageBox_.getComponent())
        {
            messageBox_ = nullptr;
            delete box;
        }
    }
};

// Pimpl only stores the reference to this document while it is being constructed; it must not call
// the virtual methods yet, as the derived class does not exist at this point.
FileBasedDocument::FileBasedDocument(const juce::String& fileExtension, const juce::String& fileWildcard,
                                     const juce::String& saveFileDialogTitle)
    : pimpl_(std::make_unique<Pimpl>(*this, fileExtension, fileWildcard, saveFileDialogTitle))
{
}

// Defined here, where Pimpl is a complete type, because the unique_ptr needs that to delete it.
FileBasedDocument::~FileBasedDocument() = default;

void FileBasedDocument::changed()
{
    // Set directly, since setUnsavedChanges would send no message for a document already marked
    // changed.
    pimpl_->unsavedChanges_ = true;
    sendChangeMessage();
}

void FileBasedDocument::loadDocumentAsync(const juce::URL& url, std::function<void(juce::Result)> callback)
{
    const auto result = loadDocument(url);
    if (callback)
        callback(result);
}

void FileBasedDocument::saveDocumentAsync(const juce::URL& url, std::function<void(juce::Result)> callback)
{
    // The write happens on the calling thread, so the window does not answer until it is done. An
    // override that works elsewhere must copy what it needs, as url is only a reference.
    const auto result = saveDocument(url);
    if (callback)
        callback(result);
}

juce::URL FileBasedDocument::getSuggestedSaveAsFile(const juce::URL& defaultUrl)
{
    if (!defaultUrl.isLocalFile())
        return {};
    auto file = defaultUrl.getLocalFile().withFileExtension(pimpl_->extension_);
    // A taken name gets a number in brackets: with "show.qvrcfg" present the suggestion becomes
    // "show (2).qvrcfg".
    if (isExistingFile(file))
        file = file.getParentDirectory().getNonexistentChildFile(file.getFileNameWithoutExtension(),
                                                                 pimpl_->extension_, true);
    return juce::URL(file);
}

const juce::URL& FileBasedDocument::getDocumentUrl() const
{
    return pimpl_->documentUrl_;
}

void FileBasedDocument::setDocumentUrl(const juce::URL& url)
{
    // Setting the same URL again neither marks the document changed nor sends a message. A save
    // binds its URL without this method, because binding through it would mark the document
    // changed.
    if (sameUrl(url, pimpl_->documentUrl_))
        return;
    assign(pimpl_->documentUrl_, url);
    changed();
}

bool FileBasedDocument::hasUnsavedChanges() const
{
    return pimpl_->unsavedChanges_;
}

void FileBasedDocument::setUnsavedChanges(bool hasChanged)
{
    // Runs even when the flag is already clear, so a derived class can renew its idea of the saved
    // state after each save. The flag still has its old value during the call.
    if (!hasChanged)
        unsavedChangesCleared();
    if (pimpl_->unsavedChanges_ == hasChanged)
        return;
    pimpl_->unsavedChanges_ = hasChanged;
    sendChangeMessage();
}

void FileBasedDocument::saveToDocumentUrlAsync(std::function<void(SaveResult)> callback)
{
    // The true makes a document without a URL open the save dialog instead of failing.
    pimpl_->saveAsAsyncImpl(Pimpl::SafeParentPointer(pimpl_.get()), pimpl_->documentUrl_, true,
                            std::move(callback));
}

void FileBasedDocument::saveAsInteractiveAsync(std::function<void(SaveResult)> callback)
{
    pimpl_->saveAsInteractive(Pimpl::SafeParentPointer(pimpl_.get()), std::move(callback));
}
juce::String FileBasedDocument::saveErrorMessage(const juce::String& title, const juce::File& file,
                                                 const juce::Result& result)
{
    // The placeholders are filled in after translation, so the text looked up is the same for any
    // title and path.
    const auto intro =
        title.isEmpty() ? juce::translate("An error occurred while trying to save to the file: FLNM")
                        : juce::translate("An error occurred while trying to save \"DCNM\" to the file: FLNM")
                              .replace("DCNM", title);
    return intro.replace("FLNM", "\n" + file.getFullPathName()) + "\n\n" + result.getErrorMessage();
}
} // namespace ovk
