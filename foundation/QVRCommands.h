#pragma once

#include <cstdint>

#include "foundation/Command.h"
#include "foundation/UpdateMeterData.h"

// The commands of the bridge/plug-in protocol. Senders set the public body fields directly;
// receivers take the class by a checked cast after looking at commandType_.
// Fields of a class follow the order of its body on the wire.

// id 2, both directions: who the sender is.
class UpdateDeviceInfo : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 2;
    UpdateDeviceInfo() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    DeviceID deviceID_;
    ShortString name_;
    uint32_t deviceType_ = 1;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.deviceID_);
        cursor.field(self.name_);
        cursor.field(self.deviceType_);
    }
};

// id 3: has no sender; the bridge ignores it.
class GetDocumentInfo : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 3;
    GetDocumentInfo() : QVRCommand(kCommandType) {}
};

// id 6, plug-in system to bridge: the complete instance list of deviceID_.
class UpdatePlugins : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 6;
    static constexpr uint16_t kVersion = 1;
    static constexpr unsigned kMaxPlugins = 256;

    struct PluginEntry
    {
        PluginID pluginID_;
        ShortString name_;
        uint8_t channelFormat_ = 0; // AudioChannelSetFormat code
        uint8_t numChannels_ = 0;
    };

    UpdatePlugins() : QVRCommand(kCommandType, kVersion) {}
    COMMAND_BODY_IO

    DeviceID deviceID_;
    uint32_t numPlugins_ = 0;
    PluginEntry plugins_[kMaxPlugins];
    // Present on the wire only when version_ is not 0.
    uint8_t trailingByte_ = 0;
};

// Zoom state of one instance: 0 off, 1 on.
class RequestZoomMeter : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 8;
    RequestZoomMeter() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    PluginID pluginID_;
    uint8_t zoom_ = 0;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.pluginID_);
        cursor.field(self.zoom_);
    }
};

class UpdateZoomMeter : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 9;
    UpdateZoomMeter() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    PluginID pluginID_;
    uint8_t zoom_ = 0;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.pluginID_);
        cursor.field(self.zoom_);
    }
};

// Clears the clip indicators of pluginID_; the null id means every instance.
class ClearMeterClipIndicator : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 10;
    ClearMeterClipIndicator() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    PluginID pluginID_;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.pluginID_);
    }
};

// id 11, plug-in system to bridge: the meter gradient of one instance, one pair per stop.
class UpdatePluginColor : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 11;
    static constexpr unsigned kMaxColors = 64;

    struct ColorPoint
    {
        float position_ = 0.0f; // the stop's level in dB
        uint32_t color_ = 0;    // ARGB
    };

    UpdatePluginColor() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    PluginID pluginID_;
    uint32_t numColors_ = 1;
    ColorPoint colors_[kMaxColors];
};

class GetPluginColor : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 12;
    GetPluginColor() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    PluginID pluginID_;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.pluginID_);
    }
};

class GetAllPluginColors : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 13;
    GetAllPluginColors() : QVRCommand(kCommandType) {}
};

// A probe: the sender's probe number and its wall-clock time in milliseconds.
class SystemLatencyCheck : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 14;
    SystemLatencyCheck() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    uint32_t counter_ = 0;
    uint64_t timeMs_ = 0;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.counter_);
        cursor.field(self.timeMs_);
    }
};

// Returns a probe's two values unchanged.
class SystemLatencyCheckResponse : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 15;
    SystemLatencyCheckResponse() : QVRCommand(kCommandType) {}
    explicit SystemLatencyCheckResponse(const SystemLatencyCheck& probe)
        : QVRCommand(kCommandType), counter_(probe.counter_), timeMs_(probe.timeMs_)
    {
    }
    COMMAND_BODY_IO

    uint32_t counter_ = 0;
    uint64_t timeMs_ = 0;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.counter_);
        cursor.field(self.timeMs_);
    }
};

class RequestMeasureMeterTypes : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 17;
    RequestMeasureMeterTypes() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    uint64_t meterTypes_ = 0;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.meterTypes_);
    }
};

// id 18, bridge to plug-in system: the meter types the bridge deviceID_ wants measured.
class UpdateMeasureMeterTypes : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 18;
    UpdateMeasureMeterTypes() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    DeviceID deviceID_;
    uint64_t meterTypes_ = 0;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.deviceID_);
        cursor.field(self.meterTypes_);
    }
};

class RequestTransportState : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 19;
    RequestTransportState() : QVRCommand(kCommandType) {}
};

// id 20: 3 playing, 1 stopped.
class UpdateTransportState : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 20;
    UpdateTransportState() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    DeviceID deviceID_;
    uint32_t transportState_ = 0;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.deviceID_);
        cursor.field(self.transportState_);
    }
};

// Collapsed state of one instance: 0 or 1.
class RequestCollapseMeter : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 22;
    RequestCollapseMeter() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    PluginID pluginID_;
    uint8_t collapsed_ = 0;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.pluginID_);
        cursor.field(self.collapsed_);
    }
};

class UpdateCollapseMeter : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 23;
    UpdateCollapseMeter() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    PluginID pluginID_;
    uint8_t collapsed_ = 0;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.pluginID_);
        cursor.field(self.collapsed_);
    }
};

// id 24, bridge to plug-in system: 1 turns the meter stream to the bridge deviceID_ on, 0 off.
class SendMeterData : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 24;
    SendMeterData() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    DeviceID deviceID_;
    uint8_t sendMeterData_ = 0;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.deviceID_);
        cursor.field(self.sendMeterData_);
    }
};

// id 25: the track state of the instances of deviceID_.
class UpdatePluginTrackInfo : public QVRCommand
{
public:
    static constexpr uint16_t kCommandType = 25;
    static constexpr unsigned maxNumberOfTracks_ = 256;

    struct TrackEntry
    {
        PluginID pluginID_;
        uint8_t recordEnabled_ = 0;
        uint8_t recordEnabledSafe_ = 0;
        uint8_t inputMonitoringOn_ = 0;
        uint8_t soloed_ = 0;
        uint8_t soloedSafe_ = 0;
        uint8_t muted_ = 0;
    };

    UpdatePluginTrackInfo() : QVRCommand(kCommandType) {}
    COMMAND_BODY_IO

    DeviceID deviceID_;
    uint32_t numberOfTracks_ = 0;
    TrackEntry tracks_[maxNumberOfTracks_];
};

#undef COMMAND_BODY_IO
