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
// Ends the life of a received command once it has been handled: a pooled meter message goes
// back to its client's pool, any other command is deleted.
void releaseCommand(Command* command);

struct CommandDeleter
{
    void operator()(Command* command) const { releaseCommand(command); }
};

// A received command with its owner: released (a pooled meter message back to its pool) when
// it goes.
using ReceivedCommand = std::unique_ptr<Command, CommandDeleter>;

// Received commands on their way from a network thread to the owner's timer on the message
// thread. The queue owns every command it holds; a popped command belongs to whoever popped it.
class QVRCommandQueue
{
public:
    static constexpr size_t kDefaultCapacity = 1024;

    explicit QVRCommandQueue(size_t capacity = kDefaultCapacity);
    // The commands still queued are released with it: nobody will handle them once the owner
    // is gone.
    ~QVRCommandQueue() = default;

    QVRCommandQueue(const QVRCommandQueue&) = delete;
    QVRCommandQueue& operator=(const QVRCommandQueue&) = delete;

    // True: the queue took the command. False: refused (an UpdateMeterData while meter data is
    // not accepted, a full queue, traced unless `traceFull` is false, or none), and the command
    // is still the caller's.
    bool addCommand(ReceivedCommand&& command, bool traceFull = true);

    // The oldest command, now the caller's; false when empty.
    bool try_pop(ReceivedCommand& out) { return queue_.try_pop(out); }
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
    MpmcQueue<ReceivedCommand> queue_;
    std::function<void()> wakeUp_;
};
} // namespace qvr
