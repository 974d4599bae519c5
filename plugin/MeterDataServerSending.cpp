// The meter-data cycle: one time-aligned UpdateMeterData of all instances per pass.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "foundation/Clock.h"
#include "foundation/QVRCommands.h"
#include "foundation/Trace.h"
#include "metering/MeterDataFrame.h"
#include "plugin/MeterDataQueue.h"
#include "plugin/MeterDataServer.h"

namespace
{
int64_t steadyNowNs()
{
    return qvr::steadyNanoseconds();
}
} // namespace

std::shared_ptr<UpdateMeterData> MeterDataServer::takeMeterDataMessage()
{
    // A message that no connection's send ring holds any more is reused: building a fresh
    // one means clearing 12 tables of 256 x 64 values (768 KiB) every cycle, where only the
    // cells of the instances placed last time have changed.
    for (auto& pooled : meterDataPool_)
    {
        if (pooled.use_count() != 1)
            continue;
        // Pairs with the release of the last other owner, so its reads of the message are done.
        std::atomic_thread_fence(std::memory_order_acquire);
        auto& message = *pooled;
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
        message.numSamples_ = 0;
        message.blockDuration_ = 0;
        return pooled;
    }
    auto fresh = std::make_shared<UpdateMeterData>();
    if (meterDataPool_.size() < kMeterDataPoolSize)
        meterDataPool_.push_back(fresh);
    return fresh;
}

void MeterDataServer::placeFrame(UpdateMeterData& message, unsigned i, const PluginInfo& info,
                                 const MeterDataFrame& frame, bool withKMeterPeak)
{
    message.meterTypes_ |= frame.messageMeterTypes;
    if (i >= UpdateMeterData::kMaxPlugins)
        return;
    const int channels = info.queue != nullptr ? info.queue->numChannels_.load() : 0;
    const unsigned numChannels =
        static_cast<unsigned>(std::clamp(channels, 0, static_cast<int>(UpdateMeterData::kMaxChannels)));
    message.setPluginID(i, info.pluginID);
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

void MeterDataServer::sendMeterData()
{
    std::shared_ptr<UpdateMeterData> message;
    unsigned placed = 0;
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        const int64_t now = steadyNowNs();
        if (plugins_.empty())
            return;

        bool anyFrame = false;
        for (auto* info : plugins_)
        {
            if (info->heldFrame == nullptr && info->queue != nullptr)
                info->heldFrame = info->queue->takePending();
            if (info->heldFrame != nullptr)
                anyFrame = true;
            else if (info->missingSince == 0)
                info->missingSince = now;
        }
        if (!anyFrame)
        {
            for (auto* info : plugins_)
                info->missingSince = 0;
            return;
        }

        // Put the cycle off while an instance is late by less than the wait time; the
        // frames already taken stay held for the next pass.
        const int64_t waitNs = static_cast<int64_t>(meterDataWaitTimeout_) * 1000000;
        for (auto* info : plugins_)
            if (info->heldFrame == nullptr && info->missingSince != 0 && now < info->missingSince + waitNs)
                return;

        for (auto* info : plugins_)
        {
            MeterDataFrame* frame = info->heldFrame;
            if (frame == nullptr)
                continue; // not placed; not waited for again until it delivers
            info->heldFrame = nullptr;
            info->missingSince = 0;
            if (message == nullptr)
            {
                message = takeMeterDataMessage();
                message->deviceID_ = deviceID_;
                message->numSamples_ = static_cast<uint64_t>(frame->numSamples);
                message->blockDuration_ = static_cast<uint32_t>(frame->blockDurationUs);
            }
            placeFrame(*message, placed, *info, *frame, true);
            info->queue->returnToUnused(frame);
            ++placed;
        }
    }
    message->numPlugins_ = std::min(placed, UpdateMeterData::kMaxPlugins);
    sendMeterDataMessage(message, true);
}

void MeterDataServer::sendMeterData_1dot2()
{
    std::shared_ptr<UpdateMeterData> message;
    unsigned placed = 0;
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        if (plugins_.empty())
            return;

        bool ready = true;
        for (auto* info : plugins_)
            if (info->heldFrame == nullptr && (info->queue == nullptr || info->queue->pendingSize() < 1))
                ready = false;
        for (auto* info : plugins_)
        {
            if (info->heldFrame == nullptr && info->queue != nullptr)
                info->heldFrame = info->queue->takePending();
            if (info->heldFrame == nullptr)
                return;
        }
        if (!ready)
            return;

        // Align on the newest block: older frames are given back unsent.
        int64_t newest = plugins_.front()->heldFrame->numSamples;
        for (auto* info : plugins_)
            newest = std::max(newest, info->heldFrame->numSamples);
        bool aligned = true;
        for (auto* info : plugins_)
        {
            while (info->heldFrame != nullptr && info->heldFrame->numSamples < newest)
            {
                info->queue->returnToUnused(info->heldFrame);
                info->heldFrame = info->queue->takePending();
            }
            if (info->heldFrame == nullptr)
                aligned = false;
        }
        if (!aligned)
            return;

        for (auto* info : plugins_)
        {
            MeterDataFrame* frame = info->heldFrame;
            info->heldFrame = nullptr;
            if (message == nullptr)
            {
                message = takeMeterDataMessage();
                message->deviceID_ = deviceID_;
                message->numSamples_ = static_cast<uint64_t>(frame->numSamples);
                message->blockDuration_ = static_cast<uint32_t>(frame->blockDurationUs);
            }
            placeFrame(*message, placed, *info, *frame, false);
            info->queue->returnToUnused(frame);
            ++placed;
        }
    }
    message->numPlugins_ = std::min(placed, UpdateMeterData::kMaxPlugins);
    sendMeterDataMessage(message, false);
}

void MeterDataServer::sendMeterDataMessage(const std::shared_ptr<UpdateMeterData>& message,
                                           bool onlyToWantingPeers)
{
    // The message thread may be sending; this cycle's values are dropped rather than
    // waited for, the next cycle brings fresh ones.
    std::unique_lock<std::mutex> lock(sendLock_, std::try_to_lock);
    if (!lock.owns_lock() || server_ == nullptr)
        return;
    for (const auto& connection : server_->getConnectedClients())
        if (!onlyToWantingPeers || connections_.wantsMeterData(connection->getPeerDeviceID()))
            connection->send(message);
}
