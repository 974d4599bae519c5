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
        if (plugin->heldFrame == nullptr && plugin->queue != nullptr)
            plugin->heldFrame = plugin->queue->takePending();
        if (plugin->heldFrame != nullptr)
            anyFrame = true;
        else if (plugin->missingSince == 0)
            plugin->missingSince = nowNs;
    }
    if (!anyFrame)
    {
        for (auto* plugin : plugins)
            plugin->missingSince = 0;
        return false;
    }

    // Put the cycle off while an instance is late by less than the wait time; the frames
    // already taken stay held for the next pass.
    for (auto* plugin : plugins)
        if (plugin->heldFrame == nullptr && plugin->missingSince != 0 &&
            nowNs < plugin->missingSince + waitNs)
            return false;

    placeHeldFrames(plugins, deviceID, true, true);
    return true;
}

bool MeterCycle::runAlignedBySamples(const std::vector<RegisteredPlugin*>& plugins, const DeviceID& deviceID)
{
    if (plugins.empty())
        return false;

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

    placeHeldFrames(plugins, deviceID, false, false);
    return true;
}

unsigned MeterCycle::placeHeldFrames(const std::vector<RegisteredPlugin*>& plugins, const DeviceID& deviceID,
                                     bool clearMissing, bool withKMeterPeak)
{
    unsigned placed = 0;
    for (auto* plugin : plugins)
    {
        MeterDataFrame* frame = plugin->heldFrame;
        if (frame == nullptr)
            continue; // not placed; not waited for again until it delivers
        plugin->heldFrame = nullptr;
        if (clearMissing)
            plugin->missingSince = 0;
        if (placed == 0)
            beginMessage(deviceID, *frame);
        placeFrame(*message_, placed, *plugin, *frame, withKMeterPeak);
        plugin->queue->returnToUnused(frame);
        ++placed;
    }
    message_->numPlugins_ = std::min(placed, UpdateMeterData::kMaxPlugins);
    return placed;
}

void MeterCycle::beginMessage(const DeviceID& deviceID, const MeterDataFrame& first)
{
    // Only the rows of the instances placed last time hold values: clearing those instead of
    // all 12 tables of 256 x 64 cells keeps a cycle cheap.
    auto& message = *message_;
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
    message.numSamples_ = static_cast<uint64_t>(first.numSamples);
    message.blockDuration_ = static_cast<uint32_t>(first.blockDurationUs);
}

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
    for (const auto& group : UpdateMeterData::kGroups)
    {
        if ((frame.messageMeterTypes & group.mask) == 0)
            continue;
        std::copy_n(frame.levelDb, numChannels, message.valueTables_[group.firstTable][i]);
        if (group.secondTable >= 0)
            std::copy_n(frame.peakDb, numChannels, message.valueTables_[group.secondTable][i]);
        else if (group.mask == UpdateMeterData::kKMeterMask && withKMeterPeak)
            std::copy_n(frame.peakDb, numChannels,
                        message.valueTables_[UpdateMeterData::kKMeterPeakTable][i]);
    }
}
