#include "foundation/MeterDataPool.h"

#include "foundation/UpdateMeterData.h"

namespace qvr
{
namespace
{
// Messages whose pool has gone, kept for the next pool (a client that connects again): a new
// message writes all 786 KB of its tables, and memory fresh from the system costs a page
// fault per 4 KB on top (about 5 ms a message on a virtual machine). Bounded, so what stays
// after every client has gone is at most this many messages.
class SpareMessages
{
public:
    static constexpr size_t kCapacity = MeterDataPool::kDefaultCapacity;

    static SpareMessages& instance()
    {
        static SpareMessages spares;
        return spares;
    }

    UpdateMeterData* take()
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (messages_.empty())
            return nullptr;
        auto* message = messages_.back().release();
        messages_.pop_back();
        return message;
    }

    // Keeps the message if there is room, deletes it otherwise.
    void keep(UpdateMeterData* message)
    {
        std::unique_ptr<UpdateMeterData> owned(message);
        std::lock_guard<std::mutex> lock(lock_);
        if (messages_.size() < kCapacity)
            messages_.push_back(std::move(owned));
    }

private:
    SpareMessages() { messages_.reserve(kCapacity); }
    std::mutex lock_;
    std::vector<std::unique_ptr<UpdateMeterData>> messages_;
};
} // namespace

std::shared_ptr<MeterDataPool> MeterDataPool::create(size_t capacity)
{
    return std::shared_ptr<MeterDataPool>(new MeterDataPool(capacity));
}

MeterDataPool::MeterDataPool(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity)
{
    free_.reserve(capacity_);
    // Made here, before the network thread runs: the spare list lives until after every pool.
    SpareMessages::instance();
}

MeterDataPool::~MeterDataPool()
{
    // Only messages waiting here are left: every message that is out holds the pool. They
    // hold no pool (giveBack took it): kept as spares, or deleted when there are enough.
    for (auto* message : free_)
        SpareMessages::instance().keep(message);
}

UpdateMeterData* MeterDataPool::take(bool cleared)
{
    UpdateMeterData* message = nullptr;
    {
        std::lock_guard<std::mutex> lock(freeLock_);
        if (!free_.empty())
        {
            message = free_.back();
            free_.pop_back();
        }
    }
    if (message == nullptr)
    {
        size_t made = made_.load();
        do
        {
            if (made >= capacity_)
                return nullptr;
        } while (!made_.compare_exchange_weak(made, made + 1));
        message = SpareMessages::instance().take();
    }
    if (message == nullptr)
        message = new UpdateMeterData();
    else if (cleared)
        // Cleared here, on the thread that fills it next: the rows it touches are still in
        // this thread's cache from the last fill, instead of bouncing in from the thread that
        // handled the message.
        message->clearReceived();
    message->pool_.pool = shared_from_this();
    return message;
}

void MeterDataPool::giveBack(UpdateMeterData* message)
{
    if (message == nullptr)
        return;
    auto pool = std::move(message->pool_.pool);
    if (!pool)
    {
        delete message;
        return;
    }
    {
        // Never beyond the reserved places: no more messages exist than the pool has.
        std::lock_guard<std::mutex> lock(pool->freeLock_);
        pool->free_.push_back(message);
    }
    // The last message out may have held the last reference: the pool goes here, with the
    // messages waiting in it.
}
} // namespace qvr
