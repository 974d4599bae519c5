/*
 * Pins down how an event treats its callbacks: the order of calls, what happens when subscriptions
 * begin or end during a notification, and who may be destroyed first. add() returns a handle that
 * owns the subscription, and the callback stays subscribed until the handle, or the holder it was
 * moved into, lets go. That is why the tests keep handles in variables that otherwise look unused.
 * What was called is mostly read from a log of names compared with the expected order.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/picoevents.h"

using picoevents::Event;
using picoevents::ScopedCallbacksHolder;

namespace
{
// Records the order of calls; a name per callback.
struct CallLog
{
    std::vector<std::string> calls;
    // The callback keeps a pointer to this log and its own copy of the name, so the log must
    // neither move nor go away while the callback can still be called.
    std::function<void()> record(const std::string& name)
    {
        return [this, name] { calls.push_back(name); };
    }
};

// Notes its own destruction, so a test can see when the event freed a callback.
struct DestructionProbe
{
    std::vector<std::string>* log;
    std::string name;
    // Runs for temporaries and copies too, so making a probe can already add entries to the log.
    ~DestructionProbe() { log->push_back(name); }
};
} // namespace

TEST(PicoEvents, notifyingWithoutCallbacksCallsNothing)
{
    Event<> event;
    event.notify();
    EXPECT_EQ(event.size(), 0u);
    EXPECT_FALSE(event.isNotifying());
}

TEST(PicoEvents, callsInOrderOfAddingUntilSubscriptionsEnd)
{
    Event<> event;
    CallLog log;
    auto a = event.add(log.record("a"));
    auto b = event.add(log.record("b"));
    auto c = event.add(log.record("c"));
    event.notify();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"a", "b", "c"}));

    // Ending the middle subscription must leave the order of its neighbours alone.
    b.reset();
    EXPECT_EQ(event.size(), 2u);
    log.calls.clear();
    event.notify();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"a", "c"}));
}

TEST(PicoEvents, argumentsReachEveryCallback)
{
    Event<int, const std::string&> event;
    std::vector<std::string> seen;
    auto a = event.add([&](int n, const std::string& s) { seen.push_back(s + std::to_string(n)); });
    auto b = event.add([&](int n, const std::string& s) { seen.push_back(std::to_string(n) + s); });
    event.notify(7, "x");
    EXPECT_EQ(seen, (std::vector<std::string>{"x7", "7x"}));
}

TEST(PicoEvents, callbackEndingTheNextSubscriptionSkipsItAndCallsTheRest)
{
    Event<> event;
    CallLog log;
    // Declared ahead of the first callback, which captures it by reference, but filled only after
    // that callback was added. This way b comes second in the order.
    std::unique_ptr<Event<>::ScopedCallbackID> b;
    auto a = event.add(
        [&]
        {
            log.calls.push_back("a");
            b.reset(); // frees b's subscription while the event is notifying
        });
    b = event.add(log.record("b"));
    auto c = event.add(log.record("c"));

    event.notify();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(event.size(), 2u);
    EXPECT_FALSE(event.isNotifying());
}

TEST(PicoEvents, callbackEndingItsOwnSubscriptionStaysValidUntilItReturns)
{
    Event<> event;
    CallLog log;
    std::unique_ptr<Event<>::ScopedCallbackID> self;
    // The capture lives in the callback object; using it after ending the subscription
    // would read freed memory if the callback were destroyed at once.
    auto captured = std::make_shared<std::string>("self");
    self = event.add(
        [&log, &self, captured]
        {
            self.reset();
            log.calls.push_back(*captured);
        });
    auto after = event.add(log.record("after"));
    // Drops the test's own reference; the string now lives only as long as the callback does.
    captured.reset();

    event.notify();
    // The second round shows that the ended subscription is really gone: only "after" is added to
    // the log.
    event.notify();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"self", "after", "after"}));
    EXPECT_EQ(event.size(), 1u);
}

TEST(PicoEvents, callbackDestroyingAnotherSubscribersHolderEndsAllItsSubscriptions)
{
    Event<> event;
    CallLog log;
    auto other = std::make_unique<ScopedCallbacksHolder>();
    ScopedCallbacksHolder mine;
    mine.add(event.add(
        [&]
        {
            log.calls.push_back("destroyer");
            other.reset();
        }));
    // The two holders alternate, so the destroyed one loses a callback right after the running one
    // and another behind a callback that must still be called.
    other->add(event.add(log.record("other1")));
    mine.add(event.add(log.record("mine")));
    other->add(event.add(log.record("other2")));
    EXPECT_EQ(event.size(), 4u);

    event.notify();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"destroyer", "mine"}));
    EXPECT_EQ(event.size(), 2u);
}

TEST(PicoEvents, holderRemovesExactlyItsOwnCallbacksAfterOthersWereRemoved)
{
    Event<> event;
    CallLog log;
    auto first = std::make_unique<ScopedCallbacksHolder>();
    auto second = std::make_unique<ScopedCallbacksHolder>();
    auto loose = event.add(log.record("loose"));
    first->add(event.add(log.record("f1")));
    second->add(event.add(log.record("s1")));
    first->add(event.add(log.record("f2")));
    second->add(event.add(log.record("s2")));

    // Removes the first entry, which shifts the rest. The holders must still end their own
    // callbacks, and not whatever now stands at the old places.
    loose.reset();
    first.reset();
    EXPECT_EQ(event.size(), 2u);
    event.notify();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"s1", "s2"}));

    second.reset();
    EXPECT_EQ(event.size(), 0u);
}

TEST(PicoEvents, holderEndsItsSubscriptionsLastAddedFirst)
{
    Event<> event;
    // Declared outside the inner scope because the probes write to it while the holder is being
    // destroyed.
    std::vector<std::string> destroyed;
    {
        ScopedCallbacksHolder holder;
        auto one = std::make_shared<DestructionProbe>(DestructionProbe{&destroyed, "one"});
        auto two = std::make_shared<DestructionProbe>(DestructionProbe{&destroyed, "two"});
        holder.add(event.add([one] {}));
        holder.add(event.add([two] {}));
        // The event's callbacks now hold the only references.
        one.reset();
        two.reset();
        // Forgets the entries made by the temporary probes above, so that only the destructions
        // caused by the holder are compared.
        destroyed.clear();
    }
    EXPECT_EQ(destroyed, (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(event.size(), 0u);
}

TEST(PicoEvents, detachedSubscriptionDestroysWithoutEffect)
{
    Event<> event;
    CallLog log;
    auto a = event.add(log.record("a"));
    auto b = event.add(log.record("b"));
    // Arrow and dot differ here: this ends the subscription but keeps the handle object, while
    // a.reset() below destroys the handle.
    a->reset();
    EXPECT_FALSE(a->isAttached());
    EXPECT_EQ(event.size(), 1u);
    a.reset(); // destroying the detached subscription removes nothing more
    EXPECT_EQ(event.size(), 1u);
    event.notify();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"b"}));
}

TEST(PicoEvents, callbackAddedDuringNotificationIsFirstCalledByTheNextOne)
{
    Event<> event;
    CallLog log;
    std::unique_ptr<Event<>::ScopedCallbackID> late;
    auto adder = event.add(
        [&]
        {
            // Adds once only; without the check each notification would subscribe again and
            // replace the handle.
            if (late == nullptr)
                late = event.add(log.record("late"));
        });
    event.notify();
    EXPECT_TRUE(log.calls.empty());
    event.notify();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"late"}));
}

TEST(PicoEvents, nestedNotificationCallsEachCallbackOncePerLevel)
{
    Event<> event;
    CallLog log;
    int depth = 0;
    auto outer = event.add(
        [&]
        {
            log.calls.push_back("outer");
            // Only the first call notifies again; otherwise the recursion would not end.
            if (depth++ == 0)
                event.notify();
        });
    auto other = event.add(log.record("other"));
    event.notify();
    // The inner round runs to its end, giving the second "outer" and the first "other", before the
    // outer round goes on to its own "other".
    EXPECT_EQ(log.calls, (std::vector<std::string>{"outer", "outer", "other", "other"}));
}

TEST(PicoEvents, disabledEventCallsNothing)
{
    Event<> event;
    CallLog log;
    auto a = event.add(log.record("a"));
    event.setEnabled(false);
    event.notify();
    EXPECT_TRUE(log.calls.empty());
    event.setEnabled(true);
    event.notify();
    // A notification sent while disabled is dropped and not made up for later; the subscription
    // itself survives.
    EXPECT_EQ(log.calls.size(), 1u);
}

TEST(PicoEvents, subscriptionOutlivingItsEventEndsSafely)
{
    auto event = std::make_unique<Event<>>();
    ScopedCallbacksHolder holder;
    holder.add(event->add([] {}));
    auto loose = event->add([] {});
    // The event goes first and detaches its subscriptions, so ending them afterwards must not
    // touch the freed event.
    event.reset();
    EXPECT_FALSE(loose->isAttached());
    loose.reset();
    holder.clearSubscriptions();
    EXPECT_EQ(holder.numSubscriptions(), 0u);
}

TEST(PicoEvents, callbackDestroyingTheEventStopsTheNotification)
{
    auto event = std::make_unique<Event<>>();
    CallLog log;
    ScopedCallbacksHolder holder;
    holder.add(event->add(
        [&]
        {
            log.calls.push_back("killer");
            event.reset();
        }));
    holder.add(event->add(log.record("after")));
    // The event is destroyed inside this call, so notify() must not use its own members once the
    // callback has returned. The pointer is null afterwards, and the holder is left with detached
    // subscriptions.
    event->notify();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"killer"}));
}
