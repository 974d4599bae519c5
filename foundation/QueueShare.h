#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace qvr
{
// Counts a received command against the share of the owner's receive queue that the
// connection it came from may hold: the count drops when the command is deleted, after its
// owner handled it or the queue refused it. A copy of a command does not count.
class QueueShare
{
public:
    using Counter = std::shared_ptr<std::atomic<int>>;

    QueueShare() = default;
    QueueShare(const QueueShare&) {}
    QueueShare& operator=(const QueueShare&) { return *this; }
    ~QueueShare() { release(); }

    void take(Counter counter)
    {
        release();
        counter_ = std::move(counter);
        counter_->fetch_add(1, std::memory_order_relaxed);
    }

private:
    void release()
    {
        if (counter_)
            counter_->fetch_sub(1, std::memory_order_relaxed);
        counter_.reset();
    }

    Counter counter_;
};
} // namespace qvr
