/*
 * Combines the meter frames of several instances into one reused message per cycle. A run method
 * takes pending frames from the queues into heldFrame, where they can stay across calls, and
 * returns true once the message is filled. One mode waits a limited time for late instances and
 * adds floor rows for stalled ones; the other needs a frame from every instance and drops those
 * behind the newest. Nothing here locks, so calls on one object must not overlap.
 */
#include "plugin/MeterCycle.h"

#include <algorithm>

#include "metering/MeterDataFrame.h"
#include "plugin/MeterDataQueue.h"

MeterCycle::MeterCycle() : message_(std::make_unique<UpdateMeterData>()) {}

MeterCycle::~MeterCycle() = default;

bool MeterCycle::runWaitingForLate(const std::vector<RegisteredPlugin*>& plugins, int64_t nowNs,
                                   int64_t waitNs, const DeviceID& deviceID)
{
    if (plugins.empty())
        return false;

    bool anyFrame = false;
    for (auto* plugin : plugins)
    {
        // A frame kept from an earlier pass is not replaced, as it would be lost without going
        // back to its queue.
        if (plugin->heldFrame == nullptr && plugin->queue != nullptr)
            plugin->heldFrame = plugin->queue->takePending();
        // missingSince keeps the first pass that found nothing. With a 20 ms wait and missingSince
        // at 100 ms, the cycle is put off until 120 ms, then goes without the instance.
        if (plugin->heldFrame != nullptr)
            anyFrame = true;
        else if (plugin->missingSince == 0)
            plugin->missingSince = nowNs;
    }
    if (!anyFrame)
    {
        // With no frame anywhere, the lateness clocks restart; otherwise an idle spell would use
        // up the wait before the first frame came.
        for (auto* plugin : plugins)
            plugin->missingSince = 0;
        if (nsUntilFloorsDue(plugins, nowNs) != 0)
            return false;
        placeFloorsOnly(plugins, deviceID, nowNs);
        return true;
    }

    // Put the cycle off while an instance is late by less than the wait time; the frames
    // already taken stay held for the next pass. A stalled one is not waited for.
    for (auto* plugin : plugins)
        if (plugin->heldFrame == nullptr && plugin->missingSince != 0 &&
            nowNs < plugin->missingSince + waitNs && !isStalled(*plugin, nowNs))
            return false;

    placeHeldFrames(plugins, deviceID, true, nowNs);
    return true;
}

// Twice the last block leaves room for long blocks: 500 ms blocks give a limit of at least 1 s.
int64_t MeterCycle::stallTimeNs(const RegisteredPlugin& plugin)
{
    return std::max(kStalledAfterNs, 2 * plugin.lastBlockNs);
}

// lastFrameAt is 0 until a timed cycle has placed a frame, so an instance that never delivered is
// not stalled.
bool MeterCycle::isStalled(const RegisteredPlugin& plugin, int64_t nowNs)
{
    return plugin.heldFrame == nullptr && plugin.lastFrameAt != 0 &&
           nowNs - plugin.lastFrameAt >= stallTimeNs(plugin);
}

// The first floor is due stallTimeNs after the last frame, later ones kFloorRepeatNs after the
// previous floor. Overdue times clamp to 0, which leaves -1 to mean that no instance can come due.
int64_t MeterCycle::nsUntilFloorsDue(const std::vector<RegisteredPlugin*>& plugins, int64_t nowNs)
{
    int64_t soonest = -1;
    for (const auto* plugin : plugins)
    {
        if (plugin->heldFrame != nullptr || plugin->lastFrameAt == 0)
            continue;
        const int64_t dueAt = plugin->flooredAt != 0 ? plugin->flooredAt + kFloorRepeatNs
                                                     : plugin->lastFrameAt + stallTimeNs(*plugin);
        const int64_t due = std::max<int64_t>(0, dueAt - nowNs);
        soonest = soonest < 0 ? due : std::min(soonest, due);
    }
    return soonest;
}

