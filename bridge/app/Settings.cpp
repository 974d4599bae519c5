/*
 * Opens the settings file, reads and writes values through a typed accessor laid over it, and
 * keeps the recent-document list inside an ordinary setting. Construction opens the file, sets the
 * merge rules for list values, creates the accessor and then prunes the recent list through it.
 * The getters and setters at the end just pass on to the accessor. Since the accessor is built on
 * the file object, the file is created first and released last.
 */
#include "bridge/app/Settings.h"

#include "bridge/audiodevice/RememberedSystems.h"
#include "foundation/Trace.h"
#include "foundation/UserFolders.h"

namespace
{
constexpr auto kBasic = kPriority_Medium | kCategory_Basic;
}

juce::PropertiesFile::Options Settings::fileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = kApplicationName;
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Preferences";
    options.folderName = {};
    options.commonToAllUsers = false;
    // Key names must match in case exactly, so "meterColors" and "MeterColors" would be two
    // separate settings.
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File Settings::defaultFile()
{
    return qvr::propertiesFileFor(fileOptions());
}

qvr::ListValueForms Settings::listValueForms()
{
    // Two bridges of one user each keep the documents they opened and the systems they added.
    qvr::ListValueForm recent;
    // One path per line, matching the "\n" joined text that updateRecentFiles() stores; a change
    // of format there must be made here too.
    recent.items = qvr::ListValueForm::Items::lines;
    recent.newestFirst = true;
    recent.maxItems = BridgeSettingKeys::kMaxRecentFiles;
    qvr::ListValueForm systems;
    // Here the value is an XML element whose children are the items, told apart by the device ID
    // attribute rather than by their position.
    systems.items = qvr::ListValueForm::Items::xmlChildren;
    systems.idAttribute = RememberedSystems::DEVICE_ID_ATTRIBUTE_NAME;
    return {{BridgeSettingKeys::sRecentFiles, recent}, {RememberedSystems::DEVICE_IDS_TAG_NAME, systems}};
}

Settings::Settings() : Settings(defaultFile()) {}

Settings::Settings(const juce::File& file)
{
    properties_ = std::make_unique<qvr::CheckedPropertiesFile>(file, fileOptions());
    // The merge rules are set before the first value is written, which already happens at the end
    // of this constructor.
    properties_->setListValueForms(listValueForms());
    // A file that cannot be read does not stop construction: the problem is traced and stays
    // available through getReadProblem().
    if (!properties_->isValidFile())
        TRACE(kBasic, "Settings::Settings - settings file %s: %s", file.getFullPathName().toRawUTF8(),
              properties_->getReadProblem().toRawUTF8());
    access_ = std::make_unique<PropertiesFileSettings>(*properties_);

    // Keep the first entries that still exist; the pruned list is stored at once.
    auto recent = getRecentFiles();
    // The absolute-path test comes first because juce::File expects an absolute path and asserts
    // on others in debug builds. Order is kept, so with entries A, B, C and B deleted from disk
    // the stored list becomes A, C.
    juce::StringArray kept;
    for (const auto& path : recent)
        if (juce::File::isAbsolutePath(path) && juce::File(path).exists())
            kept.add(path);
    updateRecentFiles(kept);
}

Settings::~Settings()
{
    // The recent list is always stored; the file is written now when anything changed. A
    // failure now is traced only: no window can tell of it any more.
    properties_->onSaveFailed = nullptr;
    properties_->saveIfNeeded();
    // The accessor refers to the properties object, so it must be released first.
    access_.reset();
    properties_.reset();
}

void Settings::setSaveFailureHandler(std::function<void(const juce::Result&)> handler)
{
    // Replaces the previous handler; an empty function switches the notice off.
    properties_->onSaveFailed = std::move(handler);
}

juce::StringArray Settings::getRecentFiles() const
{
    juce::StringArray recent;
    // A missing setting gives an empty list. Blank lines are dropped before the count is cut, so
    // they take no place from real paths, and the cut removes from the end, where the oldest
    // entries are.
    recent.addLines(getValue(BridgeSettingKeys::sRecentFiles, {}));
    recent.removeEmptyStrings();
    while (recent.size() > BridgeSettingKeys::kMaxRecentFiles)
        recent.remove(recent.size() - 1);
    return recent;
}

void Settings::updateRecentFiles(const juce::StringArray& recentFiles)
{
    // The cut is made on a copy, so the caller's list keeps its full length.
    juce::StringArray list(recentFiles);
    while (list.size() > BridgeSettingKeys::kMaxRecentFiles)
        list.remove(list.size() - 1);
    setValue(BridgeSettingKeys::sRecentFiles, list.joinIntoString("\n"));
}

juce::String Settings::getDefaultMeterName() const
{
    return getValue(kDefaultMeterName, kDefaultMeterNameDefault);
}

int Settings::getIntValue(const juce::String& key, int defaultValue) const
{
    return access_->getIntValue(key, defaultValue);
}
bool Settings::getBoolValue(const juce::String& key, bool defaultValue) const
{
    return access_->getBoolValue(key, defaultValue);
}
double Settings::getDoubleValue(const juce::String& key, double defaultValue) const
{
    return access_->getDoubleValue(key, defaultValue);
}
juce::String Settings::getValue(const juce::String& key, const juce::String& defaultValue) const
{
    return access_->getValue(key, defaultValue);
}
std::unique_ptr<juce::XmlElement> Settings::getXmlValue(const juce::String& key) const
{
    return access_->getXmlValue(key);
}
bool Settings::containsKey(const juce::String& key) const
{
    return access_->containsKey(key);
}
void Settings::setValue(const juce::String& key, const juce::var& value)
{
    access_->setValue(key, value);
}
void Settings::setValue(const juce::String& key, const juce::XmlElement* xml)
{
    // The XML overload serves structured values, which getXmlValue() reads back.
    access_->setValue(key, xml);
}
juce::ChangeBroadcaster& Settings::getChangeBroadcaster()
{
    // Listeners should register here to hear of changes, whichever setter made them.
    return access_->getChangeBroadcaster();
}
