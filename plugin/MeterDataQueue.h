#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/MpmcQueue.h"
#include "metering/MeterDataFrame.h"

// Carries one plug-in instance's per-block meter frames from the host's audio thread to
// the meter-data server. The eight frame buffers are allocated here, with the instance, so
// the audio thread only moves pointers between two lock-free rings: it takes a buffer from
// "unused", fills it and pushes it to "pending"; the server pops "pending" and gives the
// buffer back to "unused". When the server falls behind, new frames are dropped rather
// than the audio thread waiting or allocating.
class MeterDataQueue
{
public:
    static constexpr int kFramesPerQueue = 8;

    MeterDataQueue();
    ~MeterDataQueue();

    MeterDataQueue(const MeterDataQueue&) = delete;
    MeterDataQueue& operator=(const MeterDataQueue&) = delete;

    // Audio thread: a free buffer, or null when the server holds all of them.
    MeterDataFrame* takeUnused();
    // Audio thread: queues a filled buffer for the server; false (traced) only when the
    // pending ring is full, which the eight-buffer invariant rules out.
    bool addToPending(MeterDataFrame* frame);

    // Server: the oldest filled buffer, or null.
    MeterDataFrame* takePending();
    // Server: gives a buffer back once its values are copied out; false (traced) when
    // the unused ring is full.
    bool returnToUnused(MeterDataFrame* frame);

    // Snapshots; exact only while nobody pushes or pops.
    int64_t pendingSize() const;
    int64_t unusedSize() const;

    // Diagnostic dump of both ring sizes to the trace.
    void print() const;

    // True when the pointer is one of this queue's own eight buffers.
    bool ownsFrame(const MeterDataFrame* frame) const;

    // Channel count of the instance's current channel format; written when the instance
    // is prepared, read by the server when it builds the meter-data message.
    std::atomic<int32_t> numChannels_{1};

private:
    std::unique_ptr<MeterDataFrame[]> frames_;
    MpmcQueue<MeterDataFrame*> unused_;
    MpmcQueue<MeterDataFrame*> pending_;
};
