#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundation/Command.h"
#include "foundation/MpmcQueue.h"

namespace qvr
{
// Received commands on their way from a network thread to the owner's timer on the message
// thread. The queue owns every command it holds; a popped command belongs to whoever popped it.
class QVRCommandQueue
{
public:
    static constexpr size_t kDefaultCapacity = 1024;

    explicit QVRCommandQueue(size_t capacity = kDefaultCapacity);
    // Deletes the commands still queued: nobody will handle them once the owner is gone.
    ~QVRCommandQueue();

    QVRCommandQueue(const QVRCommandQueue&) = delete;
    QVRCommandQueue& operator=(const QVRCommandQueue&) = delete;

    // True: the queue owns the command. False: the caller still owns it and deletes it
    // (an UpdateMeterData while meter data is not accepted, or a full queue, traced).
    bool addCommand(Command* command);

    // The oldest command, now owned by the caller; false when empty.
    bool try_pop(Command*& out) { return queue_.try_pop(out); }
    int64_t size() const { return queue_.size(); }
    bool empty() const { return queue_.empty(); }

    // Whether received UpdateMeterData is queued; set and cleared by the owner.
    std::atomic<bool> acceptMeterData_{false};

private:
    MpmcQueue<Command*> queue_;
};
} // namespace qvr
