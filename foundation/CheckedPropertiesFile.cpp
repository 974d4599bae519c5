#include "foundation/CheckedPropertiesFile.h"

#include <cstring>

#include "foundation/FileLinks.h"
#include "foundation/FileLock.h"
#include "foundation/FileReader.h"
#include "foundation/FileWriter.h"
#include "foundation/Trace.h"

namespace qvr
{
namespace
{
constexpr auto kTraceWord = kPriority_High | kCategory_Basic;
const char* const kFileTag = "PROPERTIES";
const char* const kValueTag = "VALUE";
const char* const kNameAttribute = "name";
const char* const kValueAttribute = "val";
constexpr auto kProgramsLockWait = std::chrono::milliseconds(2000);
// Writes of one save when other programs write the file at the same moment, before it gives up.
constexpr int kMostWritesPerSave = 20;
} // namespace

CheckedPropertiesFile::CheckedPropertiesFile(const juce::File& file, const Options& options)
    : juce::PropertiesFile(juce::File(), options), file_(file), options_(options)
{
    load();
}

CheckedPropertiesFile::~CheckedPropertiesFile()
{
    saveTimer_.stopTimer();
    saveIfNeeded();
    // The library's destructor saves too; it holds no file, so that save does nothing.
}

juce::StringPairArray CheckedPropertiesFile::readValues(juce::Result& unusable,
                                                        juce::StringArray& leftOut) const
{
    unusable = juce::Result::ok();
    leftOut.clear();
    const auto snapshot = takeSnapshot(file_);
    if (snapshot.kind == FileSnapshot::Kind::missing) // a dangling link too: its file is made
        return juce::StringPairArray(options_.ignoreCaseOfKeyNames);
    juce::String text;
    if (snapshot.kind == FileSnapshot::Kind::bytes)
        text = decodeFileText(static_cast<const char*>(snapshot.bytes.getData()), snapshot.bytes.getSize());
    else
        unusable = readFileText(file_, text); // says why it cannot be read
    return unusable.wasOk() ? valuesOf(text, unusable, leftOut)
                            : juce::StringPairArray(options_.ignoreCaseOfKeyNames);
}

juce::StringPairArray CheckedPropertiesFile::valuesOf(const FileSnapshot& snapshot, bool* usable) const
{
    auto unusable = juce::Result::fail("not a file");
    juce::StringArray leftOut;
    juce::StringPairArray values(options_.ignoreCaseOfKeyNames);
    if (snapshot.kind == FileSnapshot::Kind::bytes)
    {
        unusable = juce::Result::ok();
        values = valuesOf(
            decodeFileText(static_cast<const char*>(snapshot.bytes.getData()), snapshot.bytes.getSize()),
            unusable, leftOut);
    }
    if (usable != nullptr)
        *usable = unusable.wasOk();
    return values;
}

juce::StringPairArray CheckedPropertiesFile::valuesOf(const juce::String& text, juce::Result& unusable,
                                                      juce::StringArray& leftOut) const
{
    juce::StringPairArray values(options_.ignoreCaseOfKeyNames);
    juce::String whyNot;
    const auto root = text.trim().isEmpty() ? nullptr : parseXmlText(text, &whyNot);
    if (root == nullptr)
        unusable = juce::Result::fail("The file " + file_.getFullPathName() + " " +
                                      (text.trim().isEmpty() ? juce::String("is empty") : whyNot));
    else if (!root->hasTagName(kFileTag))
        unusable = juce::Result::fail("The file " + file_.getFullPathName() + " is not a settings file");
    if (unusable.failed())
        return values;

    for (auto* element : root->getChildWithTagNameIterator(kValueTag))
    {
        const auto name = element->getStringAttribute(kNameAttribute);
        if (name.isEmpty())
            continue;
        const auto value = element->getFirstChildElement() != nullptr
                               ? element->getFirstChildElement()->toString(
                                     juce::XmlElement::TextFormat().singleLine().withoutHeader())
                               : element->getStringAttribute(kValueAttribute);
        // A value is parsed again when it is read as XML and when the file is saved.
        if (checkXmlText(value).failed())
        {
            leftOut.add(name);
            continue;
        }
        values.set(name, value);
    }
    return values;
}

void CheckedPropertiesFile::load()
{
    readProblem_.clear();
    saved_.clear();
    auto unusable = juce::Result::ok();
    juce::StringArray leftOut;
    const auto values = readValues(unusable, leftOut);
    if (unusable.failed())
    {
        const auto kept = setAsideUnreadable(file_);
        readProblem_ = unusable.getErrorMessage() + ". " +
                       (kept != juce::File() ? "It was kept as " + kept.getFullPathName()
                                             : juce::String("It was left as it is")) +
                       "; the settings start from their defaults.";
        TRACE(kTraceWord, "CheckedPropertiesFile - %s", readProblem_.toRawUTF8());
        return;
    }
    if (!leftOut.isEmpty())
    {
        readProblem_ = "The file " + file_.getFullPathName() + " holds values nested too deeply (" +
                       leftOut.joinIntoString(", ") + "); they were left out.";
        TRACE(kTraceWord, "CheckedPropertiesFile - %s", readProblem_.toRawUTF8());
    }
    getAllProperties().addArray(values);
    saved_ = values;
}

bool CheckedPropertiesFile::reload()
{
    const juce::ScopedLock lock(getLock());
    getAllProperties().clear();
    load();
    return isValidFile();
}

juce::String CheckedPropertiesFile::renderXml(const juce::StringPairArray& values)
{
    juce::XmlElement document(kFileTag);
    for (int i = 0; i < values.size(); ++i)
    {
        auto* element = document.createNewChildElement(kValueTag);
        element->setAttribute(kNameAttribute, values.getAllKeys()[i]);
        // A value that is XML is stored as such, as the library stores it.
        if (auto child = parseXmlText(values.getAllValues()[i]))
            element->addChildElement(child.release());
        else
            element->setAttribute(kValueAttribute, values.getAllValues()[i]);
    }
    return document.toString();
}

void CheckedPropertiesFile::setListValueForms(ListValueForms forms)
{
    const juce::ScopedLock lock(getLock());
    lists_ = std::move(forms);
}

bool CheckedPropertiesFile::save()
{
    saveTimer_.stopTimer();
    if (options_.doNotSave || file_ == juce::File())
        return false;
    // The values are copied under the lock; the file is read and written without it, so that
    // a reader on another thread never waits for the disk.
    juce::StringPairArray now;
    juce::StringPairArray before;
    ListValueForms lists;
    int changes = 0;
    {
        const juce::ScopedLock lock(getLock());
        now = getAllProperties();
        before = saved_;
        lists = lists_;
        changes = changes_;
    }

    juce::File named;
    auto result = followLinks(file_, named);
    if (result.wasOk() && !named.getParentDirectory().createDirectory())
        result =
            juce::Result::fail("Couldn't create the folder " + named.getParentDirectory().getFullPathName());
    if (result.wasOk())
    {
        // Programs take turns on a lock beside the file the save writes (through its links, so
        // that saves through two links to one file take turns too). One that does not let go
        // in time (stopped, on a slow disk) is not waited for, as the file is replaced only
        // over what was read from it.
        // A link to what is no file is never written through, so no lock is made beside it.
        FileLock programs(FileLock::besideFile(named));
        const auto turn = checkLinkLeadsToAFile(file_).wasOk() ? programs.acquire(kProgramsLockWait)
                                                               : FileLock::Outcome::held;
        if (turn == FileLock::Outcome::heldElsewhere)
            TRACE(kTraceWord,
                  "CheckedPropertiesFile::save - %s is being saved by another program; saving anyway",
                  file_.getFullPathName().toRawUTF8());
        else if (turn == FileLock::Outcome::unusable)
            TRACE(kTraceWord, "CheckedPropertiesFile::save - %s; saving without taking turns",
                  programs.getProblem().toRawUTF8());
        removeInterruptedSaves(file_, true);
        result = writeMerged(before, now, lists);
    }

    const juce::ScopedLock lock(getLock());
    const bool reported = lastSave_.failed();
    lastSave_ = result;
    if (result.wasOk())
    {
        saved_ = now;
        if (changes == changes_)
            setNeedsToBeSaved(false);
        return true;
    }
    TRACE(kTraceWord, "CheckedPropertiesFile::save - %s", result.getErrorMessage().toRawUTF8());
    if (!reported && onSaveFailed)
        onSaveFailed(result);
    return false;
}

juce::Result CheckedPropertiesFile::writeMerged(const juce::StringPairArray& before,
                                                const juce::StringPairArray& now, const ListValueForms& lists)
{
    // This program's changes go into the file as it is; should another program write it in
    // between (it did not wait for the lock), its changes are taken in and the file written
    // again, never left out.
    auto expected = takeSnapshot(file_);
    auto text = renderXml(mergeSettings(valuesOf(expected), before, now, lists));
    for (int attempt = 0; attempt < kMostWritesPerSave; ++attempt)
    {
        const auto* utf8 = text.toRawUTF8();
        const auto size = std::strlen(utf8);
        if (expected.kind == FileSnapshot::Kind::bytes && expected.bytes.matches(utf8, size))
            return juce::Result::ok(); // the file holds these values already
        const auto written = replaceFileIfUnchanged(file_, utf8, size, expected, beforeReplace);
        if (written.result.failed() || !written.changedUnder)
            return written.result;
        TRACE(kTraceWord,
              "CheckedPropertiesFile::save - %s was written by another program meanwhile; merging",
              file_.getFullPathName().toRawUTF8());
        if (written.placed)
        {
            // This program's file displaced another's: the other's changes go into it. What
            // holds no settings (a file written over by hand) has none to take in.
            bool usable = false;
            const auto theirs = valuesOf(written.found, &usable);
            if (!usable)
                return juce::Result::ok();
            FileSnapshot ours;
            ours.kind = FileSnapshot::Kind::bytes;
            ours.bytes.append(utf8, size);
            text = renderXml(mergeSettings(valuesOf(ours), valuesOf(expected), theirs, lists));
            expected = std::move(ours);
        }
        else
        {
            expected = written.found;
            text = renderXml(mergeSettings(valuesOf(expected), before, now, lists));
        }
    }
    return juce::Result::fail("Couldn't write " + file_.getFullPathName() +
                              ": other programs kept writing it at the same time");
}

bool CheckedPropertiesFile::saveIfNeeded()
{
    return !needsToBeSaved() || save();
}

juce::Result CheckedPropertiesFile::getLastSaveResult() const
{
    const juce::ScopedLock lock(getLock());
    return lastSave_;
}

void CheckedPropertiesFile::propertyChanged()
{
    ++changes_; // under the lock of the change
    sendChangeMessage();
    setNeedsToBeSaved(true);
    if (options_.millisecondsBeforeSaving > 0)
        saveTimer_.startTimer(options_.millisecondsBeforeSaving);
    else if (options_.millisecondsBeforeSaving == 0)
        saveIfNeeded();
}
} // namespace qvr
