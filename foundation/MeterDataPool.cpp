#include "foundation/MeterDataPool.h"

#include "foundation/UpdateMeterData.h"

namespace qvr
{
std::shared_ptr<MeterDataPool> MeterDataPool::create(size_t capacity)
{
    return std::shared_ptr<MeterDataPool>(new MeterDataPool(capacity));
}

MeterDataPool::MeterDataPool(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity)
{
    free_.reserve(capacity_);
}

MeterDataPool::~MeterDataPool()
{
    // Only messages waiting here are left: every message that is out holds the pool.
    for (auto* message : free_)
        delete message;
}

UpdateMeterData* MeterDataPool::take()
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
        message = new UpdateMeterData();
    }
    else
    {
        // Cleared here, on the thread that fills it next: the rows it touches are still in
        // this thread's cache from the last fill, instead of bouncing in from the thread that
        // handled the message.
        message->clearReceived();
    }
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
