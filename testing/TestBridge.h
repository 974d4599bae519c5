#pragma once

// The meter bridge of the tests, built on the real TCP client: it connects to a plug-in
// system (the real meter-data server or the fake one) on loopback, sends bridge commands and
// keeps everything it receives in arrival order. A collector thread takes each command off
// the client's queue as it arrives, so the arrival time of every UpdateMeterData is known to
// about a millisecond: tests can ask for the longest gap in the meter stream.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "foundation/Client.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/QVRCommands.h"
#include "foundation/UpdateMeterData.h"
#include "testing/TestSupport.h"

namespace testing_support
{
class TestBridge : public qvr::Client::ErrorHandler
{
public:
    using Clock = std::chrono::steady_clock;

    explicit TestBridge(DeviceID id = DeviceID::createRandom());
    ~TestBridge() override;
    TestBridge(const TestBridge&) = delete;
    TestBridge& operator=(const TestBridge&) = delete;

    // Connects and waits (without pumping messages) until the connection stands or failed.
    bool connect(uint16_t port, const std::string& address = "127.0.0.1");
    // Starts connecting and returns at once; isConnected() tells when it stands.
    bool startConnect(uint16_t port, const std::string& address = "127.0.0.1");
    bool isConnected() const { return connected_.load(); }
    bool isDisconnected() const { return disconnected_.load(); }
    // Closes the connection and waits for the client to report it.
    void close();

    // The bridge's half of the handshake: its device info and the meter types it measures.
    void announce(uint64_t meterTypes = 0, const std::string& name = "Test Bridge");
    // Switches this bridge's meter stream on or off.
    void setMeterData(bool on);
    // Takes ownership.
    void send(Command* command);

    // Whether received meter messages are kept (all<UpdateMeterData>() sees them) or only
    // timed and handed back at once; long streams are timed without keeping ~1 MB each.
    void keepMeterData(bool keep) { keepMeterData_ = keep; }

    // Makes what arrived so far visible to all(), next() and receivedCount().
    void collect();

    // Pumps the message loop (a server in this process handles commands on its timer) until
    // a command of the type has arrived count times in all.
    template <typename T>
    std::vector<T*> waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        std::vector<T*> found;
        pumpUntil(
            [&]
            {
                found = all<T>();
                return found.size() >= count;
            },
            timeout);
        return found;
    }

    // Same without running the message loop.
    template <typename T>
    std::vector<T*> waitWithoutPumping(size_t count, std::chrono::milliseconds timeout)
    {
        std::vector<T*> found;
        waitUntil(
            [&]
            {
                found = all<T>();
                return found.size() >= count;
            },
            timeout);
        return found;
    }

    // Every received command of the type, oldest first; they stay the bridge's until clear().
    template <typename T> std::vector<T*> all()
    {
        collect();
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<T*> out;
        for (auto& command : received_)
            if (command->commandType_ == T::kCommandType)
                if (auto* typed = dynamic_cast<T*>(command.get()))
                    out.push_back(typed);
        return out;
    }

    // The next command of the type after the one next() returned last (the bridge keeps it);
    // pumps the message loop while it waits. Null when none came in time.
    template <typename T> T* next(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        T* found = nullptr;
        pumpUntil(
            [&]
            {
                collect();
                std::lock_guard<std::mutex> lock(mutex_);
                for (; found == nullptr && nextIndex_ < received_.size(); ++nextIndex_)
                    if (received_[nextIndex_]->commandType_ == T::kCommandType)
                        found = dynamic_cast<T*>(received_[nextIndex_].get());
                return found != nullptr;
            },
            timeout);
        return found;
    }

    // Drops everything received so far.
    void clear();

    // The ids received so far, in order (for failure messages).
    std::string describe();
    // The names in every UpdatePlugins received so far, each in double quotes, in order.
    std::string receivedPluginNames();
    // Pumps the message loop until an UpdatePlugins with a plug-in of this name has arrived.
    bool receivesPluginNamed(const std::string& name,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    size_t receivedCount();
    const DeviceID& id() const { return id_; }

    // The meter stream as it arrived: every UpdateMeterData since the start or the last
    // resetMeterTiming(), whether kept or not.
    size_t meterMessageCount() const;
    std::vector<Clock::time_point> meterArrivals() const;
    // The longest time between two consecutive meter messages (zero below two messages).
    Clock::duration longestMeterGap() const;
    // The gaps longer than the limit, in arrival order.
    std::vector<Clock::duration> meterGapsOver(Clock::duration limit) const;
    void resetMeterTiming();
    // Meter messages the client dropped because every pooled message was still out.
    uint64_t droppedMeterDataCount() const { return client_->droppedMeterDataCount(); }

    void notifiy_disconnected(qvr::Client*) override;
    void notifiy_connected(qvr::Client*) override { connected_ = true; }

private:
    void collectLoop();
    // Takes at most limit commands from the client's queue; the collector thread and
    // collect() both call it. Bounded, so that a caller never chases a stream that arrives
    // as fast as it is taken.
    void drainQueue(size_t limit);

    DeviceID id_;
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::thread network_;
    QVRCommandFactory factory_;
    qvr::QVRCommandQueue queue_;
    std::shared_ptr<qvr::Client> client_;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Command, qvr::CommandDeleter>> received_;
    size_t nextIndex_ = 0;
    std::vector<Clock::time_point> meterArrivals_;

    std::atomic<bool> keepMeterData_{true};
    std::atomic<bool> connected_{false};
    std::atomic<bool> disconnected_{false};
    std::atomic<bool> stopCollecting_{false};
    std::thread collector_;
};
} // namespace testing_support
