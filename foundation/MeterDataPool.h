#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class UpdateMeterData;

namespace qvr
{
// The meter messages one client receives into: at most capacity of them ever exist, made on
// first need and then reused, so receiving meter data allocates nothing once the pool is
// warm and a stalled message thread holds at most capacity messages (about 786 KB each).
//
// The network thread takes a cleared message; whoever handled it gives it back through
// releaseCommand (any thread). The message given back last is taken first, so a message
// thread that keeps up reuses one message whose tables are still in the cache. The lock is
// held only to move one pointer. A message that is out keeps the pool alive, so messages still
// queued when their client goes come back safely; a pooled message that is deleted instead
// frees its place for a new one.
//
// The messages waiting in a pool when it goes are kept (up to kDefaultCapacity in the whole
// process) for the pools made after it, so a client that connects again does not pay for
// new 786 KB messages.
class MeterDataPool : public std::enable_shared_from_this<MeterDataPool>
{
public:
    static constexpr size_t kDefaultCapacity = 16;

    static std::shared_ptr<MeterDataPool> create(size_t capacity = kDefaultCapacity);
    ~MeterDataPool();

    MeterDataPool(const MeterDataPool&) = delete;
    MeterDataPool& operator=(const MeterDataPool&) = delete;

    // A message in the state of a new one, or null when all capacity messages are out.
    UpdateMeterData* take() { return take(true); }
    // The same, except that a reused message keeps what it held: for a reader that refills it
    // with UpdateMeterData::readReplacing, which writes each row once instead of clearing it
    // first (the client's network thread).
    UpdateMeterData* takeForRefill() { return take(false); }

    // Puts a message taken from a pool back into it (it is cleared when taken again); deletes
    // any other.
    static void giveBack(UpdateMeterData* message);

    size_t capacity() const { return capacity_; }
    // Messages that exist now (out or waiting in the pool).
    size_t made() const { return made_.load(); }

private:
    friend class ::UpdateMeterData;
    explicit MeterDataPool(size_t capacity);
    UpdateMeterData* take(bool cleared);
    // A pooled message was deleted instead of given back: its place is free.
    void forget() { made_.fetch_sub(1); }

    const size_t capacity_;
    std::mutex freeLock_;
    std::vector<UpdateMeterData*> free_; // capacity_ places reserved at construction
    std::atomic<size_t> made_{0};
};
} // namespace qvr
