#pragma once

// The keys of the application settings the client manager reads.
namespace BridgeClientSettingKeys
{
inline constexpr const char sIPAddress[] = "IPAddress";
inline constexpr const char sDeviceID[] = "DeviceID";
inline constexpr const char sFollowPluginColors[] = "FollowPluginColors";
inline constexpr const char sFollowPluginOrder[] = "FollowPluginOrder";
// Where each system last answered the bridge (see SystemEndpointsFile).
inline constexpr const char sSystemEndpoints[] = "SystemEndpoints";
} // namespace BridgeClientSettingKeys
