#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

// The bridge's application settings as the model reads and writes them. The application
// provides them (a properties file in the user's preferences); the model never reaches the
// application object. Message thread only.
class BridgeSettings
{
public:
    virtual ~BridgeSettings() = default;

    // Each value is read at the moment of use, so a change takes effect with the next read.
    virtual int getIntValue(const juce::String& key, int defaultValue) const = 0;
    virtual bool getBoolValue(const juce::String& key, bool defaultValue) const = 0;
    virtual double getDoubleValue(const juce::String& key, double defaultValue) const = 0;
    virtual juce::String getValue(const juce::String& key, const juce::String& defaultValue) const = 0;
    // A value stored as XML (for example "DeviceIDs"); null when absent or not XML.
    virtual std::unique_ptr<juce::XmlElement> getXmlValue(const juce::String& key) const = 0;
    virtual bool containsKey(const juce::String& key) const = 0;
    // Storing a value equal to the stored one changes nothing and sends no change message.
    virtual void setValue(const juce::String& key, const juce::var& value) = 0;
    virtual void setValue(const juce::String& key, const juce::XmlElement* xml) = 0;

    // Sends a change message on the message thread after any setting changed.
    virtual juce::ChangeBroadcaster& getChangeBroadcaster() = 0;

    // The file the settings are kept in (locks that guard them live beside it); none when
    // they are kept in no file.
    virtual juce::File getLocation() const { return {}; }
};

// The keys the model reads, with their defaults.
namespace BridgeSettingKeys
{
// The meter type the bridge asks the plug-in systems to measure (one meter-type bit).
inline constexpr const char sBallisticsType[] = "BallisticsType";
inline constexpr int kBallisticsTypeDefault = 2;
// Hold modes of the peak marker and the clip lamp (see HoldTimes).
inline constexpr const char sPeakHold[] = "PeakHold";
inline constexpr const char sClipIndicator[] = "ClipIndicator";
inline constexpr int kHoldModeDefault = 2;
// Gap between strips: 1 narrow, 2 standard, 3 wide (see MeterSpacing.h).
inline constexpr const char sSpacingBetweenMeters[] = "SpacingBetweenMeters";
inline constexpr int kSpacingBetweenMetersDefault = 2;
// Peak level in dB above which the pop-over names a plug-in; every reader passes this default.
inline constexpr const char sDisplayPopOverPeakLevel[] = "DisplayPopOverPeakLevel";
inline constexpr double kDisplayPopOverPeakLevelDefault = -6.0;
// Full path of the audio-device settings file used last; empty names none.
inline constexpr const char sLastAudioDeviceSettings[] = "LastAudioDeviceSettings";
// The recent documents, full paths joined by "\n", newest first, at most this many.
inline constexpr const char sRecentFiles[] = "recentFiles";
inline constexpr int kMaxRecentFiles = 10;
// The meter views' layout and pop-over.
// One system per row in the system view, instead of all side by side.
inline constexpr const char sDevicePerRow[] = "DevicePerRow";
inline constexpr bool kDevicePerRowDefault = false;
inline constexpr const char sDisplayPopOver[] = "DisplayPopOver";
inline constexpr bool kDisplayPopOverDefault = false;
// The widest a channel bar gets, in pixels.
inline constexpr const char sMaxMeterBarWidth[] = "MaxMeterBarWidth";
inline constexpr int kMaxMeterBarWidthDefault = 2000;
// The default scale set (MarkIncrements) the views give their scaler.
inline constexpr const char sMarkIncrements[] = "MarkIncrements";
inline constexpr int kMarkIncrementsDefault = 3;
// Universe view: the most rows the strips flow into, or a fixed count of strips per row
// (0 or less: none).
inline constexpr const char sRowsToDisplay[] = "RowsToDisplay";
inline constexpr int kRowsToDisplayDefault = 1;
inline constexpr const char sMetersPerRowUniverseView[] = "MetersPerRowUniverseView";
inline constexpr int kMetersPerRowUniverseViewDefault = 0;
} // namespace BridgeSettingKeys
