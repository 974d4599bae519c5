#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

// Bounded lock-free multi-producer multi-consumer queue. The capacity is fixed at
// construction; push and pop never allocate, lock or wait, so an audio thread or a network
// thread can use it. A full queue refuses the newest element instead of overwriting.
//
// Position p lives in slot p % capacity in round p / capacity. A slot's turn is 2r while it
// waits for the push of round r, 2r + 1 while it holds that element, and 2r + 2 once popped.
template <typename T> class MpmcQueue
{
public:
    static constexpr size_t kCacheLine = 64;

    explicit MpmcQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity)
    {
        // One extra slot keeps the last used slot off whatever follows the allocation.
        slots_ = new Slot[capacity_ + 1];
    }

    ~MpmcQueue()
    {
        for (size_t i = 0; i < capacity_; ++i)
            if ((slots_[i].turn.load(std::memory_order_relaxed) & 1) != 0)
                slots_[i].element()->~T();
        delete[] slots_;
    }

    MpmcQueue(const MpmcQueue&) = delete;
    MpmcQueue& operator=(const MpmcQueue&) = delete;

    // Puts value in at the back. On false (full at this moment) nothing changed and the
    // caller still has its value.
    template <typename U> bool try_push(U&& value) noexcept(std::is_nothrow_constructible_v<T, U&&>)
    {
        uint64_t h = head_.load(std::memory_order_acquire);
        for (;;)
        {
            Slot& slot = slots_[h % capacity_];
            const uint64_t round = h / capacity_;
            if (slot.turn.load(std::memory_order_acquire) == 2 * round)
            {
                if (head_.compare_exchange_strong(h, h + 1, std::memory_order_seq_cst))
                {
                    new (slot.storage) T(std::forward<U>(value));
                    slot.turn.store(2 * round + 1, std::memory_order_release);
                    return true;
                }
                // h now holds the position another producer moved head_ to.
            }
            else
            {
                const uint64_t previous = h;
                h = head_.load(std::memory_order_acquire);
                if (h == previous)
                    return false;
            }
        }
    }

    // Spins until there is room. Only for filling a queue that nobody else is using yet.
    template <typename U> void push(U&& value)
    {
        while (!try_push(std::forward<U>(value)))
            std::this_thread::yield();
    }

    // Moves the oldest element into out. On false (empty at this moment) out is untouched.
    bool try_pop(T& out) noexcept(std::is_nothrow_move_assignable_v<T>)
    {
        uint64_t t = tail_.load(std::memory_order_acquire);
        for (;;)
        {
            Slot& slot = slots_[t % capacity_];
            const uint64_t round = t / capacity_;
            if (slot.turn.load(std::memory_order_acquire) == 2 * round + 1)
            {
                if (tail_.compare_exchange_strong(t, t + 1, std::memory_order_seq_cst))
                {
                    T* element = slot.element();
                    out = std::move(*element);
                    element->~T();
                    slot.turn.store(2 * round + 2, std::memory_order_release);
                    return true;
                }
            }
            else
            {
                const uint64_t previous = t;
                t = tail_.load(std::memory_order_acquire);
                if (t == previous)
                    return false;
            }
        }
    }

    // Claimed pushes minus claimed pops: a snapshot that may be off while others work.
    int64_t size() const noexcept
    {
        return static_cast<int64_t>(head_.load(std::memory_order_acquire) -
                                    tail_.load(std::memory_order_acquire));
    }
    bool empty() const noexcept { return size() <= 0; }
    size_t capacity() const noexcept { return capacity_; }

private:
    struct alignas(kCacheLine) Slot
    {
        std::atomic<uint64_t> turn{0};
        alignas(T) unsigned char storage[sizeof(T)];

        T* element() { return std::launder(reinterpret_cast<T*>(storage)); }
    };

    const size_t capacity_;
    Slot* slots_ = nullptr;
    alignas(kCacheLine) std::atomic<uint64_t> head_{0};
    alignas(kCacheLine) std::atomic<uint64_t> tail_{0};
    // Keeps tail_ alone on its line even when an object follows the queue.
    char padding_[kCacheLine - sizeof(std::atomic<uint64_t>)] = {};
};

namespace qvr
{
using ::MpmcQueue;
} // namespace qvr
