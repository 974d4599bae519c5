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

void CheckedPropertiesFile::load()
{
    readProblem_.clear();
    if (!file_.exists() && !file_.isSymbolicLink())
        return;
    std::unique_ptr<juce::XmlElement> root;
    auto read = readXmlFile(file_, root);
    if (read.wasOk() && !root->hasTagName(kFileTag))
        read = juce::Result::fail("The file " + file_.getFullPathName() + " is not a settings file");
    if (read.failed())
    {
        const auto kept = setAsideUnreadable(file_);
        readProblem_ =
            read.getErrorMessage() + ". " +
            (kept != juce::File() ? "It was kept as " + kept.getFullPathName() + "; " : juce::String()) +
            "the settings start from their defaults.";
        TRACE(kTraceWord, "CheckedPropertiesFile - %s", readProblem_.toRawUTF8());
        return;
    }

    juce::StringArray leftOut;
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
        getAllProperties().set(name, value);
    }
    if (!leftOut.isEmpty())
    {
        readProblem_ = "The file " + file_.getFullPathName() + " holds values nested too deeply (" +
                       leftOut.joinIntoString(", ") + "); they were left out.";
        TRACE(kTraceWord, "CheckedPropertiesFile - %s", readProblem_.toRawUTF8());
    }
}

bool CheckedPropertiesFile::reload()
{
    const juce::ScopedLock lock(getLock());
    getAllProperties().clear();
    load();
    return isValidFile();
}

juce::String CheckedPropertiesFile::renderXml()
{
    juce::XmlElement document(kFileTag);
    auto& properties = getAllProperties();
    for (int i = 0; i < properties.size(); ++i)
    {
        auto* element = document.createNewChildElement(kValueTag);
        element->setAttribute(kNameAttribute, properties.getAllKeys()[i]);
        // A value that is XML is stored as such, as the library stores it.
        if (auto child = parseXmlText(properties.getAllValues()[i]))
            element->addChildElement(child.release());
        else
            element->setAttribute(kValueAttribute, properties.getAllValues()[i]);
    }
    return document.toString();
}

bool CheckedPropertiesFile::save()
{
    saveTimer_.stopTimer();
    if (options_.doNotSave || file_ == juce::File())
        return false;
    // The values are copied under the lock; the file is written without it, so that a reader
    // on another thread never waits for the disk.
    juce::String text;
    int changes = 0;
    {
        const juce::ScopedLock lock(getLock());
        text = renderXml();
        changes = changes_;
    }

    auto result = juce::Result::ok();
    if (!file_.getParentDirectory().createDirectory())
        result =
            juce::Result::fail("Couldn't create the folder " + file_.getParentDirectory().getFullPathName());
    if (result.wasOk())
    {
        removeInterruptedSaves(file_, true);
        result = replaceFileWithText(file_, text);
    }

    const juce::ScopedLock lock(getLock());
    const bool reported = lastSave_.failed();
    lastSave_ = result;
    if (result.wasOk())
    {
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
