#pragma once

// Real-socket helpers for the TCP client and server tests: a test command with a counted
// life and a payload of any size, a factory for it, a running network thread that a test
// can hold, and an in-process capture of trace lines (the raw loopback peers are in testing/RawTcpPeer.h).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <juce_core/juce_core.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "foundation/Client.h"
#include "foundation/Command.h"
#include "foundation/CommandFactory.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/Trace.h"
#include "testing/RawTcpPeer.h"

namespace tcp_test
{
using namespace std::chrono_literals;
using asio::ip::tcp;

// An id no protocol uses; the test factory makes a PayloadCommand for it.
constexpr unsigned short kPayloadId = 200;
constexpr unsigned short kUnknownId = 999;

// A command whose body is raw bytes; counts how many are alive so tests can see deletions.
class PayloadCommand : public Command
{
public:
    static std::atomic<int>& alive()
    {
        static std::atomic<int> count{0};
        return count;
    }

    explicit PayloadCommand(std::vector<char> payload = {})
        : Command(kPayloadId), payload_(std::move(payload))
    {
        ++alive();
    }
    ~PayloadCommand() override { --alive(); }

    bool read(const char* data, unsigned size) override
    {
        if (!readHeader(data, size))
            return false;
        const size_t available = size > PROTOCOL_HEADER_SIZE ? size - PROTOCOL_HEADER_SIZE : 0;
        payload_.assign(data + PROTOCOL_HEADER_SIZE,
                        data + PROTOCOL_HEADER_SIZE + std::min<size_t>(bodySize_, available));
        return true;
    }

    bool write(char* data, unsigned capacity) const override
    {
        if (PROTOCOL_HEADER_SIZE + payload_.size() > capacity)
        {
            bodySize_ = 0;
            writeHeader(data, capacity);
            return false;
        }
        std::memcpy(data + PROTOCOL_HEADER_SIZE, payload_.data(), payload_.size());
        bodySize_ = static_cast<uint16_t>(payload_.size());
        return writeHeader(data, capacity);
    }

