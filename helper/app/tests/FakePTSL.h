/*
 * Plays Pro Tools towards the session monitor and records what it was asked. A test scripts
 * answers on one shared object, whose makeClient() can serve as the monitor's client factory and
 * whose presence can serve as its owner. A client call copies its scripted answer, then answer()
 * logs the call, waits out the delay and returns the copy, or nothing once that client is
 * cancelled. Script and log share one mutex and the counters are atomic, because the test and the
 * monitor use them from different threads. The shared object must outlive its clients, which hold
 * a reference to it.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helper/app/PTScriptThread.h"
#include "helper/ptsl/PTSLClient.h"

// Scripted Pro Tools for the session monitor's tests: the monitor owns (and deletes)
// its clients, so each FakePTSLClient only forwards to one shared FakePTSL.
class FakePTSL
{
public:
    struct Call
    {
        int32_t command;
        // 0 before the first pass that found a client connected; a call made after the third such
        // pass began carries 3. Tests can tell from it which calls fell into the same pass.
        int pollingPass; // number of polling passes the monitor had begun at the call
    };

    // Registration answers in order; once used up, the last one repeats.
    void setRegisterAnswers(std::vector<std::optional<ptsl::RegisterConnectionAnswer>> answers)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replaces whatever was left of the earlier script. With {nullopt, completed} the first
        // registration gets no answer and each later one succeeds; with an empty list none is
        // answered.
        registerAnswers_.assign(answers.begin(), answers.end());
    }
    void setTimeCodeRate(const std::optional<ptsl::TimeCodeRateAnswer>& a) { set(timeCodeRate_, a); }
    void setStartTime(const std::optional<ptsl::StartTimeAnswer>& a) { set(startTime_, a); }
    void setSampleRate(const std::optional<ptsl::SampleRateAnswer>& a) { set(sampleRate_, a); }
    // All three session answers at once, so that no poll sees half of a change.
    void setSessionAnswers(const std::optional<ptsl::TimeCodeRateAnswer>& timeCodeRate,
                           const std::optional<ptsl::StartTimeAnswer>& startTime,
                           const std::optional<ptsl::SampleRateAnswer>& sampleRate)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timeCodeRate_ = timeCodeRate;
        startTime_ = startTime;
        sampleRate_ = sampleRate;
    }
    void setTrackList(const std::optional<ptsl::TrackListAnswer>& a) { set(trackList_, a); }
    // Every call blocks this long unless its client is cancelled.
    void setCallDelay(std::chrono::milliseconds delay) { set(delay_, delay); }

    std::vector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A copy, so the caller can walk it while the monitor's thread goes on appending.
        return calls_;
    }
    size_t countCalls(int32_t command) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& c : calls_)
            n += c.command == command ? 1 : 0;
        return n;
    }
    int clientsCreated() const { return clientsCreated_.load(); }
    // Calls that are waiting out the call delay at this moment.
    int callsInFlight() const { return callsInFlight_.load(); }
    int clientsAlive() const { return clientsAlive_.load(); }

    std::unique_ptr<ptsl::PTSLClient> makeClient();

    // The presence the monitor asks once per pass; counts passes and polling passes.
    class Presence : public PTScriptThread::ClientPresence
    {
    public:
        bool hasConnectedClients() const override
        {
            passes.fetch_add(1);
            // Read once, so that the count and the returned value agree even if the test flips the
            // flag in between.
            const bool c = connected.load();
            if (c)
                pollingPasses.fetch_add(1);
            return c;
        }
        std::atomic<bool> connected{false};
        // Mutable because the monitor asks through a const method, which still has to count.
        mutable std::atomic<int> passes{0};
        mutable std::atomic<int> pollingPasses{0};
    };
    Presence presence;

    static ptsl::RegisterConnectionAnswer completedRegistration()
    {
        ptsl::RegisterConnectionAnswer a;
        a.status = ptsl::TaskStatus::Completed;
        a.sessionId = "fake";
        return a;
    }

private:
    friend class FakePTSLClient;

    // Both arguments must have the same type, as T is deduced from each. The lock is taken here,
    // so callers must not hold it.
    template <typename T> void set(T& field, const T& value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        field = value;
    }

    // Records the call, waits out the delay (or the cancel) and returns the scripted answer.
    template <typename T>
    std::optional<T> answer(int32_t command, const std::optional<T>& scripted,
                            const std::atomic<bool>& cancelled)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Logged before the wait, so a test sees the call while it still blocks, and cancelled
        // calls count too.
        calls_.push_back({command, presence.pollingPasses.load()});
        const auto delay = delay_;
        const auto copy = scripted;
        // Released before the wait; otherwise a long delay would block the test's setters and the
        // readers of the log.
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + delay;
        if (delay.count() > 0)
        {
            callsInFlight_.fetch_add(1);
            // Sleeps in steps of 1 ms so that a cancel from another thread ends a long delay
            // almost at once.
            while (std::chrono::steady_clock::now() < until && !cancelled.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            callsInFlight_.fetch_sub(1);
        }
        // Tested outside the delay branch, so a cancelled client gets nothing even when the delay
        // is 0.
        if (cancelled.load())
            return std::nullopt;
        return copy;
    }

    std::optional<ptsl::RegisterConnectionAnswer> nextRegisterAnswer(const std::atomic<bool>& cancelled)
    {
        std::optional<ptsl::RegisterConnectionAnswer> next;
        {
            // The inner scope ends the lock before answer() takes the same mutex, which is not
            // recursive: holding it would deadlock.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!registerAnswers_.empty())
            {
                next = registerAnswers_.front();
                // The last entry stays in the queue, which makes it repeat. An entry is used up
                // even if the call is then cancelled.
                if (registerAnswers_.size() > 1)
                    registerAnswers_.pop_front();
            }
        }
        return answer(ptsl::CommandId::RegisterConnection, next, cancelled);
    }

    mutable std::mutex mutex_;
    // Registration succeeds unless a test scripts otherwise, while the session and track answers
    // below start out empty, as if no response came.
    std::deque<std::optional<ptsl::RegisterConnectionAnswer>> registerAnswers_{completedRegistration()};
    std::optional<ptsl::TimeCodeRateAnswer> timeCodeRate_;
    std::optional<ptsl::StartTimeAnswer> startTime_;
    std::optional<ptsl::SampleRateAnswer> sampleRate_;
    std::optional<ptsl::TrackListAnswer> trackList_;
    std::chrono::milliseconds delay_{0};
    std::vector<Call> calls_;
    std::atomic<int> clientsCreated_{0};
    std::atomic<int> callsInFlight_{0};
    std::atomic<int> clientsAlive_{0};
};

// Carries no script of its own, just its cancel flag. The flag is never reset, so after cancel()
// every call on this client returns nothing, while a newly made client starts afresh.
class FakePTSLClient : public ptsl::PTSLClient
{
public:
    explicit FakePTSLClient(FakePTSL& fake) : fake_(fake) { fake_.clientsAlive_.fetch_add(1); }
    ~FakePTSLClient() override { fake_.clientsAlive_.fetch_sub(1); }

    std::optional<ptsl::RegisterConnectionAnswer> registerConnection(const std::string&,
                                                                     const std::string&) override
    {
        return fake_.nextRegisterAnswer(cancelled_);
    }
    std::optional<ptsl::TimeCodeRateAnswer> getSessionTimeCodeRate() override
    {
        // get() locks and unlocks before answer() locks again. The answer is thus fixed before the
        // delay: a script changed during the wait shows from the next call on.
        return fake_.answer(ptsl::CommandId::GetSessionTimeCodeRate, get(fake_.timeCodeRate_), cancelled_);
    }
    std::optional<ptsl::StartTimeAnswer> getSessionStartTime() override
    {
        return fake_.answer(ptsl::CommandId::GetSessionStartTime, get(fake_.startTime_), cancelled_);
    }
    std::optional<ptsl::SampleRateAnswer> getSessionSampleRate() override
    {
        return fake_.answer(ptsl::CommandId::GetSessionSampleRate, get(fake_.sampleRate_), cancelled_);
    }
    std::optional<ptsl::TrackListAnswer> getTrackList() override
    {
        return fake_.answer(ptsl::CommandId::GetTrackList, get(fake_.trackList_), cancelled_);
    }
    void cancel() override { cancelled_.store(true); }

private:
    template <typename T> T get(const T& field)
    {
        std::lock_guard<std::mutex> lock(fake_.mutex_);
        return field;
    }

    FakePTSL& fake_;
    // Atomic because cancel() comes from another thread than the call it interrupts.
    std::atomic<bool> cancelled_{false};
};

// Defined down here because make_unique needs the complete client class; inline because the header
// may be included in several source files.
inline std::unique_ptr<ptsl::PTSLClient> FakePTSL::makeClient()
{
    clientsCreated_.fetch_add(1);
    return std::make_unique<FakePTSLClient>(*this);
}

// Answer builders.
template <typename T> T completed()
{
    T answer;
    answer.status = ptsl::TaskStatus::Completed;
    return answer;
}

// An answer that reports an error, unlike nullopt, which stands for no answer at all.
template <typename T> T failed(const std::string& message = "No open session")
{
    T answer;
    answer.status = ptsl::TaskStatus::Failed;
    answer.errors.push_back({"PT_NoOpenedSession", message, false});
    return answer;
}
