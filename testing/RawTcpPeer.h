#pragma once

// Raw TCP on loopback for tests that speak the wire format byte by byte: a listener that
// accepts one peer at a time, a client peer that connects, sends arbitrary bytes, holds the
// connection without reading and reads what comes, and the 44-byte framing written out by
// hand. Every wait has a time limit, so a fault fails the test instead of hanging it.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <asio.hpp>

namespace testing_support
{
using tcp = asio::ip::tcp;

constexpr size_t kWireHeaderSize = 44;

// The whole message of a header with the given id and announced body size, and the body
// (which may be shorter or longer than announced: a truncated or overlong message).
std::vector<char> framedMessage(unsigned short id, uint16_t announcedBodySize, const std::vector<char>& body,
                                uint16_t version = 0);

// An endpoint on loopback that refuses connections: bound once, then closed.
tcp::endpoint refusingEndpoint();

bool sendAll(tcp::socket& socket, const std::vector<char>& bytes,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

enum class ReadResult
{
    Complete,
    EndOfFile,
    Error,
    TimedOut
};

ReadResult readExactly(tcp::socket& socket, char* data, size_t size,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// One framed message from the peer's side: the body after a 44-byte header.
struct ReceivedMessage
{
    unsigned short id = 0;
    std::vector<char> body;
};

ReadResult readMessage(tcp::socket& socket, ReceivedMessage& out,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// A blocking loopback listener (port chosen by the system).
class RawListener
{
public:
    RawListener();
    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
    asio::io_context& io() { return io_; }

    // An accepted, non-blocking socket, or a closed one when nobody connected in time.
    tcp::socket accept(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
};

// A hostile or plain raw client: connects to a server, sends whatever bytes the test gives,
// holds the connection open without reading for as long as the test likes, and reads.
class RawTcpPeer
{
public:
    RawTcpPeer() = default;
    ~RawTcpPeer() { close(); }
    RawTcpPeer(const RawTcpPeer&) = delete;
    RawTcpPeer& operator=(const RawTcpPeer&) = delete;

    bool connect(uint16_t port, const std::string& address = "127.0.0.1");
    bool isOpen() const { return socket_.is_open(); }

    // False when the bytes could not all go out in time (the server stopped reading or
    // dropped the connection).
    bool send(const std::vector<char>& bytes,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    bool send(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
    {
        return send(std::vector<char>(bytes.begin(), bytes.end()), timeout);
    }

    // Up to size bytes that arrive within the timeout (fewer when the peer closed or time ran out).
    std::vector<char> read(size_t size, std::chrono::milliseconds timeout);
    ReadResult readMessage(ReceivedMessage& out,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Reads and throws away whatever comes until the server closes the connection; true
    // when it did within the timeout.
    bool waitForClose(std::chrono::milliseconds timeout);

    // An orderly close (FIN), or an abortive one (RST) with reset.
    void close(bool reset = false);

    tcp::socket& socket() { return socket_; }

private:
    asio::io_context io_;
    tcp::socket socket_{io_};
};
} // namespace testing_support