    std::vector<char> payload_;
};

// A payload that tells messages apart: a sequence number in the first four bytes, then a
// pattern derived from it.
inline std::vector<char> numberedPayload(uint32_t number, size_t size)
{
    std::vector<char> payload(std::max<size_t>(size, 4));
    std::memcpy(payload.data(), &number, 4);
    for (size_t i = 4; i < payload.size(); ++i)
        payload[i] = static_cast<char>((number * 31 + i) & 0xFF);
    return payload;
}

inline uint32_t numberOf(const std::vector<char>& payload)
{
    uint32_t number = 0;
    if (payload.size() >= 4)
        std::memcpy(&number, payload.data(), 4);
    return number;
}

// Payload commands for kPayloadId, the bridge/plug-in commands for the rest.
class TestFactory : public CommandFactory
{
public:
    std::shared_ptr<Command> createSharedCommand(unsigned short commandType) override
    {
        if (commandType == kPayloadId)
            return std::make_shared<PayloadCommand>();
        return protocol_.createSharedCommand(commandType);
    }
    Command* createCommand(unsigned short commandType) override
    {
        if (commandType == kPayloadId)
            return new PayloadCommand();
        return protocol_.createCommand(commandType);
    }

private:
    QVRCommandFactory protocol_;
};

// An io_context run by its own thread, as the owners of clients and servers do.
class NetworkThread
{
public:
    NetworkThread() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~NetworkThread() { stop(); }
    void stop()
    {
        guard_.reset();
        io_.stop();
        if (thread_.joinable())
            thread_.join();
    }
    asio::io_context& io() { return io_; }
    // Returns once every task posted before it has run.
    void flush()
    {
        std::atomic<bool> done{false};
        asio::post(io_, [&] { done = true; });
        while (!done)
            std::this_thread::sleep_for(1ms);
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// Keeps a running loop inside one task until released (or destroyed): calls made on other
// threads meanwhile only queue their work, and no completion is handled before the release.
// Lines calls up that a free loop would race with, as a busy network thread does.
class LoopHold
{
public:
    explicit LoopHold(asio::io_context& io) : state_(std::make_shared<State>())
    {
        asio::post(io,
                   [state = state_]
                   {
                       state->entered = true;
                       while (!state->released)
                           std::this_thread::sleep_for(1ms);
                   });
        while (!state_->entered)
            std::this_thread::sleep_for(1ms);
    }
    ~LoopHold() { release(); }
    LoopHold(const LoopHold&) = delete;
    LoopHold& operator=(const LoopHold&) = delete;

    void release() { state_->released = true; }

private:
    struct State
    {
        std::atomic<bool> entered{false};
        std::atomic<bool> released{false};
    };
    std::shared_ptr<State> state_;
};

// The whole message of a header with the given id and announced body size, and the body.
inline std::vector<char> message(unsigned short id, uint16_t announcedBodySize, const std::vector<char>& body)
{
    return testing_support::framedMessage(id, announcedBodySize, body);
}

inline std::vector<char> payloadMessage(const std::vector<char>& body)
{
    return message(kPayloadId, static_cast<uint16_t>(body.size()), body);
}

// The raw loopback peers live with the shared test peers.
using testing_support::RawListener;
using testing_support::readExactly;
using testing_support::readMessage;
using testing_support::ReadResult;
using testing_support::ReceivedMessage;
using testing_support::refusingEndpoint;
using testing_support::sendAll;

// Counts the client's notifications (they arrive on the network thread).
class RecordingHandler : public qvr::Client::ErrorHandler
{
public:
    void notifiy_disconnected(qvr::Client*) override { ++disconnected; }
    void notifiy_connected(qvr::Client*) override { ++connected; }
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
};

// Collects trace lines in this process. The first use switches the process-wide trace on at
// every priority (lines also go to a file in the temp folder).
class TraceLines
{
public:
    static TraceLines& get()
    {
        static TraceLines instance;
        return instance;
    }

    // Lines written from now on (what earlier tests left is dropped).
    void clear()
    {
        std::lock_guard<std::mutex> lock(sink_->mutex_);
        sink_->lines.clear();
    }

    int count(const std::string& text) const
    {
        spdlog::get("async_logger")->flush();
        std::lock_guard<std::mutex> lock(sink_->mutex_);
        return static_cast<int>(std::count_if(sink_->lines.begin(), sink_->lines.end(),
                                              [&](const std::string& line)
                                              { return line.find(text) != std::string::npos; }));
    }

    // Waits (async logger) until a line with the text was written.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 5000ms) const
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (count(text) == 0)
        {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex>
    {
        using spdlog::sinks::base_sink<std::mutex>::mutex_;
        std::vector<std::string> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override
        {
            lines.emplace_back(msg.payload.data(), msg.payload.size());
        }
        void flush_() override {}
    };

    TraceLines() : sink_(std::make_shared<Sink>())
    {
        auto* trace = Singleton<Trace>::getInstance();
        if (!trace->isEnabled())
        {
            const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory);
            const auto config = folder.getChildFile("tessel-tcp-test-trace.config");
            // JUCE's replaceWithText would end the line with CR LF, which the reader keeps.
            std::ofstream(config.getFullPathName().toStdString()) << "kCategory_Always@kPriority_Low\n";
            const auto output = folder.getChildFile("tessel-tcp-test-" +
                                                    juce::String(juce::Time::currentTimeMillis()) + ".log");
            trace->initializeWithFile(config.getFullPathName().toStdString(),
                                      output.getFullPathName().toStdString());
        }
        if (auto logger = spdlog::get("async_logger"))
            logger->sinks().push_back(sink_);
    }

    std::shared_ptr<Sink> sink_;
};
} // namespace tcp_test
