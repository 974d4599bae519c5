#pragma once

#include <functional>
#include <memory>

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace ovk
{
// A document bound to a file URL: the changed flag, change messages, and the asynchronous
// save with its save dialog, overwrite question and error box. Loading and writing the
// document itself belong to the derived class.
//
// Every step of a save is asynchronous and copes with the document being deleted meanwhile:
// a step that finds the document gone does nothing, and no callback is made. Message thread
// only.
class FileBasedDocument : public juce::ChangeBroadcaster
{
public:
    enum class SaveResult
    {
        saved = 0,
        cancelled = 1,
        failed = 2
    };

    // The extension with its dot (".qvrcfg"), the save dialog's file pattern and title.
    FileBasedDocument(const juce::String& fileExtension, const juce::String& fileWildcard,
                      const juce::String& saveFileDialogTitle);
    ~FileBasedDocument() override;

    FileBasedDocument(const FileBasedDocument&) = delete;
    FileBasedDocument& operator=(const FileBasedDocument&) = delete;

    // Marks the document changed and sends a change message, every time.
    virtual void changed();

    virtual juce::String getDocumentTitle() = 0;
    virtual juce::Result loadDocument(const juce::URL& url) = 0;
    // Loads and calls the callback (when set) once with the result before returning.
    virtual void loadDocumentAsync(const juce::URL& url, std::function<void(juce::Result)> callback);
    virtual juce::Result saveDocument(const juce::URL& url) = 0;
    // Saves and calls the callback with the result; an override may do the work elsewhere
    // but calls back on the message thread.
    virtual void saveDocumentAsync(const juce::URL& url, std::function<void(juce::Result)> callback);
    virtual juce::URL getLastDocumentOpened() = 0;
    virtual void setLastDocumentOpened(const juce::URL& url) = 0;
    // A file beside the given one with this document's extension that does not exist yet.
    virtual juce::URL getSuggestedSaveAsFile(const juce::URL& defaultUrl);

    const juce::URL& getDocumentUrl() const;
    // A different URL is stored and marks the document changed.
    void setDocumentUrl(const juce::URL& url);
    bool hasUnsavedChanges() const;
    // Sends a change message only when the flag changes.
    void setUnsavedChanges(bool hasChanged);

    // Saves to the document's URL, or asks for a file when it has none. The callback gets
    // the outcome once, unless the document is deleted first.
    void saveToDocumentUrlAsync(std::function<void(SaveResult)> callback);
    // Save As: asks for a file (with the overwrite question), binds the document to it and
    // saves there. The callback gets the outcome once, unless the document is deleted first.
    void saveAsInteractiveAsync(std::function<void(SaveResult)> callback);

    // The error box's text for a save of the titled document to the file that failed; a
    // document without a title (a new one) is not named.
    static juce::String saveErrorMessage(const juce::String& title, const juce::File& file,
                                         const juce::Result& result);

    class Pimpl;

protected:
    // Called each time the document is marked unchanged (a load, a save, the shell's word):
    // what it holds now is what counts as saved.
    virtual void unsavedChangesCleared() {}

private:
    std::unique_ptr<Pimpl> pimpl_;
};
} // namespace ovk
