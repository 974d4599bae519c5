#pragma once

#include <functional>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "foundation/FileWriter.h"
#include "foundation/SettingsMerge.h"

// A JUCE properties file in its XML form (root "PROPERTIES", one "VALUE" per key; a value that
// is XML stored as the child element) that is read only through the checked reader and saved
// only through the checked writer (foundation/FileReader.h, FileWriter.h). The library's own
// reading would block on a FIFO and overflow the stack on deeply nested XML, and its saving
// can replace a good file with a truncated one on a nearly full disk.
//
// A file that cannot be used is moved aside to "<name>.unreadable" and the settings start
// empty; getReadProblem() then tells in plain words what was wrong and where it was kept. A
// link to something that is no regular file (a device, a FIFO) is left as it is, and no save
// writes through it.
// A failed save keeps the old file, leaves the values marked unsaved and is reported through
// onSaveFailed, once until a save succeeds again.
//
// Saving is as the options say (a delay after the last change, or at once for 0), and when
// the object goes. Several programs may hold the same file (two bridges, the plug-in in two
// hosts): a save writes this program's changes since its last read or save into the file as
// it is on disk then (foundation/SettingsMerge.h; list values item by item), taking turns
// under a lock between programs ("<name>.lock" beside the file, foundation/FileLock.h). A
// program that does not let go of the lock in time is not waited for: the file is replaced
// only over the contents the merge was made from, and what another program wrote meanwhile
// is merged in, never written over; where two changed one value, the later save wins. A
// file that is a symbolic link is saved through it. The file's own binary formats are not
// read: this system writes only XML.
//
// Reach it through this class, not through juce::PropertiesFile: getFile, isValidFile, save,
// saveIfNeeded and reload hide the library's, which would touch the file unchecked (the
// library's part of the object holds no file).
namespace qvr
{
class CheckedPropertiesFile : public juce::PropertiesFile
{
public:
    CheckedPropertiesFile(const juce::File& file, const Options& options);
    ~CheckedPropertiesFile() override;

    const juce::File& getFile() const noexcept { return file_; }
    bool isValidFile() const noexcept { return readProblem_.isEmpty(); }
    bool save();
    bool saveIfNeeded();
    // Reads the file again in place of the values held now.
    bool reload();

    // What was wrong with the file at the last read and where it was kept; empty when the
    // file was fine or missing.
    const juce::String& getReadProblem() const noexcept { return readProblem_; }
    juce::Result getLastSaveResult() const;

    // Told of a failed save (on the thread that saved: the message thread for saves after a
    // delay), once until a save succeeds again.
    std::function<void(const juce::Result&)> onSaveFailed;

    // The keys whose values are lists, merged item by item with other programs' saves.
    void setListValueForms(ListValueForms forms);

    // Runs inside each save, holding the lock between programs, just before the file is
    // replaced (tests stop a save there).
    std::function<void()> beforeReplace;

protected:
    void propertyChanged() override;

private:
    void load();
    // The values of the file as it is on disk now: none when it is missing or cannot be used
    // (`unusable` says why); `leftOut` names values nested too deeply to be read.
    juce::StringPairArray readValues(juce::Result& unusable, juce::StringArray& leftOut) const;
    juce::StringPairArray valuesOf(const juce::String& text, juce::Result& unusable,
                                   juce::StringArray& leftOut) const;
    // The values of the file's contents: none when it held none that can be used (`usable`
    // says whether it did).
    juce::StringPairArray valuesOf(const FileSnapshot& snapshot, bool* usable = nullptr) const;
    static juce::String renderXml(const juce::StringPairArray& values);
    // Writes this program's changes from `before` to `now` into the file as it is.
    juce::Result writeMerged(const juce::StringPairArray& before, const juce::StringPairArray& now,
                             const ListValueForms& lists);

    struct SaveTimer : juce::Timer
    {
        explicit SaveTimer(CheckedPropertiesFile& f) : owner(f) {}
        void timerCallback() override
        {
            stopTimer();
            owner.saveIfNeeded();
        }
        CheckedPropertiesFile& owner;
    };

    juce::File file_;
    Options options_;
    juce::String readProblem_;
    juce::Result lastSave_ = juce::Result::ok();
    int changes_ = 0; // counted under the lock; a save clears the unsaved mark only for its own
    // The values as this program last read or saved them (under the lock): what differs from
    // them now is what it changed.
    juce::StringPairArray saved_;
    ListValueForms lists_;
    SaveTimer saveTimer_{*this};
};
} // namespace qvr
