/*
 * Stands in for the daemon behind the DaemonConnection interface, with one FakeDaemonState shared
 * by the test, the connection and its operations. Starting an operation raises the counts or
 * returns the refusal code, and destroying the operation lowers the live count again. Replies take
 * another path: post() queues a function and wakes wait(), and processReplies() then runs it on
 * the thread that calls it.
 */
#pragma once

// A daemon connection for tests that feed the browser's replies in by hand: it counts the
// operations the browser starts and still holds, can refuse them with a chosen code, and
// runs posted replies on the browsing thread as the daemon's replies would run.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/dnssd/DaemonConnection.h"

namespace dnssd_test
{
enum class OperationKind
{
    browse,
    resolve,
    lookup
};

// The mutex guards the other fields. Those without a locking method, refuseWith and
// waitWholeTimeout, are best set before browsing starts or with the mutex held.
struct FakeDaemonState
{
    std::mutex mutex;
    std::condition_variable posted;
    std::map<OperationKind, int> started;
    std::map<OperationKind, int> live;
    std::map<OperationKind, DNSServiceErrorType> refuseWith;
    std::vector<std::function<void()>> replies;
    // Whether wait() sleeps its whole time-out when nothing is posted, as a real socket would.
    bool waitWholeTimeout = false;

    int startedCount(OperationKind kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Looking up a kind not seen yet inserts a 0, so even this read changes the map and needs
        // the lock.
        return started[kind];
    }
    int liveCount(OperationKind kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return live[kind];
    }
    void post(std::function<void()> reply)
    {
        std::lock_guard<std::mutex> lock(mutex);
        replies.push_back(std::move(reply));
        posted.notify_all();
    }
    // The queue is empty as soon as processReplies() has taken it, so the last batch may still be
    // running when this returns true.
    bool repliesDone()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return replies.empty();
    }
};

class FakeOperation : public dnssd::Operation
{
public:
    FakeOperation(std::shared_ptr<FakeDaemonState> state, OperationKind kind)
        : state_(std::move(state)), kind_(kind)
    {
    }
    // Takes the state's mutex, so an operation must not be destroyed by code that already holds
    // it.
    ~FakeOperation() override
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        --state_->live[kind_];
    }

private:
    // Shared ownership keeps the counts alive for an operation that outlasts its connection.
    std::shared_ptr<FakeDaemonState> state_;
    OperationKind kind_;
};

class FakeDaemonConnection : public dnssd::DaemonConnection
{
public:
    explicit FakeDaemonConnection(std::shared_ptr<FakeDaemonState> state) : state_(std::move(state)) {}

    // The callback and its context are dropped: replies come only through post().
    DNSServiceErrorType browse(dnssd::OperationPtr& operation, uint32_t, const char*, DNSServiceBrowseReply,
                               void*) override
    {
        return start(operation, OperationKind::browse);
    }
    DNSServiceErrorType resolve(dnssd::OperationPtr& operation, uint32_t, const char*, const char*,
                                const char*, DNSServiceResolveReply, void*) override
    {
        return start(operation, OperationKind::resolve);
    }
    DNSServiceErrorType getAddrInfo(dnssd::OperationPtr& operation, uint32_t, const char*,
                                    dnssd::AddrInfoReply, void*) override
    {
        return start(operation, OperationKind::lookup);
    }

    int wait(std::chrono::milliseconds timeout) override
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        // Normally capped at 5 ms to keep tests quick: a time-out of 200 ms waits 5, one of 2 ms
        // waits 2.
        const auto limit =
            state_->waitWholeTimeout ? timeout : std::min(timeout, std::chrono::milliseconds(5));
        // The condition is checked before sleeping, so a reply posted earlier is not missed.
        state_->posted.wait_for(lock, limit, [this] { return !state_->replies.empty(); });
        return int(state_->replies.size());
    }

    DNSServiceErrorType processReplies() override
    {
        std::vector<std::function<void()>> replies;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // Taken out under the lock but run without it, because a reply may itself post, start
            // or destroy an operation, which locks the same mutex. What is posted meanwhile waits
            // for the next call.
            replies.swap(state_->replies);
        }
        for (auto& reply : replies)
            reply();
        return kDNSServiceErr_NoError;
    }

private:
    DNSServiceErrorType start(dnssd::OperationPtr& operation, OperationKind kind)
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const auto refused = state_->refuseWith.find(kind);
        // A refused start leaves both counts and the operation untouched. An entry of
        // kDNSServiceErr_NoError refuses nothing.
        if (refused != state_->refuseWith.end() && refused->second != kDNSServiceErr_NoError)
            return refused->second;
        ++state_->started[kind];
        ++state_->live[kind];
        // The pointer has to come in empty: replacing an older FakeOperation would run its
        // destructor, which locks the mutex held here.
        operation = std::make_unique<FakeOperation>(state_, kind);
        return kDNSServiceErr_NoError;
    }

    std::shared_ptr<FakeDaemonState> state_;
};
} // namespace dnssd_test
