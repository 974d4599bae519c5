#pragma once

#include <functional>

#include <juce_core/juce_core.h>

// The one writer of every file a user would miss (configurations, templates, the settings
// files, audio-device set-ups): the new contents go to a temporary file beside the target,
// every write is checked (a short write on a nearly full disk is a failure, not a success),
// the file is synced, renamed over the target only when all of it is on disk, and the folder
// is synced. On any failure the old file stays as it was and the result says why in plain
// words ("the disk is full", "the disk is read-only", "permission denied").
//
// A target that is a symbolic link (a dotfile manager's) is saved through it: the file the
// link names is replaced, beside it, keeping its permissions, and the link stays; a dangling
// link's file is created. A link to anything but a regular file (a device, a FIFO, a socket,
// a folder), and links that lead round in a loop, are a failure that changes nothing.
//
// A save that was interrupted (the process killed) leaves its temporary file; the next save
// of the same target removes it. A temporary is locked while its save runs, so another
// process saving the same file never removes one that is still being written.
namespace qvr
{
// What a file held at one moment (through its links): nothing, its bytes, or something that
// is no regular file this process can read (a FIFO, a file too large).
struct FileSnapshot
{
    enum class Kind
    {
        missing,
        bytes,
        other
    };
    Kind kind = Kind::missing;
    juce::MemoryBlock bytes;

    // JUCE's own comparison hands memcmp the null data of an empty block.
    bool operator==(const FileSnapshot& other) const
    {
        return kind == other.kind && bytes.getSize() == other.bytes.getSize() &&
               (bytes.isEmpty() || bytes.matches(other.bytes.getData(), other.bytes.getSize()));
    }
    bool operator!=(const FileSnapshot& other) const { return !(*this == other); }
};
FileSnapshot takeSnapshot(const juce::File& file);

// What replaceFileIfUnchanged did.
struct ConditionalReplace
{
    juce::Result result = juce::Result::ok();
    // The new bytes are the file's contents now.
    bool placed = false;
    // The file no longer held what was expected; `found` is what it held instead (when
    // placed: what the new bytes displaced, whose changes they lack).
    bool changedUnder = false;
    FileSnapshot found;
};

// Replaces the target's contents as replaceFileContents does, but only over the contents
// `expected`: where another program wrote the file since, nothing is lost: either nothing
// is written, or the bytes that were displaced come back in `found` (the exchange of the
// new file with the old is one step where the system has one). A target that holds no
// regular file itself (a FIFO, not through a link) is replaced as it is.
ConditionalReplace replaceFileIfUnchanged(const juce::File& target, const void* data, size_t size,
                                          const FileSnapshot& expected,
                                          const std::function<void()>& beforeReplace = {});

// What a save of `target` names its temporary files: ".<name>.saving<N>.tmp" beside it.
bool isTemporaryOfSave(const juce::String& fileName, const juce::File& target);

// Replaces the target's contents with the bytes. `beforeReplace`, when set, runs between
// the sync of the new file and the rename (tests stop a save there). The new file keeps the
// old one's permissions.
juce::Result replaceFileContents(const juce::File& target, const void* data, size_t size,
                                 const std::function<void()>& beforeReplace = {});

// The same with the text as UTF-8 (no terminating zero).
juce::Result replaceFileWithText(const juce::File& target, const juce::String& text,
                                 const std::function<void()>& beforeReplace = {});

// Removes the temporaries that interrupted saves of the target left (none that a running
// save holds). With `alsoLibraryTemporaries`, also the "<stem>_temp<hex><ext>" files that
// saves through the library's own temporary files left before.
void removeInterruptedSaves(const juce::File& target, bool alsoLibraryTemporaries = false);
} // namespace qvr
