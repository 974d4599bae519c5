/*
 * Stores user settings in a properties file and tells listeners when one changes. Setters pass
 * through storeAndBroadcast, which writes the value, traces a failed write and then sends a change
 * message. Getters read the same file object and fall back to a default.
 */
#include "plugin/DeviceSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "display/QVRColours.h"
#include "foundation/Trace.h"
#include "foundation/UserFolders.h"
#include "plugin/Edition.h"

DeviceSettings::DeviceSettings()
    : properties_(
          std::make_unique<qvr::CheckedPropertiesFile>(qvr::propertiesFileFor(makeOptions()), makeOptions()))
{

    // Loads the gradients kept in the file, or writes all built-in ones there at once.
    QVRColours::initMeterColors();
    // Runs after the built-in colours are set up and may write to the file, hence the check for a
    // failed save that follows.
    QVRColours::addGradientsFromSettings(getUserSettings(), sMeterColorsKey);
    traceIfUnsaved("DeviceSettings::DeviceSettings");
}

DeviceSettings::~DeviceSettings() = default;

juce::PropertiesFile::Options DeviceSettings::makeOptions()
{
    juce::PropertiesFile::Options options;
    // The AAX build gets a settings name of its own, so the wrapper type decides which file is
    // opened.
    const bool inAax = juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_AAX;
    options.applicationName = inAax ? edition::sSettingsNameAAX : edition::sSettingsNameOther;
    options.filenameSuffix = "settings";
    options.folderName = "";
    options.osxLibrarySubFolder = "Preferences";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // Zero makes each change save at once; a positive delay would start a timer and a negative one
    // would leave saving to explicit calls. storeValue relies on this to notice failed writes.
    options.millisecondsBeforeSaving = 0;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

qvr::CheckedPropertiesFile& DeviceSettings::getUserSettings() const
{
    return *properties_;
}

// Sends no change message; callers that need listeners told use storeAndBroadcast.
void DeviceSettings::storeValue(const juce::String& key, const juce::var& value)
{
    // With no save delay the file writes itself inside setValue; it stays marked unsaved
    // only when that write failed.
    getUserSettings().setValue(key, value);
    traceIfUnsaved("DeviceSettings::storeValue");
}

// The value is stored before the message goes out, so a listener that reads back sees the new one.
// The message is asynchronous and names no key: several quick changes may arrive as one callback,
// and listeners must re-read what they use.
void DeviceSettings::storeAndBroadcast(const char* key, const juce::var& value)
{
    storeValue(key, value);
    sendChangeMessage();
}

void DeviceSettings::traceIfUnsaved(const char* operation)
{
    auto& file = getUserSettings();
    // A file still marked unsaved gets one more attempt here, and only if that fails too is the
    // error traced. The value stays in memory either way, so getters return it for this session.
    if (file.needsToBeSaved() && !file.saveIfNeeded())
        TRACE(kPriority_High | kCategory_Basic, "%s - failed to write settings file %s - %s", operation,
              file.getFile().getFullPathName().toRawUTF8(),
              file.getLastSaveResult().getErrorMessage().toRawUTF8());
}

void DeviceSettings::setIPAddress(const juce::String& address)
{
    storeAndBroadcast(sIPAddressKey, address);
}

void DeviceSettings::setPeakHold(MeterHold mode)
{
    // The enum is kept as its integer value, so renumbering MeterHold would change the meaning of
    // files already saved.
    storeAndBroadcast(sPeakHoldKey, static_cast<int>(mode));
}

void DeviceSettings::setClipIndicatorHold(MeterHold mode)
{
    storeAndBroadcast(sClipIndicatorKey, static_cast<int>(mode));
}

void DeviceSettings::setBallisticsType(uint64_t meterType)
{
    storeAndBroadcast(sBallisticsTypeKey, static_cast<int>(meterType));
}

void DeviceSettings::setUseSegmentedMeters(bool on)
{
    storeAndBroadcast(sUseSegmentedMetersKey, on);
}

void DeviceSettings::setShowSignalPresent(bool on)
{
    storeAndBroadcast(sShowSignalPresentKey, on);
}

void DeviceSettings::setShowChannelLabel(bool on)
{
    storeAndBroadcast(sShowChannelLabelsKey, on);
}

void DeviceSettings::setChannelLabelOnBottom(bool on)
{
    storeAndBroadcast(sChannelLabelOnBottomKey, on);
}

void DeviceSettings::setShowMeterLabel(bool on)
{
    storeAndBroadcast(sShowMeterLabelKey, on);
}

void DeviceSettings::setMeterLabelDisplaysOnBottom(bool on)
{
    storeAndBroadcast(sShowMeterLabelOnBottomKey, on);
}

void DeviceSettings::setShowMeterValueDisplay(bool on)
{
    storeAndBroadcast(sShowMeterValueDisplayKey, on);
}

void DeviceSettings::setMeterValueDisplaysOnBottom(bool on)
{
    storeAndBroadcast(sMeterValueDisplaysOnBottomKey, on);
}

void DeviceSettings::setMarkIncrements(int markIncrements)
{
    storeAndBroadcast(sMarkIncrementsKey, markIncrements);
}

// Returns the stored integer as it is, without checking that it matches a MeterHold value; the
// default applies only while the key is absent.
int DeviceSettings::getPeakHold() const
{
    return getUserSettings().getIntValue(sPeakHoldKey, kDefaultPeakHold);
}

int DeviceSettings::getClipIndicator() const
{
    return getUserSettings().getIntValue(sClipIndicatorKey, kDefaultClipIndicator);
}

int DeviceSettings::getBallisticsType() const
{
    return getUserSettings().getIntValue(sBallisticsTypeKey, kDefaultBallisticsType);
}
