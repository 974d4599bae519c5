#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

// Service types and TXT record keys of an advertised system, and the edition names that "DeviceType" carries.
// Keys and names are exact and case-sensitive.
namespace QVRConstants
{
inline constexpr const char sDeviceNameKey[] = "DeviceName";
inline constexpr const char sDeviceIDKey[] = "DeviceID";
inline constexpr const char sAvailability[] = "Availability";
inline constexpr const char sDeviceType[] = "DeviceType";

inline constexpr const char sDeviceType_TesselMeter[] = "Tessel Meter";
inline constexpr const char sDeviceType_TesselMeterPro[] = "Tessel Meter Pro";
inline constexpr const char sDeviceType_SprigMeter[] = "Sprig Meter";

// The DNS-SD service types: plug-in systems (browsed by bridges) and the helper (browsed by
// the plug-in's helper client).
inline constexpr const char sPluginServiceType[] = "_TesselMeter._tcp";
inline constexpr const char sHelperServiceType[] = "_TesselMeterHelper._tcp";
} // namespace QVRConstants

// The numeric device-type codes: the plug-in editions (the names above, carried by the
// discovered-systems table and UpdateDeviceInfo) and the bridge's own local audio
// interface, which is a system of a configuration but is never advertised.
struct DeviceData
{
    enum DeviceType : int32_t
    {
        kDeviceType_Unknown = 0,
        kDeviceType_TesselMeter = 1,
        kDeviceType_AudioInterface = 2,
        kDeviceType_TesselMeterPro = 3,
        kDeviceType_SprigMeter = 4,
    };

    // The code of an edition name, compared whole and case-sensitively; 0 for any other name.
    static int32_t deviceTypeFromName(const std::string& name);
    // The edition name of a code; empty for an unknown code.
    static std::string nameFromDeviceType(int32_t deviceType);
    // "Availability": any letter case of "true" is true, anything else false.
    static bool availabilityFromText(const std::string& text);
    // A "DeviceID" value that names a system: exactly 32 hexadecimal digits, either case.
    static bool isDeviceIdText(const std::string& text);
};

// One discovered system of the table.
struct BonjourDeviceData
{
    using Endpoint = std::pair<std::string, uint16_t>; // address text, port

    std::string name;
    int32_t deviceType = DeviceData::kDeviceType_Unknown;
    bool available = false;
    std::set<Endpoint> endpoints; // by address text, then port

    bool operator==(const BonjourDeviceData& other) const
    {
        return name == other.name && deviceType == other.deviceType && available == other.available &&
               endpoints == other.endpoints;
    }
    bool operator!=(const BonjourDeviceData& other) const { return !(*this == other); }
};
