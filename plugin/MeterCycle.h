#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/UUID.h"
#include "foundation/UpdateMeterData.h"
#include "plugin/RegisteredPlugin.h"

// One meter-data cycle over the registered instances, without any network: takes a pending
// frame of every instance, decides whether the cycle goes out now, and places the frames into
// one UpdateMeterData. Every frame it places goes back to its instance's unused ring in the
// same call; frames of a cycle that is put off stay held for the next one.
//
// The caller holds the server's instance lock around each call. The message it builds is the
// cycle's own and stays valid until the next call.
class MeterCycle
{
public:
    MeterCycle();
    ~MeterCycle();

    MeterCycle(const MeterCycle&) = delete;
    MeterCycle& operator=(const MeterCycle&) = delete;

    // Normal path: waits (by putting the cycle off) up to waitNs for an instance that has no
    // frame since missingSince; an instance still missing after that is left out and not
    // waited for again until it delivers. True when a message was built.
    bool runWaitingForLate(const std::vector<RegisteredPlugin*>& plugins, int64_t nowNs, int64_t waitNs,
                           const DeviceID& deviceID);

    // Alternative path: sends only when every instance holds a frame of the same (newest)
    // sample count; older frames are given back unsent. True when a message was built.
    bool runAlignedBySamples(const std::vector<RegisteredPlugin*>& plugins, const DeviceID& deviceID);

    // The message of the last call that returned true.
    const UpdateMeterData& message() const { return *message_; }

    // Writes one instance's frame into the message at placement index i (the mask always;
    // the values only for the first 256).
    static void placeFrame(UpdateMeterData& message, unsigned i, const RegisteredPlugin& plugin,
                           const MeterDataFrame& frame, bool withKMeterPeak);

private:
    // Clears what the last message filled and stamps the first frame's timing.
    void beginMessage(const DeviceID& deviceID, const MeterDataFrame& first);
    // Places every held frame in list order and gives it back; returns the count placed.
    unsigned placeHeldFrames(const std::vector<RegisteredPlugin*>& plugins, const DeviceID& deviceID,
                             bool clearMissing, bool withKMeterPeak);

    std::unique_ptr<UpdateMeterData> message_;
};
