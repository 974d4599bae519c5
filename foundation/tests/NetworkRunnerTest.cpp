// The network runner on its own: where posted work runs, what stop() waits for, what a throw
// does, and when the batch tick runs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

#include "foundation/NetworkRunner.h"
#include "testing/TestSupport.h"

using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace
{
std::string currentThreadName()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Runs on the network thread and returns once every step posted before it has run.
void flush(qvr::NetworkRunner& runner)
{
    std::atomic<bool> done{false};
    runner.post([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
}
} // namespace

TEST(NetworkRunnerTest, PostedWorkRunsInOrderOnTheNamedNetworkThread)
{
    qvr::NetworkRunner runner("RunnerTestNet");
    EXPECT_FALSE(runner.isRunning());
    runner.start();
    EXPECT_TRUE(runner.isRunning());
    EXPECT_FALSE(runner.isNetworkThread());

    std::vector<int> order;
    std::string name;
    bool onNetworkThread = false;
    for (int i = 0; i < 100; ++i)
        runner.post([&, i] { order.push_back(i); });
    runner.post(
        [&]
        {
            name = currentThreadName();
            onNetworkThread = runner.isNetworkThread();
        });
    flush(runner);
    runner.stop();

    EXPECT_FALSE(runner.isRunning());
    EXPECT_EQ(name, "RunnerTestNet");
    EXPECT_TRUE(onNetworkThread);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

// stop() returns once the work in flight has run: a connection the owner closed before it
// gets its last completion (the disconnect), a timer still waiting fires, and what one step
// posts from the network thread runs too.
TEST(NetworkRunnerTest, StopRunsTheWorkInFlightFirst)
{
    qvr::NetworkRunner runner("RunnerTestNet");
    runner.start();

    asio::steady_timer timer(runner.context(), 20ms);
    bool timerFired = false;
    timer.async_wait([&](const asio::error_code& error) { timerFired = !error; });
    int chained = 0;
    std::function<void()> chain = [&]
    {
        if (++chained < 50)
            runner.post(chain);
    };
    runner.post(chain);

    runner.stop();
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(chained, 50);
}

TEST(NetworkRunnerTest, StartsAgainAfterStopAndStopIsIdempotent)
{
    qvr::NetworkRunner runner("RunnerTestNet");
    runner.stop(); // never started
    for (int round = 0; round < 3; ++round)
    {
        runner.start();
        runner.start(); // already running: nothing
        int ran = 0;
        runner.post([&] { ++ran; });
        flush(runner);
        runner.stop();
        runner.stop();
        EXPECT_EQ(ran, 1) << "round " << round;
    }
}

// What a step throws, posted through the runner or handed to the context directly, is traced
// and the thread goes on with the next step.
TEST(NetworkRunnerTest, AThrowingStepIsContainedAndTheThreadRunsOn)
{
    struct Case
    {
        const char* what;
        std::function<void()> thrower;
    };
    const std::vector<Case> cases = {
        {"std::exception", [] { throw std::runtime_error("posted step failed"); }},
        {"something else", [] { throw 42; }},
    };

    qvr::NetworkRunner runner("RunnerTestNet");
    runner.start();
    for (const auto& c : cases)
    {
        int after = 0;
        runner.post(c.thrower);
        runner.post([&] { ++after; });
        // A handler of the owner's own, bypassing post().
        asio::post(runner.context(), c.thrower);
        runner.post([&] { ++after; });
        flush(runner);
        EXPECT_EQ(after, 2) << c.what;
        EXPECT_TRUE(runner.isRunning()) << c.what;
    }
    runner.stop();
}

// The first request after a quiet spell ticks at once; requests within a period of it wait
// for one more tick, which stop() drops: stop() does not wait out the period.
TEST(NetworkRunnerTest, RequestsWithinAPeriodShareOneTickThatStopDrops)
{
    qvr::NetworkRunner runner("RunnerTestNet");
    std::atomic<int> ticks{0};
    bool onNetworkThread = false;
    runner.setTick(std::chrono::hours(1),
                   [&]
                   {
                       onNetworkThread = runner.isNetworkThread();
                       ++ticks;
                   });
    runner.requestTick(); // not running: no tick
    runner.start();
    runner.requestTick();
    ASSERT_TRUE(waitUntil([&] { return ticks.load() == 1; }));
    for (int i = 0; i < 100; ++i)
        runner.requestTick();
    runner.stop();
    EXPECT_EQ(ticks.load(), 1);
    EXPECT_TRUE(onNetworkThread);

    // A new start ticks at once again for a request, and not for the one stop() dropped.
    runner.start();
    flush(runner);
    EXPECT_EQ(ticks.load(), 1);
    runner.stop();
}

// A tick that asks for itself is a periodic tick; stop() ends it (the request it made last
// goes with it, so a new start does not tick by itself), and a tick that throws keeps ticking.
TEST(NetworkRunnerTest, APeriodicTickTicksUntilStop)
{
    qvr::NetworkRunner runner("RunnerTestNet");
    std::atomic<int> ticks{0};
    runner.setTick(1ms,
                   [&]
                   {
                       runner.requestTick();
                       if (++ticks % 2 == 0)
                           throw std::runtime_error("tick failed");
                   });
    runner.start();
    runner.requestTick();
    ASSERT_TRUE(waitUntil([&] { return ticks.load() >= 5; }));
    runner.stop();
    const int atStop = ticks.load();

    runner.start();
    flush(runner);
    runner.stop();
    EXPECT_EQ(ticks.load(), atStop);
}
