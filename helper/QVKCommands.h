#pragma once

#include <cstdint>

#include "foundation/Command.h"
#include "helper/PTTrackInfo.h"

// The helper protocol between the helper application and the helper client in each plug-in
// process: ids 1 to 15 on the common 44-byte framing, version 0, identities in the bodies.
// Texts are fixed 65-byte slots, so a command owns no heap memory. Fields of a class follow
// the order of its body on the wire; readers go through the bounded cursor, so a body that is
// shorter than its fields claim leaves the fields it does not hold at their defaults.
namespace TesselMeterHelper
{
// id 1, client to helper: asks for UpdateServerDeviceInfo.
class GetDeviceInfo : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 1;
    GetDeviceInfo() : QVKCommand(kCommandType) {}
};

// id 2, helper to client: who the helper is.
class UpdateServerDeviceInfo : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 2;
    UpdateServerDeviceInfo() : QVKCommand(kCommandType) {}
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

// id 3, client to helper on connecting: registers the plug-in process.
class UpdateClientDeviceInfo : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 3;
    UpdateClientDeviceInfo() : QVKCommand(kCommandType) {}
    COMMAND_BODY_IO

    DeviceID deviceID_;
    ShortString name_;
    // Kept by the helper beside the name; nothing else reads it.
    ShortString additionalInfo_;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.deviceID_);
        cursor.field(self.name_);
        cursor.field(self.additionalInfo_);
    }
};

// id 4, client to helper: the helper only traces it.
class GetDocumentInfo : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 4;
    GetDocumentInfo() : QVKCommand(kCommandType) {}
};

// id 5, helper to client: the session's rates and start time (-1 = a part left unset).
class UpdateDocumentInfo : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 5;
    UpdateDocumentInfo() : QVKCommand(kCommandType) {}
    COMMAND_BODY_IO

    uint32_t sampleRateCode_ = 0;
    uint32_t timeCodeRateCode_ = 0;
    int32_t hours_ = 0;
    int32_t minutes_ = 0;
    int32_t seconds_ = 0;
    int32_t frames_ = 0;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.sampleRateCode_);
        cursor.field(self.timeCodeRateCode_);
        cursor.field(self.hours_);
        cursor.field(self.minutes_);
        cursor.field(self.seconds_);
        cursor.field(self.frames_);
    }
};

// id 6, helper to client: nobody sends it.
class DocumentClosed : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 6;
    DocumentClosed() : QVKCommand(kCommandType) {}
};

// id 7, helper to client: the session's track list, at most 256 tracks.
class UpdateTrackInfo : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 7;
    static constexpr uint32_t maxNumberOfTracks_ = 256;

    UpdateTrackInfo() : QVKCommand(kCommandType) {}
    COMMAND_BODY_IO

    // Values above 256 are traced and kept at 256.
    void setNumTracks(uint32_t iValue);
    uint32_t getNumTracks() const { return numberOfTracks_; }

    // Track i (below 256) from or into a record; texts are cut to 64 bytes on the way in.
    void setTrack(uint32_t i, const PTTrackInfo& track);
    PTTrackInfo getTrack(uint32_t i) const;

    // Set back by write() to the number of tracks that fitted one message.
    mutable uint32_t numberOfTracks_ = 0;
    ShortString id_[maxNumberOfTracks_];
    int32_t index_[maxNumberOfTracks_] = {};
    ShortString name_[maxNumberOfTracks_];
    ShortString colour_[maxNumberOfTracks_];
    uint8_t recordEnabled_[maxNumberOfTracks_] = {};
    uint8_t recordSafe_[maxNumberOfTracks_] = {};
    uint8_t inputMonitoringOn_[maxNumberOfTracks_] = {};
    uint8_t soloed_[maxNumberOfTracks_] = {};
    uint8_t soloSafe_[maxNumberOfTracks_] = {};
    uint8_t muted_[maxNumberOfTracks_] = {};
    uint8_t trailingByte_ = 0;

    // Wire length of track i: three texts with their length bytes, the index and six flags.
    size_t trackWireSize(uint32_t i) const
    {
        return 3 + id_[i].size() + name_[i].size() + colour_[i].size() + 10;
    }
};

// id 8, client to helper: the helper only traces it.
class GetMarkerButtons : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 8;
    GetMarkerButtons() : QVKCommand(kCommandType) {}
};

// id 9, helper to client: a marker button. Nobody fills or reads its texts and numbers.
class AddMarkerButton : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 9;
    static constexpr int kNumTexts = 4;
    static constexpr int kNumValues = 5;
    AddMarkerButton() : QVKCommand(kCommandType) {}
    COMMAND_BODY_IO

    qvr::UUID markerButtonID_;
    ShortString texts_[kNumTexts];
    uint32_t values_[kNumValues] = {1, 0, 0, 0, 0};

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.markerButtonID_);
        for (auto& text : self.texts_)
            cursor.field(text);
        for (auto& value : self.values_)
            cursor.field(value);
    }
};

// id 10, helper to client.
class RemoveMarkerButton : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 10;
    RemoveMarkerButton() : QVKCommand(kCommandType) {}
    COMMAND_BODY_IO

    qvr::UUID markerButtonID_;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.markerButtonID_);
    }
};

// id 11, helper to client: nobody sends it.
class ClearMarkerButtons : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 11;
    ClearMarkerButtons() : QVKCommand(kCommandType) {}
};

// id 12, client to helper: the helper only traces it.
class RequestSetMarker : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 12;
    static constexpr int kNumTexts = 3;
    static constexpr int kNumValues = 5;
    RequestSetMarker() : QVKCommand(kCommandType) {}
    COMMAND_BODY_IO

    qvr::UUID markerButtonID_;
    ShortString texts_[kNumTexts];
    uint32_t values_[kNumValues] = {1, 0, 0, 0, 0};

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.markerButtonID_);
        for (auto& text : self.texts_)
            cursor.field(text);
        for (auto& value : self.values_)
            cursor.field(value);
    }
};

// id 13, both directions: a probe, the sender's counter and wall-clock milliseconds.
class SystemLatencyCheck : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 13;
    SystemLatencyCheck() : QVKCommand(kCommandType) {}
    COMMAND_BODY_IO

    uint32_t counter_ = 0;
    uint64_t timeMs_ = 0;

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        cursor.field(self.counter_);
        cursor.field(self.timeMs_);
    }
};

// id 14, both directions: the probe's two values echoed.
class SystemLatencyCheckResponse : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 14;
    SystemLatencyCheckResponse() : QVKCommand(kCommandType) {}
    explicit SystemLatencyCheckResponse(const SystemLatencyCheck& probe)
        : QVKCommand(kCommandType), counter_(probe.counter_), timeMs_(probe.timeMs_)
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

// id 15, helper to client: nobody sends it.
class UpdateTimecode : public QVKCommand
{
public:
    static constexpr uint16_t kCommandType = 15;
    static constexpr int kNumValues = 4;
    UpdateTimecode() : QVKCommand(kCommandType) {}
    COMMAND_BODY_IO

    uint32_t values_[kNumValues] = {};

    template <typename Self, typename Cursor> static void body(Self& self, Cursor& cursor)
    {
        for (auto& value : self.values_)
            cursor.field(value);
    }
};

#undef COMMAND_BODY_IO
} // namespace TesselMeterHelper
