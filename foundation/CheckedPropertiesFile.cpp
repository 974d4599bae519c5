#include "foundation/CheckedPropertiesFile.h"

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
constexpr int kProgramsLockMilliseconds = 2000;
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
    juce::StringPairArray values(options_.ignoreCaseOfKeyNames);
    unusable = juce::Result::ok();
    leftOut.clear();
    if (!file_.exists() && !file_.isSymbolicLink())
        return values;
    std::unique_ptr<juce::XmlElement> root;
    unusable = readXmlFile(file_, root);
    if (unusable.wasOk() && !root->hasTagName(kFileTag))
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
        readProblem_ =
            unusable.getErrorMessage() + ". " +
            (kept != juce::File() ? "It was kept as " + kept.getFullPathName() + "; " : juce::String()) +
            "the settings start from their defaults.";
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

juce::StringPairArray CheckedPropertiesFile::merged(juce::StringPairArray onDisk,
                                                    const juce::StringPairArray& before,
                                                    const juce::StringPairArray& now)
{
    for (int i = 0; i < before.size(); ++i)
        if (!now.containsKey(before.getAllKeys()[i]))
            onDisk.remove(juce::StringRef(before.getAllKeys()[i]));
    for (int i = 0; i < now.size(); ++i)
    {
        const auto& key = now.getAllKeys()[i];
        const auto& value = now.getAllValues()[i];
        if (!before.containsKey(key) || before[key] != value)
            onDisk.set(key, value);
    }
    return onDisk;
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
    int changes = 0;
    {
        const juce::ScopedLock lock(getLock());
        now = getAllProperties();
        before = saved_;
        changes = changes_;
    }

    auto result = juce::Result::ok();
    if (!file_.getParentDirectory().createDirectory())
        result =
            juce::Result::fail("Couldn't create the folder " + file_.getParentDirectory().getFullPathName());
    if (result.wasOk())
    {
        // Another program's save between this one's read and write would be lost; one that
        // does not let go in time is not waited for.
        juce::InterProcessLock programs("TesselSettings-" +
                                        juce::String::toHexString(file_.getFullPathName().hashCode64()));
        const bool locked = programs.enter(kProgramsLockMilliseconds);
        if (!locked)
            TRACE(kTraceWord,
                  "CheckedPropertiesFile::save - %s is being saved by another program; saved anyway",
                  file_.getFullPathName().toRawUTF8());
        auto unusable = juce::Result::ok();
        juce::StringArray leftOut;
        const auto onDisk = readValues(unusable, leftOut);
        removeInterruptedSaves(file_, true);
        result = replaceFileWithText(file_, renderXml(merged(onDisk, before, now)));
        if (locked)
            programs.exit();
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
