#pragma once

#include <optional>
#include <string>

#include "helper/ptsl/PTSLTypes.h"

namespace ptsl
{
// The five PTSL calls the session monitor makes. Each call blocks until Pro Tools has
// answered or the call has failed; an empty result means that no answer was received
// (Pro Tools not running, deadline passed, call cancelled).
class PTSLClient
{
public:
    virtual ~PTSLClient() = default;

    virtual std::optional<RegisterConnectionAnswer>
    registerConnection(const std::string& companyName, const std::string& applicationName) = 0;
    virtual std::optional<TimeCodeRateAnswer> getSessionTimeCodeRate() = 0;
    virtual std::optional<StartTimeAnswer> getSessionStartTime() = 0;
    virtual std::optional<SampleRateAnswer> getSessionSampleRate() = 0;
    virtual std::optional<TrackListAnswer> getTrackList() = 0;

    // Ends a call in progress at once (it returns no answer) and makes every later call
    // return no answer. Safe to call from any thread while another thread is in a call.
    virtual void cancel() = 0;
};
} // namespace ptsl
