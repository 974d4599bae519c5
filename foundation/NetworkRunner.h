#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <asio.hpp>

namespace qvr
{
// One network thread: it owns the io_context its owner's sockets run on, the work guard
// that keeps the context running while nothing is pending, and the thread itself (named,
// so profiles and per-thread CPU figures tell it apart). No exception leaves the thread: what
// a handler throws is traced and the context runs on.
//
// Owners that batch (hand what arrived to the message thread in one go, not one wake-up per
// message) set a tick: it runs on the network thread at most once per period, and only
// when asked for, so an idle runner never wakes.
//
// Threads: start, stop and setTick belong to the owner's thread; post, requestTick and the
// queries may be called from any thread.
class NetworkRunner
{
public:
    explicit NetworkRunner(std::string threadName);
    // Stops (see stop()).
    ~NetworkRunner();

    NetworkRunner(const NetworkRunner&) = delete;
    NetworkRunner& operator=(const NetworkRunner&) = delete;

    // The context the owner's sockets, timers and posts use.
    asio::io_context& context() { return context_; }
    const std::string& threadName() const { return threadName_; }

    // Starts the thread; nothing when it runs already. A runner stopped before starts afresh.
    void start();
    // Lets go of the work guard and joins once the work still pending has run: the owner
    // closes its sockets first, so their last completions run here. A tick asked for is
    // dropped. Nothing when it does not run. Not from the network thread.
    void stop();
    // Between start() and stop().
    bool isRunning() const { return running_.load(); }
    bool isNetworkThread() const { return context_.get_executor().running_in_this_thread(); }

    // Runs the step on the network thread; what it throws is traced there.
    template <typename Step> void post(Step&& step)
    {
        asio::post(context_,
                   [this, step = std::forward<Step>(step)]() mutable { runContained([&] { step(); }); });
    }

    // The owner's batch step and its least gap; set before start().
    void setTick(std::chrono::nanoseconds period, std::function<void()> tick);
    // Asks for the tick. It runs at once when the last one ran at least a period ago, else a
    // period after that one; every request made before it begins is answered by it. A tick
    // that wants to run again asks from inside. Nothing while the runner is not running.
    void requestTick();

private:
    void runThread();
    // Network thread: arms the timer for the next tick unless it is armed.
    void armTick();
    void onTick(const asio::error_code& error);
    void runContained(const std::function<void()>& step);

    const std::string threadName_;
    // Mutable for the query of the running thread, which asio offers on its executor only.
    mutable asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workGuard_;
    std::thread thread_;
    std::atomic<bool> running_{false};

    std::function<void()> tick_;
    std::chrono::nanoseconds tickPeriod_{0};
    asio::steady_timer tickTimer_{context_};
    // Set by a request until the tick that answers it begins.
    std::atomic<bool> tickRequested_{false};
    // Network thread only.
    bool tickArmed_ = false;
    std::chrono::steady_clock::time_point lastTick_ = std::chrono::steady_clock::time_point::min();
};
} // namespace qvr