bool MeterCycle::runAlignedBySamples(const std::vector<RegisteredPlugin*>& plugins, const DeviceID& deviceID)
{
    if (plugins.empty())
        return false;

    // Settled before any frame is taken: one that arrives between the two loops is held, but the
    // cycle waits for the next call.
    bool ready = true;
    for (auto* plugin : plugins)
        if (plugin->heldFrame == nullptr && (plugin->queue == nullptr || plugin->queue->pendingSize() < 1))
            ready = false;
    for (auto* plugin : plugins)
    {
        if (plugin->heldFrame == nullptr && plugin->queue != nullptr)
            plugin->heldFrame = plugin->queue->takePending();
        if (plugin->heldFrame == nullptr)
            return false;
    }
    if (!ready)
        return false;

    // Align on the newest block: older frames are given back unsent.
    int64_t newest = plugins.front()->heldFrame->numSamples;
    for (auto* plugin : plugins)
        newest = std::max(newest, plugin->heldFrame->numSamples);
    bool aligned = true;
    for (auto* plugin : plugins)
    {
        // With 4800 and 4320 held, the 4320 frame goes back and the next pending one replaces it.
        // If that queue is empty, the cycle is put off while the other instances keep their
        // frames.
        while (plugin->heldFrame != nullptr && plugin->heldFrame->numSamples < newest)
        {
            plugin->queue->returnToUnused(plugin->heldFrame);
            plugin->heldFrame = plugin->queue->takePending();
        }
        if (plugin->heldFrame == nullptr)
            aligned = false;
    }
    if (!aligned)
        return false;

    placeHeldFrames(plugins, deviceID, false, 0);
    return true;
}

// Both run methods come here with at least one frame held, so beginMessage clears the old rows
// before numPlugins_ is overwritten. A nowNs of 0 means no clock: no floors and no stall
// bookkeeping.
unsigned MeterCycle::placeHeldFrames(const std::vector<RegisteredPlugin*>& plugins, const DeviceID& deviceID,
                                     bool withKMeterPeak, int64_t nowNs)
{
    unsigned placed = 0;
    bool timed = false;
    for (auto* plugin : plugins)
    {
        MeterDataFrame* frame = plugin->heldFrame;
        if (frame == nullptr)
        {
            if (nowNs != 0 && isStalled(*plugin, nowNs))
            {
                if (placed == 0)
                    beginMessage(deviceID, 0, 0);
                placeFloor(*message_, placed++, *plugin, nowNs);
            }
            continue; // otherwise not placed; not waited for again until it delivers
        }
        plugin->heldFrame = nullptr;
        if (nowNs != 0)
        {
            plugin->missingSince = 0;
            plugin->lastFrameAt = nowNs;
            plugin->lastBlockNs = static_cast<int64_t>(frame->blockDurationUs) * 1000;
            plugin->lastMeterTypes = frame->messageMeterTypes;
            plugin->flooredAt = 0;
        }
        if (placed == 0)
            beginMessage(deviceID, 0, 0);
        if (!timed)
        {
            // The message's timing is the first frame's, also behind floors placed before it.
            message_->numSamples_ = static_cast<uint64_t>(frame->numSamples);
            message_->blockDuration_ = static_cast<uint32_t>(frame->blockDurationUs);
            timed = true;
        }
        placeFrame(*message_, placed, *plugin, *frame, withKMeterPeak);
        // The values are copied by now; from here on the frame is the queue's again and must not
        // be read.
        plugin->queue->returnToUnused(frame);
        ++placed;
    }
    // Instances past the last row are counted but not written: 300 placed into 256 rows give
    // numPlugins_ 256 and a return value of 300.
    message_->numPlugins_ = std::min(placed, UpdateMeterData::kMaxPlugins);
    return placed;
}

// Floors every stalled instance, not just the one that is due, so their repeat times restart
// together. No frame supplies a timing, so samples and duration stay 0.
void MeterCycle::placeFloorsOnly(const std::vector<RegisteredPlugin*>& plugins, const DeviceID& deviceID,
                                 int64_t nowNs)
{
    beginMessage(deviceID, 0, 0);
    unsigned placed = 0;
    for (auto* plugin : plugins)
        if (isStalled(*plugin, nowNs))
            placeFloor(*message_, placed++, *plugin, nowNs);
    message_->numPlugins_ = std::min(placed, UpdateMeterData::kMaxPlugins);
}

