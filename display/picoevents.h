#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <utility>
#include <vector>

// A small signal/slot mechanism for the message thread. A publisher owns one Event per
// kind of change; a subscriber keeps each subscription in a ScopedCallbacksHolder so
// that it ends by itself when the subscriber goes.
//
// Callbacks may end their own subscription, or any other, while the event notifies:
// during a notification a removed callback is only marked dead and is unlinked once the
// outermost notification has finished, so the running callback (and everything it
// captured) stays alive until it returns, and no list position is ever invalidated
// under the loop.
namespace picoevents
{
// Lets one holder own subscriptions of events of any argument list.
class ScopedCallbackIDBase
{
public:
    virtual ~ScopedCallbackIDBase() = default;
};

template <typename... Args> class Event
{
public:
    using Callback = std::function<void(Args...)>;

private:
    struct Entry
    {
        Callback callback;
        bool live = true;
    };

    // Shared with the subscriptions (weakly), so a subscription that outlives its event
    // finds it gone instead of writing into freed memory.
    struct State
    {
        std::list<Entry> entries;
        std::size_t liveCount = 0;
        int notifyDepth = 0;
        bool hasDead = false;
        bool destroyed = false;

        void remove(typename std::list<Entry>::iterator node)
        {
            if (!node->live)
                return;
            node->live = false;
            --liveCount;
            if (notifyDepth > 0)
                hasDead = true; // unlinked after the notification
            else
                entries.erase(node);
        }

        void sweep()
        {
            if (!hasDead)
                return;
            hasDead = false;
            for (auto it = entries.begin(); it != entries.end();)
                it = it->live ? std::next(it) : entries.erase(it);
        }
    };

public:
    // One subscription: ends (removes its callback) when destroyed or reset.
    class ScopedCallbackID : public ScopedCallbackIDBase
    {
    public:
        ~ScopedCallbackID() override { reset(); }

        ScopedCallbackID(const ScopedCallbackID&) = delete;
        ScopedCallbackID& operator=(const ScopedCallbackID&) = delete;

        // Ends the subscription now; afterwards the object is detached and its
        // destruction does nothing.
        void reset()
        {
            if (!attached_)
                return;
            attached_ = false;
            if (auto state = state_.lock(); state && !state->destroyed)
                state->remove(node_);
            state_.reset();
        }

        bool isAttached() const { return attached_ && !state_.expired(); }

    private:
        friend class Event;
        ScopedCallbackID(std::weak_ptr<State> state, typename std::list<Entry>::iterator node)
            : state_(std::move(state)), node_(node), attached_(true)
        {
        }

        std::weak_ptr<State> state_;
        typename std::list<Entry>::iterator node_;
        bool attached_ = false;
    };

    Event() : state_(std::make_shared<State>()) {}
    ~Event() { state_->destroyed = true; }

    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Appends the callback; the returned subscription removes it again.
    std::unique_ptr<ScopedCallbackID> add(Callback callback)
    {
        state_->entries.push_back(Entry{std::move(callback), true});
        ++state_->liveCount;
        return std::unique_ptr<ScopedCallbackID>(
            new ScopedCallbackID(state_, std::prev(state_->entries.end())));
    }

    // Calls every live callback in the order added. Callbacks added during the
    // notification are first called by the next one.
    void notify(Args... args)
    {
        if (!enabled_)
            return;
        // Keeps the list alive should a callback destroy the event itself.
        auto state = state_;
        const std::size_t count = state->entries.size();
        ++state->notifyDepth;
        auto it = state->entries.begin();
        for (std::size_t i = 0; i < count && !state->destroyed; ++i, ++it)
            if (it->live)
                it->callback(args...);
        if (--state->notifyDepth == 0)
            state->sweep();
    }

    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }

    // Number of subscribed callbacks (removed ones do not count, even while a
    // notification still holds their nodes).
    std::size_t size() const { return state_->liveCount; }
    bool isNotifying() const { return state_->notifyDepth > 0; }

private:
    std::shared_ptr<State> state_;
    bool enabled_ = true;
};

// Owns subscriptions; ends them, last added first, when destroyed.
class ScopedCallbacksHolder
{
public:
    ScopedCallbacksHolder() = default;
    virtual ~ScopedCallbacksHolder() { clearSubscriptions(); }

    ScopedCallbacksHolder(const ScopedCallbacksHolder&) = delete;
    ScopedCallbacksHolder& operator=(const ScopedCallbacksHolder&) = delete;

    void add(std::unique_ptr<ScopedCallbackIDBase> subscription)
    {
        if (subscription != nullptr)
            subscriptions_.push_back(std::move(subscription));
    }

    void clearSubscriptions()
    {
        while (!subscriptions_.empty())
            subscriptions_.pop_back();
    }

    std::size_t numSubscriptions() const { return subscriptions_.size(); }

private:
    std::vector<std::unique_ptr<ScopedCallbackIDBase>> subscriptions_;
};
} // namespace picoevents
