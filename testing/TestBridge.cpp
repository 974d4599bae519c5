/*
 * Runs a client between three threads. The network thread runs io_, on which the client does its
 * work; the collector thread moves commands from queue_ into received_ and notes when meter
 * messages came; the test's thread sends commands and reads what was kept. mutex_ guards
 * received_, nextIndex_ and meterArrivals_, while the connection flags are atomics set by the
 * client's callbacks. Most readers call collect() first, so that they also see what still waits in
 * the queue.
 */
#include "testing/TestBridge.h"

#include <algorithm>

namespace testing_support
{
using namespace std::chrono_literals;

TestBridge::TestBridge(DeviceID id) : id_(id)
{
    queue_.acceptMeterData_ = true;
    // The guard must exist before the thread starts: without work, run() would return at once and
    // nothing would serve the client.
    guard_.emplace(io_.get_executor());
    network_ = std::thread([this] { io_.run(); });
    client_ = std::make_shared<qvr::Client>(io_, factory_, queue_, this,
                                            asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0), DeviceID());
    collector_ = std::thread([this] { collectLoop(); });
}

TestBridge::~TestBridge()
{
    client_->close();
    // A bridge that never connected passes at once, as connected_ is still false. The wait comes
    // before io_.stop(), since the network thread must still run to report the close.
    waitUntil([this] { return disconnected_.load() || !connected_.load(); }, 2000ms);
    guard_.reset();
    io_.stop();
    network_.join();
    // The collector ends with one more drain, so the queue and the client must outlive this join.
    stopCollecting_ = true;
    collector_.join();
    client_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

bool TestBridge::startConnect(uint16_t port, const std::string& address)
{
    // The address must be a numeric IP: make_address() looks up no names and throws on other text.
    return client_->connect({asio::ip::tcp::endpoint(asio::ip::make_address(address), port)});
}

bool TestBridge::connect(uint16_t port, const std::string& address)
{
    if (!startConnect(port, address))
        return false;
    // disconnected_ never goes back to false, so each connection needs a new bridge.
    waitUntil([this] { return connected_.load() || disconnected_.load(); });
    return connected_.load();
}

void TestBridge::close()
{
    client_->close();
    waitUntil([this] { return disconnected_.load(); });
}

void TestBridge::notifiy_disconnected(qvr::Client*)
{
    // Set first, so that whoever sees connected_ fall back to false already finds disconnected_
    // true.
    disconnected_ = true;
    connected_ = false;
}

void TestBridge::announce(uint64_t meterTypes, const std::string& name)
{
    auto* info = new UpdateDeviceInfo();
    info->deviceID_ = id_;
    info->name_ = name.c_str();
    send(info);
    auto* types = new UpdateMeasureMeterTypes();
    types->deviceID_ = id_;
    types->meterTypes_ = meterTypes;
    send(types);
}

void TestBridge::setMeterData(bool on)
{
    auto* command = new SendMeterData();
    command->deviceID_ = id_;
    command->sendMeterData_ = on ? 1 : 0;
    send(command);
}

void TestBridge::send(Command* command)
{
    client_->send(command);
}

void TestBridge::collectLoop()
{
    while (!stopCollecting_.load())
    {
        drainQueue(qvr::QVRCommandQueue::kDefaultCapacity);
        std::this_thread::sleep_for(1ms);
    }
    // Takes what arrived between the last pass and the stop.
    drainQueue(qvr::QVRCommandQueue::kDefaultCapacity);
}

void TestBridge::drainQueue(size_t limit)
{
    // Popping and keeping happen under one lock: the collector thread and a test's
    // collect() both drain, and a command popped by one must be visible before a later
    // command popped by the other (a test that saw the colours must also see the list).
    std::lock_guard<std::mutex> lock(mutex_);
    qvr::ReceivedCommand command;
    // The limit is tested before try_pop(), so no command is popped and then lost when the limit
    // is reached.
    for (size_t taken = 0; taken < limit && queue_.try_pop(command); ++taken)
    {
        const bool meterData = command->commandType_ == UpdateMeterData::kCommandType;
        if (!meterData)
        {
            received_.push_back(std::move(command));
            continue;
        }
        // This is the time of popping, so it can trail the arrival by the collector's sleep.
        meterArrivals_.push_back(Clock::now());
        // A kept meter message is a copy: the client's pooled one goes back at once, as the
        // bridge's message thread hands it back, so keeping many never stalls the stream.
        if (keepMeterData_.load())
            if (auto* meters = dynamic_cast<UpdateMeterData*>(command.get()))
                received_.emplace_back(new UpdateMeterData(*meters));
        command.reset();
    }
}

void TestBridge::collect()
{
    // What had arrived when collect() was called; later arrivals are the collector's.
    const auto waiting = queue_.size();
    // The call matters even with a limit of 0: it waits for the lock, and so for a drain under way
    // in the collector to finish storing its commands.
    drainQueue(waiting > 0 ? static_cast<size_t>(waiting) : 0);
}

void TestBridge::clear()
{
    // Without this, commands still queued would turn up after the clear. Pointers from all() and
    // next() dangle afterwards; the meter timing stays.
    collect();
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
    nextIndex_ = 0;
}

std::string TestBridge::describe()
{
    collect();
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const auto& command : received_)
        text += std::to_string(command->commandType_) + " ";
    return text;
}

std::string TestBridge::receivedPluginNames()
{
    std::string names;
    // The lock is free again here, but the pointers hold: growth of received_ moves the owners,
    // not the commands.
    for (auto* list : all<UpdatePlugins>())
        for (uint32_t i = 0; i < list->numPlugins_ && i < UpdatePlugins::kMaxPlugins; ++i)
            names += "\"" + std::string(list->plugins_[i].name_.c_str()) + "\" ";
    return names;
}

bool TestBridge::receivesPluginNamed(const std::string& name, std::chrono::milliseconds timeout)
{
    // With the quotes, "EQ" does not match a plug-in named "EQ Two".
    const auto quoted = "\"" + name + "\"";
    return pumpUntil([&] { return receivedPluginNames().find(quoted) != std::string::npos; }, timeout);
}

size_t TestBridge::receivedCount()
{
    collect();
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
}

size_t TestBridge::meterMessageCount() const
{
    // Does not collect, so messages still in the queue are not counted yet.
    std::lock_guard<std::mutex> lock(mutex_);
    return meterArrivals_.size();
}

std::vector<TestBridge::Clock::time_point> TestBridge::meterArrivals() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return meterArrivals_;
}

TestBridge::Clock::duration TestBridge::longestMeterGap() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Clock::duration longest{};
    // Arrivals at 0, 10 and 45 ms give gaps of 10 and 35, so 35 ms. Silence after the last message
    // does not count.
    for (size_t i = 1; i < meterArrivals_.size(); ++i)
        longest = std::max(longest, meterArrivals_[i] - meterArrivals_[i - 1]);
    return longest;
}

std::vector<TestBridge::Clock::duration> TestBridge::meterGapsOver(Clock::duration limit) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Clock::duration> gaps;
    for (size_t i = 1; i < meterArrivals_.size(); ++i)
        if (meterArrivals_[i] - meterArrivals_[i - 1] > limit)
            gaps.push_back(meterArrivals_[i] - meterArrivals_[i - 1]);
    return gaps;
}

void TestBridge::resetMeterTiming()
{
    // Messages already queued are timed now and dropped below, so they cannot open the new
    // measurement.
    collect();
    std::lock_guard<std::mutex> lock(mutex_);
    meterArrivals_.clear();
}
} // namespace testing_support
