/*
 * Holds pairs of compile-time constants, a settings key and the value a reader falls back on when
 * nothing is stored under it. Being `inline constexpr`, each is one object shared by all the
 * sources that include the header. The key text is what identifies a stored value, so rewording it
 * orphans values saved under the old text, while changing a default affects just readers that find
 * none.
 */
#pragma once

// The keys of the application settings that the strips read, each with the one default every
// reader passes.
namespace ViewSettingKeys
{
inline constexpr const char sShowMeterLabel[] = "ShowMeterLabel";
inline constexpr bool kShowMeterLabelDefault = true;
inline constexpr const char sShowMeterLabelOnBottom[] = "ShowMeterLabelOnBottom";
inline constexpr bool kShowMeterLabelOnBottomDefault = false;
inline constexpr const char sShowChannelLabels[] = "ShowChannelLabels";
inline constexpr bool kShowChannelLabelsDefault = true;
inline constexpr const char sChannelLabelOnBottom[] = "ChannelLabelOnBottom";
inline constexpr bool kChannelLabelOnBottomDefault = true;
inline constexpr const char sShowMeterValueDisplay[] = "ShowMeterValueDisplay";
inline constexpr bool kShowMeterValueDisplayDefault = true;
inline constexpr const char sMeterValueDisplaysOnBottom[] = "MeterValueDisplaysOnBottom";
inline constexpr bool kMeterValueDisplaysOnBottomDefault = false;
inline constexpr const char sUseSegmentedMeters[] = "UseSegmentedMeters";
inline constexpr bool kUseSegmentedMetersDefault = false;
inline constexpr const char sSegmentSize[] = "SegmentSize";
inline constexpr int kSegmentSizeDefault = 1;
inline constexpr const char sShowSignalPresentIndicator[] = "ShowSignalPresentIndicator";
inline constexpr bool kShowSignalPresentIndicatorDefault = true;
// 1 low, 2 standard, 3 high (see MeterWithLabel::refreshRateHzFor).
inline constexpr const char sRefreshRate[] = "RefreshRate";
// The middle of the three rates, standard.
inline constexpr int kRefreshRateDefault = 2;
// The session benchmark sets this to true before it builds the universe view, but picks the view
// class itself.
inline constexpr const char sUseUniversalMeterComponent[] = "UseUniversalMeterComponent";
inline constexpr bool kUseUniversalMeterComponentDefault = false;
} // namespace ViewSettingKeys
