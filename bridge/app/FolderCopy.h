#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <juce_core/juce_core.h>

// Copies a folder with what it holds into a new folder, for the set-up folder of earlier
// versions. Only regular files and folders are taken: a named pipe, socket or device in the
// folder is skipped (opening a pipe waits for a writer for ever), and so is a link that leads
// back into a folder being copied (a loop) or to nothing. The copy is made under a temporary
// name beside the new folder and takes the new name only when it is complete, so a failed
// copy leaves no new folder behind and the old one is never changed.
namespace folder_copy
{
struct Result
{
    juce::String failure;      // empty when the copy is complete
    juce::StringArray skipped; // "<path>: <why>" per entry left out
    int files = 0;             // regular files copied

    bool ok() const { return failure.isEmpty(); }
};

// On the calling thread (any). Ends early, as a failure, once `stop` is set.
Result copy(const juce::File& from, const juce::File& to, const std::atomic<bool>& stop);
} // namespace folder_copy

// One copy on a thread of its own, so that the message thread never waits for the file
// system; `done` is called on the message thread with the result, unless the job is deleted
// first. Deleting the job stops the copy and waits for its thread. Message thread only.
class FolderCopyJob
{
public:
    FolderCopyJob(const juce::File& from, const juce::File& to,
                  std::function<void(const folder_copy::Result&)> done);
    ~FolderCopyJob();

private:
    std::atomic<bool> stop_{false};
    // Whether `done` may still be called: cleared by the destructor, read on the message thread.
    std::shared_ptr<bool> wanted_ = std::make_shared<bool>(true);
    std::thread thread_;
};
