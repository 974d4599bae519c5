#pragma once

// How long a click in the window would wait: a message posted to the message thread every
// 2 ms from a thread of its own, one at a time, and the longest any of them waited.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <juce_events/juce_events.h>

namespace bench
{
inline double millisecondsBetween(std::chrono::steady_clock::time_point from,
                                  std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

class MessageThreadProbe
{
public:
    MessageThreadProbe() : state_(std::make_shared<State>())
    {
        thread_ = std::thread(
            [state = state_]
            {
                while (state->running)
                {
                    if (!state->inFlight.exchange(true))
                    {
                        const auto posted = std::chrono::steady_clock::now();
                        juce::MessageManager::callAsync(
                            [state, posted]
                            {
                                state->record(millisecondsBetween(posted, std::chrono::steady_clock::now()));
                                state->inFlight = false;
                            });
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
    }
    ~MessageThreadProbe()
    {
        state_->running = false;
        thread_.join();
    }
    MessageThreadProbe(const MessageThreadProbe&) = delete;
    MessageThreadProbe& operator=(const MessageThreadProbe&) = delete;

    void reset() { state_->longest = 0.0; }
    double longestWaitMs() const { return state_->longest; }

private:
    struct State
    {
        void record(double ms) { longest = std::max(longest.load(), ms); }
        std::atomic<bool> running{true};
        std::atomic<bool> inFlight{false};
        std::atomic<double> longest{0.0};
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace bench
