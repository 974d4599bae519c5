#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace qvr
{
// Counts a received command against the share of the owner's receive queue that the
// connection it came from may hold: the count drops when the command is deleted, after its
// owner handled it or the queue refused it. A copy of a command does not count.
//
// It also tells the owner whether that connection is still there: the work of a peer that
// has gone is dropped with it, so a burst of short-lived connections cannot keep a bridge
// that joins after them waiting.
class QueueShare
{
public:
    // One per connection, shared with every command it queued.
    struct Sender
    {
        std::atomic<int> queued{0};
        std::atomic<bool> gone{false};
        // Set by a connection that holds its whole share and stopped reading; the first
        // command of it that goes clears it and calls resume (set before any command counts).
        std::atomic<bool> waiting{false};
        std::function<void()> resume;
    };
    using Counter = std::shared_ptr<Sender>;

    QueueShare() = default;
    QueueShare(const QueueShare&) {}
    QueueShare& operator=(const QueueShare&) { return *this; }
    ~QueueShare() { release(); }

    void take(Counter counter)
    {
        release();
        counter_ = std::move(counter);
        counter_->queued.fetch_add(1, std::memory_order_relaxed);
    }

    // True when the command came from a connection that has closed since. A command that no
    // connection delivered (made locally, or by a client) never counts as such.
    bool senderGone() const { return counter_ && counter_->gone.load(std::memory_order_acquire); }

private:
    void release()
    {
        if (counter_)
        {
            counter_->queued.fetch_sub(1);
            if (counter_->waiting.exchange(false) && counter_->resume)
                counter_->resume();
        }
        counter_.reset();
    }

    Counter counter_;
};
} // namespace qvr
