#pragma once

// A raw TCP peer that a test scripts byte by byte: well-formed commands, bare headers,
// floods, half-sent messages, or no reading at all. What it reads is framed on its own
// thread and kept with arrival times, so a test can ask how steady a stream was.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "foundation/Command.h"

namespace testing_peers
{
class ScriptedTcpPeer
{
public:
    using Clock = std::chrono::steady_clock;
    // Called on the reading thread with each whole message (header at 0).
    using MessageHook = std::function<void(uint16_t id, const char* data, size_t size)>;

    // receiveBuffer > 0 shrinks the socket's receive buffer (a reader that stops reading
    // then fills the server's side quickly).
    explicit ScriptedTcpPeer(int receiveBuffer = 0) : socket_(io_), receiveBuffer_(receiveBuffer) {}
    ~ScriptedTcpPeer() { close(); }

    ScriptedTcpPeer(const ScriptedTcpPeer&) = delete;
    ScriptedTcpPeer& operator=(const ScriptedTcpPeer&) = delete;

    bool connect(uint16_t port)
    {
        asio::error_code ec;
        socket_.open(asio::ip::tcp::v4(), ec);
        if (receiveBuffer_ > 0)
            socket_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer_), ec);
        socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec)
            socket_.set_option(asio::ip::tcp::no_delay(true), ec);
        return !ec;
    }

    // False once the server has closed the connection (or a write failed).
    bool sendBytes(const void* data, size_t size)
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        asio::error_code ec;
        asio::write(socket_, asio::buffer(data, size), ec);
        return !ec;
    }
    bool sendBytes(const std::vector<uint8_t>& bytes) { return sendBytes(bytes.data(), bytes.size()); }

    bool send(const Command& command)
    {
        std::array<char, PROTOCOL_MAX_COMMAND_SIZE> buffer{};
        if (!command.write(buffer.data(), PROTOCOL_MAX_COMMAND_SIZE))
            return false;
        return sendBytes(buffer.data(), command.messageSize());
    }

    // A 44-byte header with this id and a body size of 0, nothing else.
    static std::vector<uint8_t> headerOnly(uint16_t id)
    {
        std::vector<uint8_t> bytes(PROTOCOL_HEADER_SIZE, 0);
        bytes[0] = static_cast<uint8_t>(id & 0xFF);
        bytes[1] = static_cast<uint8_t>(id >> 8);
        bytes[2] = 1;
        bytes[4] = 1;
        return bytes;
    }

    void startReading(MessageHook hook = {})
    {
        hook_ = std::move(hook);
        reader_ = std::thread([this] { readLoop(); });
    }

    // Arrival times of the messages with this id so far.
    std::vector<Clock::time_point> arrivals(uint16_t id) const
    {
        std::lock_guard<std::mutex> lock(arrivalsMutex_);
        std::vector<Clock::time_point> times;
        for (const auto& arrival : arrivals_)
            if (arrival.first == id)
                times.push_back(arrival.second);
        return times;
    }
    size_t count(uint16_t id) const { return arrivals(id).size(); }

    // The longest time without a message of this id between from and to (each end counts as
    // an arrival); the whole span when none arrived.
    Clock::duration longestGap(uint16_t id, Clock::time_point from, Clock::time_point to) const
    {
        auto times = arrivals(id);
        times.erase(std::remove_if(times.begin(), times.end(), [&](auto t) { return t < from || t > to; }),
                    times.end());
        times.insert(times.begin(), from);
        times.push_back(to);
        Clock::duration longest{0};
        for (size_t i = 1; i < times.size(); ++i)
            longest = std::max(longest, times[i] - times[i - 1]);
        return longest;
    }

    // Set once the server closed the connection or reset it.
    bool closedByServer() const { return closed_.load(); }

    void close()
    {
        asio::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        if (reader_.joinable())
            reader_.join();
        socket_.close(ignored);
    }

private:
    void readLoop()
    {
        std::vector<char> buffer(PROTOCOL_MAX_COMMAND_SIZE);
        for (;;)
        {
            asio::error_code ec;
            asio::read(socket_, asio::buffer(buffer.data(), PROTOCOL_HEADER_SIZE), ec);
            if (ec)
                break;
            uint16_t id = 0;
            uint16_t bodySize = 0;
            std::memcpy(&id, buffer.data(), 2);
            std::memcpy(&bodySize, buffer.data() + 10, 2);
            if (bodySize > PROTOCOL_MAX_BODY_SIZE)
                break;
            asio::read(socket_, asio::buffer(buffer.data() + PROTOCOL_HEADER_SIZE, bodySize), ec);
            if (ec)
                break;
            {
                std::lock_guard<std::mutex> lock(arrivalsMutex_);
                arrivals_.emplace_back(id, Clock::now());
            }
            if (hook_)
                hook_(id, buffer.data(), PROTOCOL_HEADER_SIZE + bodySize);
        }
        closed_ = true;
    }

    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    int receiveBuffer_;
    std::mutex writeMutex_;
    mutable std::mutex arrivalsMutex_;
    std::vector<std::pair<uint16_t, Clock::time_point>> arrivals_;
    MessageHook hook_;
    std::thread reader_;
    std::atomic<bool> closed_{false};
};
} // namespace testing_peers
