/*
 * Translates the text values of an advertised system into codes and flags, and codes back into
 * names. The functions keep no state, and unrecognised input yields unknown, empty or false, not
 * an error.
 */
#include "foundation/DeviceData.h"

#include <cctype>

int32_t DeviceData::deviceTypeFromName(const std::string& name)
{
    if (name == QVRConstants::sDeviceType_TesselMeter)
        return kDeviceType_TesselMeter;
    if (name == QVRConstants::sDeviceType_TesselMeterPro)
        return kDeviceType_TesselMeterPro;
    if (name == QVRConstants::sDeviceType_SprigMeter)
        return kDeviceType_SprigMeter;
    return kDeviceType_Unknown;
}

std::string DeviceData::nameFromDeviceType(int32_t deviceType)
{
    switch (deviceType)
    {
    case kDeviceType_TesselMeter:
        return QVRConstants::sDeviceType_TesselMeter;
    case kDeviceType_TesselMeterPro:
        return QVRConstants::sDeviceType_TesselMeterPro;
    case kDeviceType_SprigMeter:
        return QVRConstants::sDeviceType_SprigMeter;
    // kDeviceType_AudioInterface ends up here too, as it has no edition name.
    default:
        return {};
    }
}

bool DeviceData::availabilityFromText(const std::string& text)
{
    std::string upper = text;
    // toupper is undefined for negative values other than EOF, so bytes above 127 must pass
    // through unsigned char.
    for (auto& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper == "TRUE";
}

bool DeviceData::isDeviceIdText(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}
