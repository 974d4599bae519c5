// Loopback costs of the TCP client and server against bare asio sockets moving the same
// bytes. Opens sockets: run inside the private test network (scripts/netns-run.sh).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <benchmark/benchmark.h>

#include "foundation/Client.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/QVRCommands.h"
#include "foundation/UpdateMeterData.h"
#include "helper/Server.h"

namespace
{
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Port 0 lets the system pick a free port, so the benchmarks must ask for the real one afterwards,
// through server.getPort() or acceptor.local_endpoint().
const tcp::endpoint kLoopback(asio::ip::address_v4::loopback(), 0);
const tcp::endpoint kUnbound(asio::ip::address_v4::any(), 0);

// Runs one io_context on a thread of its own for as long as the object lives. The members must
// stay in this order: thread_ is built last because its thread calls io_.run() at once, and the
// work guard must already exist or run() could return for lack of work.
class NetworkThread
{
public:
    NetworkThread() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~NetworkThread()
    {
        // Dropping the guard alone would let run() go on until pending operations finish; stop()
        // makes it return regardless. The join has to come before io_ is destroyed, because the
        // thread is still inside io_.run() until then.
        guard_.reset();
        io_.stop();
        thread_.join();
    }
    asio::io_context& io() { return io_; }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// Turns the connect callback into a flag that a benchmark can poll from its own thread, hence the
// atomic. A disconnect does not clear it, and with several clients sharing one handler it only
// says that at least one has connected.
class NoNotifications : public qvr::Client::ErrorHandler
{
public:
    void notifiy_disconnected(qvr::Client*) override {}
    void notifiy_connected(qvr::Client*) override { connected = true; }
    std::atomic<bool> connected{false};
};

// Sorts the caller's vector in place and picks samples by index, without interpolation. With 5000
// samples p50 is element 2500 and p99 is element 4950, which leaves 49 slower samples above it. An
// empty vector sets no counters.
void reportPercentiles(benchmark::State& state, std::vector<double>& microseconds)
{
    if (microseconds.empty())
        return;
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["p50_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] =
        microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
}

// Spins with a yield instead of sleeping, so a sleep's wake-up delay does not end up in the
// measured time. There is no timeout: it returns only once a command arrives.
qvr::ReceivedCommand popBlocking(qvr::QVRCommandQueue& queue)
{
    qvr::ReceivedCommand command;
    while (!queue.try_pop(command))
        std::this_thread::yield();
    return command;
}

// A SystemLatencyCheck from client to server, answered by the server: the way the bridge
// measures its round trip.
void BM_RoundTripClientServer(benchmark::State& state)
{
    QVRCommandFactory factory;
    qvr::QVRCommandQueue serverQueue;
    qvr::QVRCommandQueue clientQueue;
    NetworkThread serverThread;
    NetworkThread clientThread;
    qvr::Server server(serverThread.io(), kLoopback, &factory, &serverQueue);
    NoNotifications handler;
    auto client = std::make_shared<qvr::Client>(clientThread.io(), factory, clientQueue, &handler, kUnbound,
                                                DeviceID());
    client->connect({tcp::endpoint(asio::ip::address_v4::loopback(), server.getPort())});
    // Both ends must have seen the connection before timing starts: the client reports through the
    // handler, the server through its client list, and either can be first.
    while (!handler.connected || !server.hasClients())
        std::this_thread::yield();

    std::atomic<bool> running{true};
    std::thread echo(
        [&]
        {
            qvr::ReceivedCommand command;
            while (running)
            {
                if (!serverQueue.try_pop(command))
                {
                    std::this_thread::yield();
                    continue;
                }
                auto answer = std::make_shared<SystemLatencyCheckResponse>();
                // The request is released before the answer goes out; its contents are not looked
                // at, as any command counts as a request here.
                command.reset();
                server.send(answer);
            }
        });

    std::vector<double> samples;
    uint32_t counter = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto* check = new SystemLatencyCheck();
        check->counter_ = counter++;
        client->send(check);
        // Only one request is in flight at a time, so the next command in the client's queue is
        // taken as its answer; counter_ is not compared.
        popBlocking(clientQueue);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    reportPercentiles(state, samples);
    // The echo thread uses both server and serverQueue, so it is stopped and joined before either
    // is shut down or destroyed.
    running = false;
    echo.join();
    client->close();
    server.stop();
}
// Real time is needed because the round trip is mostly spent waiting for other threads, which this
// thread's CPU time would not show. The fixed count also settles how many samples the percentiles
// rest on.
BENCHMARK(BM_RoundTripClientServer)->UseRealTime()->Iterations(5000);

// The same bytes (a 56-byte request, a 44-byte answer) through bare blocking sockets.
void BM_RoundTripBareAsio(benchmark::State& state)
{
    asio::io_context io;
    tcp::acceptor acceptor(io, kLoopback);
    tcp::socket client(io);
    // The listening socket's backlog completes this connect before accept() is called, which lets
    // a single thread do both in turn.
    client.connect(acceptor.local_endpoint());
    // Turns off Nagle's algorithm on this end, as is done for the peer below, so that a small
    // write is sent at once and not held back for an earlier acknowledgement.
    client.set_option(tcp::no_delay(true));
    tcp::socket peer = acceptor.accept();
    peer.set_option(tcp::no_delay(true));

    std::thread echo(
        [&]
        {
            char request[56];
            char answer[56] = {};
            asio::error_code ec;
            // Ends when the client socket closes: the read then returns fewer than 56 bytes and
            // sets ec instead of throwing on this thread.
            while (asio::read(peer, asio::buffer(request), ec) == sizeof(request))
                asio::write(peer, asio::buffer(answer, 56), ec);
        });

    std::vector<double> samples;
    char request[56] = {};
    char answer[56];
    for (auto _ : state)
    {
        const auto start = Clock::now();
        asio::write(client, asio::buffer(request));
        asio::read(client, asio::buffer(answer, 56));
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    reportPercentiles(state, samples);
    // Closing comes before the join because the echo thread sits in a blocking read that only ends
    // with the connection.
    client.close();
    echo.join();
}
BENCHMARK(BM_RoundTripBareAsio)->UseRealTime()->Iterations(5000);

// 10 instances of 64 channels with every meter group: a 31004-byte message.
std::shared_ptr<UpdateMeterData> fullMeterData()
{
    auto message = std::make_shared<UpdateMeterData>();
    message->meterTypes_ = 0x7FFF;
    message->numPlugins_ = 10;
    for (unsigned i = 0; i < 10; ++i)
        message->numChannels_[i] = 64;
    return message;
}

// Full meter-data messages from one server to N clients, paced so that no send ring
// overflows; every client receives every message.
void BM_MeterDataServerToClients(benchmark::State& state)
{
    // The Arg value of the registration below: 1 or 10 clients.
    const int clients = static_cast<int>(state.range(0));
    QVRCommandFactory factory;
    qvr::QVRCommandQueue serverQueue;
    NetworkThread serverThread;
    NetworkThread clientThread;
    qvr::Server server(serverThread.io(), kLoopback, &factory, &serverQueue);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), server.getPort());

    // Each queue sits behind a pointer so that its address stays the same while the vector grows.
    // The counters further down need the pointer too, since an atomic cannot be moved.
    std::vector<std::unique_ptr<qvr::QVRCommandQueue>> queues;
    std::vector<std::shared_ptr<qvr::Client>> peers;
    NoNotifications handler;
    std::vector<std::unique_ptr<std::atomic<uint64_t>>> received;
    std::atomic<bool> running{true};
    std::vector<std::thread> drains;
    for (int i = 0; i < clients; ++i)
    {
        queues.push_back(std::make_unique<qvr::QVRCommandQueue>());
        // Set before the client exists, so that no meter data can arrive while the flag is still
        // at its default.
        queues.back()->acceptMeterData_ = true;
        received.push_back(std::make_unique<std::atomic<uint64_t>>(0));
        peers.push_back(std::make_shared<qvr::Client>(clientThread.io(), factory, *queues.back(), &handler,
                                                      kUnbound, DeviceID()));
        peers.back()->connect({endpoint});
    }
    // One consumer for all queues, as an owner's timer drains its queue.
    drains.emplace_back(
        [&]
        {
            while (running)
            {
                bool any = false;
                for (int i = 0; i < clients; ++i)
                {
                    qvr::ReceivedCommand command;
                    while (queues[i]->try_pop(command))
                    {
                        ++*received[i];
                        any = true;
                    }
                }
                // Sleeps only after a full pass over the queues found nothing, so a busy stream is
                // drained without pauses.
                if (!any)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    // Counts the server's clients instead of polling the shared handler, whose flag is already set
    // by the first connection. A client missing from the list would miss messages, and the waits
    // on the slowest count below would not end.
    while (server.getConnectedClients().size() != static_cast<size_t>(clients))
        std::this_thread::yield();

    // The lowest count over all clients. Pacing by it holds the sender to the pace of the client
    // that is furthest behind.
    auto slowest = [&]
    {
        uint64_t least = UINT64_MAX;
        for (auto& count : received)
            least = std::min<uint64_t>(least, *count);
        return least;
    };
    const auto message = fullMeterData();
    uint64_t sent = 0;
    for (auto _ : state)
    {
        // With 61 sent and the slowest client at 0, 61 > 60 waits; once that client reaches 1 the
        // difference is 60 and the next message goes out. So at most 61 messages, about 1.9 MB,
        // are outstanding per client. The subtraction is unsigned and relies on no count running
        // ahead of sent.
        while (sent - slowest() > 60)
            std::this_thread::yield();
        server.send(message);
        ++sent;
    }
    // Lets the last messages arrive before teardown. The loop has ended, so this wait is outside
    // the measured time.
    while (slowest() < sent)
        std::this_thread::yield();
    // An item is one send() whatever the number of clients, while the byte count is multiplied by
    // clients: at 31004 bytes and 10 clients, one item stands for 310040 bytes.
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.SetBytesProcessed(static_cast<int64_t>(sent * message->messageSizeFor(10) * clients));
    running = false;
    for (auto& drain : drains)
        drain.join();
    for (auto& peer : peers)
        peer->close();
    server.stop();
}
BENCHMARK(BM_MeterDataServerToClients)->Arg(1)->Arg(10)->UseRealTime()->MinTime(1.0);

// The server's side alone: the same messages to N bare sockets that only read the frames.
void BM_MeterDataServerToBareReaders(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    QVRCommandFactory factory;
    qvr::QVRCommandQueue serverQueue;
    NetworkThread serverThread;
    qvr::Server server(serverThread.io(), kLoopback, &factory, &serverQueue);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), server.getPort());

    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> readers;
    std::vector<std::unique_ptr<std::atomic<uint64_t>>> received;
    for (int i = 0; i < clients; ++i)
    {
        readers.push_back(std::make_unique<tcp::socket>(io));
        readers.back()->connect(endpoint);
        received.push_back(std::make_unique<std::atomic<uint64_t>>(0));
    }
    // connect() can return before the server has taken the connection into its list, and a message
    // sent in between would not reach that reader.
    while (server.getConnectedClients().size() != static_cast<size_t>(clients))
        std::this_thread::yield();
    std::vector<std::thread> readerThreads;
    for (int i = 0; i < clients; ++i)
        readerThreads.emplace_back(
            [&, i]
            {
                std::vector<char> buffer(PROTOCOL_MAX_COMMAND_SIZE);
                asio::error_code ec;
                for (;;)
                {
                    if (asio::read(*readers[i], asio::buffer(buffer.data(), PROTOCOL_HEADER_SIZE), ec) !=
                        PROTOCOL_HEADER_SIZE)
                        return;
                    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
                    // The body length is little-endian and leaves out the header: bytes 0x34 and
                    // 0x12 give 0x1234, or 4660 bytes still to read. Going through unsigned char
                    // keeps values above 0x7F from turning negative.
                    const size_t body = static_cast<size_t>(bytes[10] | (bytes[11] << 8));
                    if (asio::read(*readers[i], asio::buffer(buffer.data() + PROTOCOL_HEADER_SIZE, body),
                                   ec) != body)
                        return;
                    // Counted only once the whole frame is in, so slowest() never includes a
                    // partly read message.
                    ++*received[i];
                }
            });

    auto slowest = [&]
    {
        uint64_t least = UINT64_MAX;
        for (auto& count : received)
            least = std::min<uint64_t>(least, *count);
        return least;
    };
    const auto message = fullMeterData();
    uint64_t sent = 0;
    for (auto _ : state)
    {
        while (sent - slowest() > 60)
            std::this_thread::yield();
        server.send(message);
        ++sent;
    }
    while (slowest() < sent)
        std::this_thread::yield();
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.SetBytesProcessed(static_cast<int64_t>(sent * message->messageSizeFor(10) * clients));
    // The server stops before the joins because a reader leaves its loop only when a read falls
    // short, which takes the end of its connection.
    server.stop();
    for (auto& thread : readerThreads)
        thread.join();
}
BENCHMARK(BM_MeterDataServerToBareReaders)->Arg(1)->Arg(10)->UseRealTime()->MinTime(1.0);

// The same bytes copied through N bare socket pairs, one writer thread, one reader per pair.
void BM_RawSocketCopyToClients(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    const size_t size = fullMeterData()->messageSizeFor(10);
    asio::io_context io;
    tcp::acceptor acceptor(io, kLoopback);
    std::vector<std::unique_ptr<tcp::socket>> writers;
    std::vector<std::unique_ptr<tcp::socket>> readers;
    for (int i = 0; i < clients; ++i)
    {
        readers.push_back(std::make_unique<tcp::socket>(io));
        // Each connect is followed by its accept, so readers[i] and writers[i] are the two ends of
        // one connection.
        readers.back()->connect(acceptor.local_endpoint());
        writers.push_back(std::make_unique<tcp::socket>(acceptor.accept()));
    }
    std::vector<std::thread> readerThreads;
    for (int i = 0; i < clients; ++i)
        readerThreads.emplace_back(
            [&, i]
            {
                std::vector<char> buffer(size);
                asio::error_code ec;
                while (asio::read(*readers[i], asio::buffer(buffer), ec) == size)
                {
                }
            });
    std::vector<char> bytes(size, 1);
    uint64_t sent = 0;
    for (auto _ : state)
    {
        // Nothing counts messages here: a blocking write waits by itself when the socket's buffers
        // are full. An iteration ends when the bytes are handed to the system, not when they have
        // been read.
        for (auto& writer : writers)
            asio::write(*writer, asio::buffer(bytes));
        ++sent;
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    state.SetBytesProcessed(static_cast<int64_t>(sent * size * clients));
    // Closing the writers ends the stream; each reader takes what is left, gets a short read and
    // returns, and only then can the joins finish.
    for (auto& writer : writers)
        writer->close();
    for (auto& thread : readerThreads)
        thread.join();
}
BENCHMARK(BM_RawSocketCopyToClients)->Arg(1)->Arg(10)->UseRealTime()->MinTime(1.0);
} // namespace
