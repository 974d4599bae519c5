#pragma once

#include <cstdint>
#include <memory>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "foundation/CheckedPropertiesFile.h"

// Hold modes of the PeakHold and ClipIndicator settings (see PluginProcessor's hold table).
enum MeterHold : int
{
    kMeterHold_Infinite = 1,
    kMeterHold_3Seconds = 2,
    kMeterHold_None = 3,
    kMeterHold_UntilTransportStart = 4,
    kMeterHold_1Second = 5,
    kMeterHold_HalfSecond = 6,
};

// The settings of the whole plug-in system (the host process): address, identity, name,
// meter gradients and the display and metering defaults. One per-user properties file;
// every change is written at once and then broadcast to the instances and editors. The file
// is read and written only through the checked reader and writer: a file that cannot be used
// is kept beside it as "<name>.unreadable" and traced, and the defaults apply; a failed write
// keeps the old file and is traced. Neither ever stops or crashes the host.
class DeviceSettings : public juce::ChangeBroadcaster
{
public:
    static constexpr const char* sIPAddressKey = "IPAddress";
    static constexpr const char* sDeviceIDKey = "DeviceID";
    static constexpr const char* sDeviceNameKey = "DeviceName";
    static constexpr const char* sMeterColorsKey = "MeterColors";
    static constexpr const char* sPeakHoldKey = "PeakHold";
    static constexpr const char* sClipIndicatorKey = "ClipIndicator";
    static constexpr const char* sBallisticsTypeKey = "BallisticsType";
    static constexpr const char* sMarkIncrementsKey = "MarkIncrements";
    static constexpr const char* sUseSegmentedMetersKey = "UseSegmentedMeters";
    static constexpr const char* sShowSignalPresentKey = "ShowSignalPresentIndicator";
    static constexpr const char* sShowChannelLabelsKey = "ShowChannelLabels";
    static constexpr const char* sChannelLabelOnBottomKey = "ChannelLabelOnBottom";
    static constexpr const char* sShowMeterLabelKey = "ShowMeterLabel";
    static constexpr const char* sShowMeterLabelOnBottomKey = "ShowMeterLabelOnBottom";
    static constexpr const char* sShowMeterValueDisplayKey = "ShowMeterValueDisplay";
    static constexpr const char* sMeterValueDisplaysOnBottomKey = "MeterValueDisplaysOnBottom";
    static constexpr const char* sRefreshRateKey = "RefreshRate";
    static constexpr const char* sSegmentSizeKey = "SegmentSize";
    static constexpr const char* sFollowProToolsTrackColorKey = "FollowProToolsTrackColor";
    static constexpr const char* sPreferencesTabIndexKey = "PreferencesTabIndex";

    static constexpr int kDefaultPeakHold = 1;
    static constexpr int kDefaultClipIndicator = 1;
    static constexpr int kDefaultBallisticsType = 2;
    static constexpr int kDefaultMarkIncrements = 3;
    static constexpr int kDefaultRefreshRate = 2;
    static constexpr int kDefaultSegmentSize = 1;

    // Opens the settings file of the wrapper the plug-in runs in and loads the meter
    // gradients kept in it, or stores the built-in ones when it has none.
    DeviceSettings();
    ~DeviceSettings() override;

    // File options: "Sprig-Meter-AAX" in the AAX wrapper, "Tessel-Meter" in any other;
    // suffix "settings"; saved at once on every change.
    static juce::PropertiesFile::Options makeOptions();

    // The user settings file; readers use it directly with the defaults above.
    qvr::CheckedPropertiesFile& getUserSettings() const;

    void setIPAddress(const juce::String& address);
    void setPeakHold(MeterHold mode);
    void setClipIndicatorHold(MeterHold mode);
    void setBallisticsType(uint64_t meterType);
    void setUseSegmentedMeters(bool on);
    void setShowSignalPresent(bool on);
    void setShowChannelLabel(bool on);
    void setChannelLabelOnBottom(bool on);
    void setShowMeterLabel(bool on);
    void setMeterLabelDisplaysOnBottom(bool on);
    void setShowMeterValueDisplay(bool on);
    void setMeterValueDisplaysOnBottom(bool on);
    void setMarkIncrements(int markIncrements);

    int getPeakHold() const;
    int getClipIndicator() const;
    int getBallisticsType() const;

    // Stores a value and writes the file before returning; a failed write is traced.
    // Does not broadcast: the setters above do, after storing.
    void storeValue(const juce::String& key, const juce::var& value);

private:
    void storeAndBroadcast(const char* key, const juce::var& value);
    void traceIfUnsaved(const char* operation);

    std::unique_ptr<qvr::CheckedPropertiesFile> properties_;
};
