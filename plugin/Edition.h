#pragma once

// The edition of the plug-in this build makes. The plug-in target's identity in
// plugin/CMakeLists.txt (name, codes, version) is the same edition.
namespace edition
{
inline constexpr const char* sDisplayName = "Sprig Meter";
inline constexpr const char* sMakerName = "Corvane Audio";
inline constexpr unsigned int kDeviceTypeCode = 4;
inline constexpr const char* sVersionString = "3.0.5.0";
inline constexpr unsigned int kPackageVersion = 0x03000500;
// Base names of the per-user settings file: one for the AAX wrapper, one for the others.
inline constexpr const char* sSettingsNameAAX = "Sprig-Meter-AAX";
inline constexpr const char* sSettingsNameOther = "Tessel-Meter";
inline constexpr const char* sTraceBaseName = "SprigMeter-AAX";
} // namespace edition
