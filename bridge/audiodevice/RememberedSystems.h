#pragma once

#include <string>
#include <utility>
#include <vector>

#include "foundation/UUID.h"

class BridgeSettings;

// The remembered systems, the setting "DeviceIDs": a "DeviceIDs" element with one "Device"
// child (attributes "id", 32 upper-case hex digits, and "name") per system, in the order
// they were added. Each id is listed once, so a system that is forgotten stays forgotten
// at the next start. Message thread only.
namespace RememberedSystems
{
inline constexpr const char DEVICE_IDS_TAG_NAME[] = "DeviceIDs";
inline constexpr const char DEVICE_TAG_NAME[] = "Device";
inline constexpr const char DEVICE_ID_ATTRIBUTE_NAME[] = "id";
inline constexpr const char DEVICE_NAME_ATTRIBUTE_NAME[] = "name";

// Appends the system unless its id is listed already, in which case its name is brought up
// to date (a value that is no XML element is replaced by a new list).
void remember(BridgeSettings& settings, const DeviceID& id, const std::string& name);
// Removes every entry of the id; a value that is no XML element is left as it is.
void forget(BridgeSettings& settings, const DeviceID& id);
// The listed systems in order, every child taken whatever its tag; ids that do not parse
// read as null.
std::vector<std::pair<DeviceID, std::string>> read(const BridgeSettings& settings);
} // namespace RememberedSystems
