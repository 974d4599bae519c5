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
// An instance that delivered frames and then stops (the host deactivated it, or simply calls
// it no more) is stalled once it has had no frame for kStalledAfterNs, or for two of its own
// blocks when those are longer: its last level no longer comes from audio, so it is placed
// at the floor (-100 dB on every channel) in every message from then on, and while no instance
// delivers at all a message of the floors alone goes out at once and again every
// kFloorRepeatNs (a bridge that lost one, or connected since, still learns it).
//
// The caller holds the server's instance lock around each call. The message it builds is the
// cycle's own and stays valid until the next call.
class MeterCycle
{
public:
    // A quarter of a second: several blocks of any usual host's buffer size, and a fall a
    // user sees as immediate.
    static constexpr int64_t kStalledAfterNs = 250'000'000;
    static constexpr int64_t kFloorRepeatNs = 1'000'000'000;

    MeterCycle();
    ~MeterCycle();

    MeterCycle(const MeterCycle&) = delete;
    MeterCycle& operator=(const MeterCycle&) = delete;

    // Normal path: waits (by putting the cycle off) up to waitNs for an instance that has no
    // frame since missingSince; an instance still missing after that is left out and not
    // waited for again until it delivers. True when a message was built.
    bool runWaitingForLate(const std::vector<RegisteredPlugin*>& plugins, int64_t nowNs, int64_t waitNs,
                           const DeviceID& deviceID);

    // Nanoseconds until runWaitingForLate has floors to send when no frame comes meanwhile
    // (0: now); -1 when no instance is or will be stalled.
    static int64_t nsUntilFloorsDue(const std::vector<RegisteredPlugin*>& plugins, int64_t nowNs);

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
    void beginMessage(const DeviceID& deviceID, int64_t numSamples, int32_t blockDurationUs);
    // Places every held frame in list order and gives it back, and with nowNs set (the
    // waiting path) every stalled instance at the floor; returns the count placed.
    unsigned placeHeldFrames(const std::vector<RegisteredPlugin*>& plugins, const DeviceID& deviceID,
                             bool withKMeterPeak, int64_t nowNs);
    // A message of the stalled instances' floors alone.
    void placeFloorsOnly(const std::vector<RegisteredPlugin*>& plugins, const DeviceID& deviceID,
                         int64_t nowNs);
    static void placeFloor(UpdateMeterData& message, unsigned i, RegisteredPlugin& plugin, int64_t nowNs);
    static int64_t stallTimeNs(const RegisteredPlugin& plugin);
    static bool isStalled(const RegisteredPlugin& plugin, int64_t nowNs);

    std::unique_ptr<UpdateMeterData> message_;
};
