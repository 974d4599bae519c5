#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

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

    // Called on the producer's thread after every command queued, so that an owner can wake
    // its consumer instead of waiting for its next poll. It must not block (post a message,
    // never wait) and is cheap to call again while a wake-up is pending. Set before any
    // producer runs.
    void setWakeUp(std::function<void()> wakeUp) { wakeUp_ = std::move(wakeUp); }

private:
    MpmcQueue<Command*> queue_;
    std::function<void()> wakeUp_;
};

// Ends the life of a received command once it has been handled: a pooled meter message goes
// back to its client's pool, any other command is deleted. Owners that pop commands from a
// QVRCommandQueue release them through this (plain delete is safe too, but loses the pooling).
void releaseCommand(Command* command);

struct CommandDeleter
{
    void operator()(Command* command) const { releaseCommand(command); }
};

// A popped command, released when it goes.
using ReceivedCommand = std::unique_ptr<Command, CommandDeleter>;
} // namespace qvr
