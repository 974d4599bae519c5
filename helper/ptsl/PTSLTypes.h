#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Plain answer records of the PTSL calls the helper makes. Values are given in the
// numbering of the Pro Tools 2024 schemas, which the session monitor is written around;
// the decoder maps whatever a given Pro Tools sends (names of any alias family, or
// numbers of either numbering) onto it.
namespace ptsl
{
namespace CommandId
{
constexpr int32_t GetTrackList = 3;
constexpr int32_t HostReadyCheck = 13;
constexpr int32_t GetSessionSampleRate = 35;
constexpr int32_t GetSessionTimeCodeRate = 38;
constexpr int32_t GetSessionStartTime = 44;
constexpr int32_t GetPTSLVersion = 55;
constexpr int32_t RegisterConnection = 70;
} // namespace CommandId

namespace TaskStatus
{
constexpr int32_t Queued = 0;
constexpr int32_t Pending = 1;
constexpr int32_t InProgress = 2;
constexpr int32_t Completed = 3;
constexpr int32_t Failed = 4;
constexpr int32_t WaitingForUserInput = 5;
constexpr int32_t CompletedWithBadResponse = 6;
constexpr int32_t FailedWithBadErrorResponse = 7;
} // namespace TaskStatus

// TrackAttributeState in the 2024 numbering; kUnknownEnum when the value was not understood.
namespace TrackAttributeState
{
constexpr int32_t None = 0;
constexpr int32_t SetExplicitly = 1;
constexpr int32_t SetImplicitly = 2;
constexpr int32_t SetExplicitlyAndImplicitly = 3;
} // namespace TrackAttributeState

// Marks an enum value that matched no known name or number.
constexpr int32_t kUnknownEnum = -1;

// Number of SessionTimeCodeRate values (STCR_Fps23976 = 0 ... STCR_Fps120Drop = 18).
constexpr int32_t kTimeCodeRateCount = 19;

struct CommandError
{
    std::string type; // as received: a name, or a number written as text
    std::string message;
    bool isWarning = false;
};

struct Answer
{
    int32_t status = TaskStatus::Queued;
    std::vector<CommandError> errors;
};

struct RegisterConnectionAnswer : Answer
{
    std::string sessionId;
};

struct TimeCodeRateAnswer : Answer
{
    int32_t currentSetting = kUnknownEnum; // SessionTimeCodeRate, 0 ... 18
};

struct StartTimeAnswer : Answer
{
    std::string sessionStartTime;
};

struct SampleRateAnswer : Answer
{
    int32_t sampleRate = 0; // hertz; 0 for SR_None and anything not understood
};

struct TrackAttributes
{
    bool isRecordEnabled = false;
    bool isRecordEnabledSafe = false;
    int32_t isInputMonitoringOn = TrackAttributeState::None;
    bool isSoloed = false;
    bool isSoloedSafe = false;
    bool isMuted = false;
};

struct Track
{
    std::string name;
    std::string id;
    int32_t index = 0;
    std::string color;
    TrackAttributes trackAttributes;
};

struct TrackListAnswer : Answer
{
    std::vector<Track> trackList;
};
} // namespace ptsl
