#pragma once

// A meter bridge for the server tests, built on the real TCP client: it connects to the
// plug-in system on loopback, sends bridge commands and collects everything it receives,
// UpdateMeterData included.

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <juce_audio_processors/juce_audio_processors.h>

#include "foundation/Client.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/QVRCommands.h"
#include "plugin/MeterDataServer.h"
#include "plugin/PluginProcessor.h"
#include "testing/TestSupport.h"

namespace server_test
{
using namespace std::chrono_literals;

class TestBridge : public qvr::Client::ErrorHandler
{
public:
    explicit TestBridge(DeviceID id = DeviceID::createRandom()) : id_(id)
    {
        queue_.acceptMeterData_ = true;
        guard_.emplace(io_.get_executor());
        thread_ = std::thread([this] { io_.run(); });
    }

    ~TestBridge() override
    {
        if (client_)
            client_->close();
        guard_.reset();
        // Let the close run, then end the loop.
        std::this_thread::sleep_for(20ms);
        io_.stop();
        thread_.join();
        client_.reset();
        Command* command = nullptr;
        while (queue_.try_pop(command))
            delete command;
    }

    bool connect(uint16_t port)
    {
        client_ = std::make_shared<qvr::Client>(
            io_, factory_, queue_, this, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0), DeviceID());
        if (!client_->connect({asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)}))
            return false;
        testing_support::waitUntil([this] { return connected_.load() || disconnected_.load(); });
        return connected_.load();
    }

    void close()
    {
        if (client_)
            client_->close();
        testing_support::waitUntil([this] { return disconnected_.load(); });
    }

    // The bridge's half of the handshake.
    void announce(uint64_t meterTypes = 0)
    {
        auto* info = new UpdateDeviceInfo();
        info->deviceID_ = id_;
        info->name_ = "Test Bridge";
        send(info);
        auto* types = new UpdateMeasureMeterTypes();
        types->deviceID_ = id_;
        types->meterTypes_ = meterTypes;
        send(types);
    }

    void setMeterData(bool on)
    {
        auto* command = new SendMeterData();
        command->deviceID_ = id_;
        command->sendMeterData_ = on ? 1 : 0;
        send(command);
    }

    void send(Command* command) { client_->send(command); }

    // Moves what arrived so far into received().
    void collect()
    {
        Command* command = nullptr;
        while (queue_.try_pop(command))
            received_.emplace_back(command);
    }

    // Pumps the message loop (the server handles commands on its timer) until a command of
    // the type has arrived count times in all.
    template <typename T> std::vector<T*> waitFor(size_t count, std::chrono::milliseconds timeout = 5000ms)
    {
        std::vector<T*> found;
        testing_support::pumpUntil(
            [&]
            {
                collect();
                found = all<T>();
                return found.size() >= count;
            },
            timeout);
        return found;
    }

    // Same without running the message loop.
    template <typename T> std::vector<T*> waitWithoutPumping(size_t count, std::chrono::milliseconds timeout)
    {
        std::vector<T*> found;
        testing_support::waitUntil(
            [&]
            {
                collect();
                found = all<T>();
                return found.size() >= count;
            },
            timeout);
        return found;
    }

    template <typename T> std::vector<T*> all()
    {
        std::vector<T*> out;
        for (auto& command : received_)
            if (command->commandType_ == T::kCommandType)
                if (auto* typed = dynamic_cast<T*>(command.get()))
                    out.push_back(typed);
        return out;
    }

    void clear()
    {
        collect();
        received_.clear();
    }

    // The ids received so far, in order (for failure messages).
    std::string describe() const
    {
        std::string text;
        for (const auto& command : received_)
            text += std::to_string(command->commandType_) + " ";
        return text;
    }

    size_t receivedCount() const { return received_.size(); }
    const DeviceID& id() const { return id_; }

    void notifiy_disconnected(qvr::Client*) override { disconnected_ = true; }
    void notifiy_connected(qvr::Client*) override { connected_ = true; }

private:
    DeviceID id_;
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::thread thread_;
    QVRCommandFactory factory_;
    qvr::QVRCommandQueue queue_;
    std::shared_ptr<qvr::Client> client_;
    std::vector<std::unique_ptr<Command>> received_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> disconnected_{false};
};

// A stereo sine of the given level (dBFS) on both channels, continuing block after block.
class SineFeeder
{
public:
    explicit SineFeeder(float dB) : amplitude_(std::pow(10.0f, dB / 20.0f)) {}

    void feed(QVRMeterAudioProcessor& processor, int numSamples = 512)
    {
        juce::AudioBuffer<float> buffer(2, numSamples);
        fill(buffer);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }

    // The next stretch of the sine on every channel of the buffer.
    void fill(juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++position_)
        {
            const float value =
                amplitude_ *
                static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(position_) / 48000.0));
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.setSample(channel, i, value);
        }
    }

private:
    float amplitude_;
    int64_t position_ = 0;
};

// Option values for one test, put back afterwards.
template <typename Option, typename Value> class ScopedOption
{
public:
    ScopedOption(Option& option, Value value) : option_(option), old_(option.value) { option.value = value; }
    ~ScopedOption() { option_.value = old_; }

private:
    Option& option_;
    Value old_;
};
} // namespace server_test
