#include "plugin/MeterDataQueue.h"

#include "foundation/Trace.h"

MeterDataQueue::MeterDataQueue()
    : frames_(new MeterDataFrame[kFramesPerQueue]), unused_(kFramesPerQueue), pending_(kFramesPerQueue)
{
    for (int i = 0; i < kFramesPerQueue; ++i)
    {
        frames_[i] = MeterDataFrame{};
        // The ring is empty and has room for all eight, so this never waits.
        unused_.push(&frames_[i]);
    }
}

// The buffers are owned by frames_, not by the rings, so all eight are freed exactly once
// here, wherever they are: in either ring, or still lent to the server when the instance
// was removed from it.
MeterDataQueue::~MeterDataQueue() = default;

MeterDataFrame* MeterDataQueue::takeUnused()
{
    MeterDataFrame* frame = nullptr;
    return unused_.try_pop(frame) ? frame : nullptr;
}

bool MeterDataQueue::addToPending(MeterDataFrame* frame)
{
    if (frame == nullptr)
        return false;
    if (pending_.try_push(frame))
        return true;
    TRACE(kPriority_Medium | kCategory_Commands, "MeterDataQueue::addToPending - failed to push");
    return false;
}

MeterDataFrame* MeterDataQueue::takePending()
{
    MeterDataFrame* frame = nullptr;
    return pending_.try_pop(frame) ? frame : nullptr;
}

bool MeterDataQueue::returnToUnused(MeterDataFrame* frame)
{
    if (frame == nullptr)
        return false;
    if (unused_.try_push(frame))
        return true;
    TRACE(kPriority_Medium | kCategory_Commands, "MeterDataQueue::returnToUnused - failed to push");
    return false;
}

int64_t MeterDataQueue::pendingSize() const
{
    return pending_.size();
}

int64_t MeterDataQueue::unusedSize() const
{
    return unused_.size();
}

void MeterDataQueue::print() const
{
    TRACE(kPriority_Medium | kCategory_Commands, "MeterDataQueue::print - pendingSize - %d unusedSize - %d",
          static_cast<int>(pendingSize()), static_cast<int>(unusedSize()));
}

bool MeterDataQueue::ownsFrame(const MeterDataFrame* frame) const
{
    return frame >= frames_.get() && frame < frames_.get() + kFramesPerQueue;
}
