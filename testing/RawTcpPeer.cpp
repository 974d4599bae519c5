/*
 * Frames messages behind a 44-byte little-endian header and moves them over non-blocking sockets.
 * Sends and reads on request retry on would_block, sleeping a millisecond between tries, until a
 * deadline passes. A connected peer either reads on request through those loops or runs a thread
 * that polls the socket, cuts the stream into messages, records their arrival times and calls a
 * hook. That thread shares the arrival list under one mutex and two atomic flags with its owner,
 * while senders take turns on another mutex. Closing joins the thread before the socket goes.
 */
#include "testing/RawTcpPeer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <poll.h>
#include <pthread.h>

namespace testing_support
{
std::vector<char> framedMessage(unsigned short id, uint16_t announcedBodySize, const std::vector<char>& body,
                                uint16_t version)
{
    // The buffer follows the real body while bytes 10 and 11 carry the announced size, so the two
    // may disagree. An announced 300 is written as 0x2C, 0x01.
    std::vector<char> bytes(kWireHeaderSize + body.size(), 0);
    bytes[0] = static_cast<char>(id & 0xFF);
    bytes[1] = static_cast<char>(id >> 8);
    bytes[2] = 1;
    bytes[4] = 1;
    bytes[8] = static_cast<char>(version & 0xFF);
    bytes[9] = static_cast<char>(version >> 8);
    bytes[10] = static_cast<char>(announcedBodySize & 0xFF);
    bytes[11] = static_cast<char>(announcedBodySize >> 8);
    std::copy(body.begin(), body.end(), bytes.begin() + kWireHeaderSize);
    return bytes;
}

tcp::endpoint refusingEndpoint()
{
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Port 0 let the system choose, so the real port has to be read while the acceptor is still
    // open.
    const auto endpoint = acceptor.local_endpoint();
    acceptor.close();
    return endpoint;
}

// Needs a non-blocking socket, since a blocking write would outlast the deadline. The deadline is
// checked only when the socket would block, so steady progress may run past it. After false, part
// of the bytes may already be sent.
bool sendAll(tcp::socket& socket, const std::vector<char>& bytes, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    size_t sent = 0;
    while (sent < bytes.size())
    {
        asio::error_code ec;
        sent += socket.write_some(asio::buffer(bytes.data() + sent, bytes.size() - sent), ec);
        if (ec && ec != asio::error::would_block)
            return false;
        if (ec && std::chrono::steady_clock::now() > until)
            return false;
        if (ec)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// On any result but Complete, the bytes that did arrive stay in data but their number is not
// reported. A size of 0 is Complete without touching the socket.
ReadResult readExactly(tcp::socket& socket, char* data, size_t size, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    size_t got = 0;
    while (got < size)
    {
        asio::error_code ec;
        got += socket.read_some(asio::buffer(data + got, size - got), ec);
        if (ec == asio::error::eof)
            return ReadResult::EndOfFile;
        if (ec && ec != asio::error::would_block)
            return ReadResult::Error;
        if (ec)
        {
            if (std::chrono::steady_clock::now() > until)
                return ReadResult::TimedOut;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return ReadResult::Complete;
}

ReadResult readMessage(tcp::socket& socket, ReceivedMessage& out, std::chrono::milliseconds timeout)
{
    char header[kWireHeaderSize];
    auto result = readExactly(socket, header, sizeof(header), timeout);
    if (result != ReadResult::Complete)
        return result;
    // Read as unsigned, because a plain char of 0x80 or more could turn negative and spoil the
    // combined value.
    const auto* bytes = reinterpret_cast<const unsigned char*>(header);
    out.id = static_cast<unsigned short>(bytes[0] | (bytes[1] << 8));
    const size_t bodySize = static_cast<size_t>(bytes[10] | (bytes[11] << 8));
    out.body.assign(bodySize, 0);
    // The body gets the full timeout again, so a whole message can take up to about twice the
    // limit.
    return bodySize == 0 ? ReadResult::Complete : readExactly(socket, out.body.data(), bodySize, timeout);
}

RawListener::RawListener() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0))
{
    acceptor_.non_blocking(true);
}

tcp::socket RawListener::accept(std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        tcp::socket socket(io_);
        asio::error_code ec;
        acceptor_.accept(socket, ec);
        if (!ec)
        {
            // sendAll() and readExactly() rely on would_block to keep their time limits.
            socket.non_blocking(true);
            return socket;
        }
        // Errors other than would_block end the wait at once. The returned socket uses this
        // listener's io_, so the listener must outlive it.
        if (ec != asio::error::would_block || std::chrono::steady_clock::now() > until)
            return tcp::socket(io_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool RawTcpPeer::connect(uint16_t port, const std::string& address)
{
    // Drops an earlier connection and joins its reading thread, so a peer can connect again. From
    // here the first error skips the remaining steps.
    close();
    asio::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(address, ec), port);
    if (!ec)
        socket_.open(endpoint.protocol(), ec);
    // Before connecting, so that the window announced to the server is the small one.
    if (!ec && receiveBuffer_ > 0)
        socket_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer_), ec);
    if (!ec)
        socket_.connect(endpoint, ec);
    if (!ec)
        socket_.set_option(tcp::no_delay(true), ec);
    if (!ec)
        socket_.non_blocking(true, ec);
    if (ec)
        close();
    return !ec;
}

bool RawTcpPeer::send(const std::vector<char>& bytes, std::chrono::milliseconds timeout)
{
    // Held for the whole message, so bytes from two threads never interleave. Waiting for the lock
    // does not count towards the timeout.
    std::lock_guard<std::mutex> lock(writeMutex_);
    return socket_.is_open() && sendAll(socket_, bytes, timeout);
}

void RawTcpPeer::startReading(MessageHook hook)
{
    if (!socket_.is_open() || reader_.joinable())
        return;
    hook_ = std::move(hook);
    // close() and shutdown() leave the flag set; it must be cleared, and the hook stored, before
    // the thread starts.
    stopReading_ = false;
    reader_ = std::thread(
        [this]
        {
#if defined(__linux__)
            pthread_setname_np(pthread_self(), "peer reader");
#endif
            readLoop();
        });
}

void RawTcpPeer::readLoop()
{
    // Leftover bytes are always less than one whole message, so a buffer of the largest size has
    // room for the next read.
    std::vector<char> buffer(kLargestMessage);
    size_t have = 0;
    while (!stopReading_)
    {
        // A bounded wait, so that a stop is seen even without a shutdown to wake it.
        pollfd ready{socket_.native_handle(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, 50);
        if (polled < 0 && errno != EINTR)
            break;
        if (polled <= 0)
            continue;
        asio::error_code ec;
        have += socket_.read_some(asio::buffer(buffer.data() + have, buffer.size() - have), ec);
        if (ec == asio::error::would_block)
            continue;
        if (ec)
        {
            // Once a stop was asked for, the error may come from our own shutdown and does not
            // count as the server's.
            if (!stopReading_)
                closedByServer_ = true;
            break;
        }
        // Messages completed by the same read share one arrival time.
        const auto now = Clock::now();
        size_t offset = 0;
        while (have - offset >= kWireHeaderSize)
        {
            const auto* header = reinterpret_cast<const unsigned char*>(buffer.data() + offset);
            const auto id = static_cast<uint16_t>(header[0] | (header[1] << 8));
            const size_t size = kWireHeaderSize + static_cast<size_t>(header[10] | (header[11] << 8));
            if (have - offset < size)
                break;
            {
                // Released before the hook runs, so the hook may call arrivals() or count()
                // without deadlock.
                std::lock_guard<std::mutex> lock(arrivalsMutex_);
                arrivals_.emplace_back(id, now);
            }
            if (hook_)
                hook_(id, buffer.data() + offset, size);
            offset += size;
        }
        // Moves the unfinished tail to the front. With 150 bytes and two 60-byte messages, offset
        // is 120 and 30 bytes stay. Pointers given to the hook are stale after this.
        std::memmove(buffer.data(), buffer.data() + offset, have - offset);
        have -= offset;
    }
}

std::vector<RawTcpPeer::Clock::time_point> RawTcpPeer::arrivals(uint16_t id) const
{
    std::lock_guard<std::mutex> lock(arrivalsMutex_);
    std::vector<Clock::time_point> times;
    for (const auto& arrival : arrivals_)
        if (arrival.first == id)
            times.push_back(arrival.second);
    return times;
}

// Relies on arrivals being stored in time order. For a span of 0 to 100 ms with arrivals at 30 and
// 40, the gaps are 30, 10 and 60, so the result is 60 ms.
RawTcpPeer::Clock::duration RawTcpPeer::longestGap(uint16_t id, Clock::time_point from, Clock::time_point to) const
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

void RawTcpPeer::shutdown()
{
    // Set before the socket is shut down, so the woken reader does not report a close by the
    // server. No write lock is taken, as a blocked sender holds it.
    stopReading_ = true;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
}

std::vector<char> RawTcpPeer::read(size_t size, std::chrono::milliseconds timeout)
{
    std::vector<char> out;
    if (!socket_.is_open())
        return out;
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::vector<char> chunk(std::min<size_t>(size, 65536));
    while (out.size() < size && std::chrono::steady_clock::now() < until)
    {
        asio::error_code ec;
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next read.
        const size_t n = socket_.read_some(asio::buffer(chunk.data(), std::min(chunk.size(), size - out.size())), ec);
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (ec == asio::error::would_block)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else if (ec)
            break;
    }
    return out;
}

ReadResult RawTcpPeer::readMessage(ReceivedMessage& out, std::chrono::milliseconds timeout)
{
    // Qualified because the member's name hides the free function.
    return socket_.is_open() ? testing_support::readMessage(socket_, out, timeout) : ReadResult::Error;
}

bool RawTcpPeer::waitForClose(std::chrono::milliseconds timeout)
{
    if (!socket_.is_open())
        return true;
    const auto until = std::chrono::steady_clock::now() + timeout;
    char sink[65536];
    while (std::chrono::steady_clock::now() < until)
    {
        asio::error_code ec;
        socket_.read_some(asio::buffer(sink), ec);
        // Any other error, a reset included, counts as closed.
        if (ec == asio::error::would_block)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else if (ec)
            return true;
    }
    return false;
}

void RawTcpPeer::close(bool reset)
{
    stopReading_ = true;
    asio::error_code ignored;
    if (reader_.joinable())
    {
        // An orderly close may wake the reading thread at once; a reset must not send a FIN
        // first, so it waits for the thread's next look at the stop flag.
        if (!reset)
            socket_.shutdown(tcp::socket::shutdown_both, ignored);
        // The thread still uses the socket, so it must end before the close below. The hook must
        // not call close(), as the thread would join itself.
        reader_.join();
    }
    if (!socket_.is_open())
        return;
    // A zero linger time makes the close drop unsent data and send RST.
    if (reset)
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
}
} // namespace testing_support