// flooredAt is set ahead of the row limit; otherwise an instance without a row would stay due on
// every pass.
void MeterCycle::placeFloor(UpdateMeterData& message, unsigned i, RegisteredPlugin& plugin, int64_t nowNs)
{
    // The row keeps the floor every cleared row holds; only the types it stands for are added.
    plugin.flooredAt = nowNs;
    message.meterTypes_ |= plugin.lastMeterTypes;
    if (i >= UpdateMeterData::kMaxPlugins)
        return;
    const int channels = plugin.queue != nullptr ? plugin.queue->numChannels_.load() : 0;
    message.setPluginID(i, plugin.pluginID);
    message.numChannels_[i] =
        static_cast<unsigned>(std::clamp(channels, 0, static_cast<int>(UpdateMeterData::kMaxChannels)));
}

void MeterCycle::beginMessage(const DeviceID& deviceID, int64_t numSamples, int32_t blockDurationUs)
{
    // Only the rows of the instances placed last time hold values: clearing those instead of
    // all 12 tables of 256 x 64 cells keeps a cycle cheap.
    auto& message = *message_;
    // Read before numPlugins_ is zeroed below: after a message with 10 instances, rows 0 to 9 are
    // cleared.
    const unsigned used = std::min(message.numPlugins_, UpdateMeterData::kMaxPlugins);
    for (auto& table : message.valueTables_)
        for (unsigned i = 0; i < used; ++i)
            std::fill_n(table[i], UpdateMeterData::kMaxChannels, UpdateMeterData::kUnsetLevel);
    for (unsigned i = 0; i < used; ++i)
    {
        message.pluginIDs_[i] = PluginID();
        message.numChannels_[i] = 0;
    }
    message.numPlugins_ = 0;
    message.meterTypes_ = 0;
    message.deviceID_ = deviceID;
    message.numSamples_ = static_cast<uint64_t>(numSamples);
    message.blockDuration_ = static_cast<uint32_t>(blockDurationUs);
}

// A group without values leaves its cells at the floor that beginMessage restored. Channels are
// clamped to the row width, so that the copies stay inside the row.
void MeterCycle::placeFrame(UpdateMeterData& message, unsigned i, const RegisteredPlugin& plugin,
                            const MeterDataFrame& frame, bool withKMeterPeak)
{
    message.meterTypes_ |= frame.messageMeterTypes;
    if (i >= UpdateMeterData::kMaxPlugins)
        return;
    const int channels = plugin.queue != nullptr ? plugin.queue->numChannels_.load() : 0;
    const unsigned numChannels =
        static_cast<unsigned>(std::clamp(channels, 0, static_cast<int>(UpdateMeterData::kMaxChannels)));
    message.setPluginID(i, plugin.pluginID);
    message.numChannels_[i] = numChannels;
    // Each group carries its own family's values, as the frame's entry for it holds them.
    static_assert(UpdateMeterData::kNumGroups == MeterDataFrame::kMaxGroups, "one frame entry per group");
    for (unsigned g = 0; g < UpdateMeterData::kNumGroups; ++g)
    {
        const auto& group = UpdateMeterData::kGroups[g];
        const auto* values = frame.valuesOfGroup(static_cast<int>(g));
        if (values == nullptr)
            continue;
        std::copy_n(values->levelDb, numChannels, message.valueTables_[group.firstTable][i]);
        if (group.secondTable >= 0)
            std::copy_n(values->peakDb, numChannels, message.valueTables_[group.secondTable][i]);
        else if (group.mask == UpdateMeterData::kKMeterMask && withKMeterPeak)
            std::copy_n(values->peakDb, numChannels,
                        message.valueTables_[UpdateMeterData::kKMeterPeakTable][i]);
    }
}
