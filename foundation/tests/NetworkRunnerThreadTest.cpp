// The network runner used from several threads at once: posts and tick requests race with
// each other and with stop, and owners are deleted while their work is in flight. Run under
// ThreadSanitizer; the checks also hold without it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/NetworkRunner.h"
#include "testing/TestSupport.h"

using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace
{
// An owner as the network classes are: state its network work touches, a runner, and a
// destructor that ends the work before the state goes. Its work keeps a timer and a chain
// of posts going until told to stop.
class Owner
{
public:
    Owner() : timer_(runner_.context())
    {
        runner_.setTick(100us, [this] { ++ticks_; });
        runner_.start();
        runner_.post([this] { step(); });
        armTimer();
    }

    ~Owner()
    {
        // The owner's part: its work stops asking for more (sockets closed, timers
        // cancelled); what is in flight runs out inside stop().
        runner_.post(
            [this]
            {
                closing_ = true;
                timer_.cancel();
            });
        runner_.stop();
        EXPECT_FALSE(timerPending_);
    }

    qvr::NetworkRunner& runner() { return runner_; }
    int steps() const { return steps_.load(); }

private:
    void step()
    {
        state_.push_back(steps_++);
        if (state_.size() > 64)
            state_.clear();
        runner_.requestTick();
        if (!closing_)
            runner_.post([this] { step(); });
    }

    void armTimer()
    {
        timerPending_ = true;
        timer_.expires_after(50us);
        timer_.async_wait(
            [this](const asio::error_code& error)
            {
                timerPending_ = false;
                if (!error && !closing_)
                    armTimer();
            });
    }

    std::vector<int> state_;
    std::atomic<int> steps_{0};
    int ticks_ = 0;
    bool closing_ = false;
    bool timerPending_ = false;
    qvr::NetworkRunner runner_{"OwnerNet"};
    asio::steady_timer timer_;
};
} // namespace

// Owners made and deleted over and over while their work runs and other threads post to
// them: nothing runs after its owner has gone (ASan and TSan would report it).
TEST(NetworkRunnerThreadTest, OwnersStopFromTheirDestructorWithWorkInFlight)
{
    for (int round = 0; round < 20; ++round)
    {
        auto owner = std::make_unique<Owner>();
        std::atomic<bool> go{true};
        std::atomic<int> posted{0};
        std::thread poster(
            [&]
            {
                while (go)
                {
                    owner->runner().post([&] { ++posted; });
                    owner->runner().requestTick();
                    std::this_thread::yield();
                }
            });
        ASSERT_TRUE(waitUntil([&] { return owner->steps() > 10 && posted.load() > 10; }));
        go = false;
        poster.join();
        owner.reset();
    }
}

// Posts and tick requests from many threads: every post runs, one at a time on the network
// thread (a plain counter, which TSan checks), and no request is lost: the last tick sees
// everything produced before the last request.
TEST(NetworkRunnerThreadTest, PostsAndTickRequestsFromManyThreadsAreAllAnswered)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;

    qvr::NetworkRunner runner("RunnerThreadNet");
    std::atomic<int> produced{0};
    std::atomic<int> seenByTick{0};
    runner.setTick(200us, [&] { seenByTick = produced.load(); });
    runner.start();

    int ran = 0;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < kPerThread; ++i)
                {
                    runner.post([&] { ++ran; });
                    ++produced;
                    runner.requestTick();
                }
            });
    go = true;
    for (auto& thread : threads)
        thread.join();

    EXPECT_TRUE(waitUntil([&] { return seenByTick.load() == kThreads * kPerThread; }));
    runner.stop();
    EXPECT_EQ(ran, kThreads * kPerThread);
}

// stop() while other threads still post and ask for ticks: it returns, and a start after it
// serves the posts again.
TEST(NetworkRunnerThreadTest, StopRacesWithPostsAndTickRequests)
{
    qvr::NetworkRunner runner("RunnerThreadNet");
    std::atomic<int> ticks{0};
    runner.setTick(50us,
                   [&]
                   {
                       ++ticks;
                       runner.requestTick();
                   });
    std::atomic<bool> go{true};
    std::atomic<int> ran{0};
    runner.start();
    std::thread poster(
        [&]
        {
            while (go)
            {
                runner.post([&] { ++ran; });
                runner.requestTick();
                std::this_thread::yield();
            }
        });
    for (int round = 0; round < 20; ++round)
    {
        const int before = ran.load();
        runner.start();
        runner.requestTick();
        ASSERT_TRUE(waitUntil([&] { return ran.load() > before; })) << "round " << round;
        runner.stop();
    }
    go = false;
    poster.join();
    EXPECT_GT(ticks.load(), 0);
}
