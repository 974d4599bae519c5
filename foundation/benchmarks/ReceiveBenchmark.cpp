// Receiving full meter messages over loopback: the TCP client with its receive queue and a
// consumer that hands every message back after "handling" it, against a raw socket copy of
// the same bytes in the same run. Items are messages; compare items_per_second of the two.
// Opens sockets on loopback: run inside the private test network (scripts/netns-run.sh).

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

#include <asio.hpp>
#include <benchmark/benchmark.h>

#include "foundation/Client.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/UpdateMeterData.h"

namespace
{
using asio::ip::tcp;
constexpr int kMessagesPerIteration = 2000;

// 256 stereo instances with every meter type: 29.8 KB, close to the largest message.
std::vector<char> fullMeterMessage()
{
    auto m = std::make_unique<UpdateMeterData>();
    m->meterTypes_ = 0x7FFF;
    m->numPlugins_ = UpdateMeterData::kMaxPlugins;
    for (unsigned i = 0; i < UpdateMeterData::kMaxPlugins; ++i)
    {
        m->setPluginID(i, PluginID::createRandom());
        m->numChannels_[i] = 2;
        for (unsigned t = 0; t < UpdateMeterData::kNumTables; ++t)
            for (unsigned ch = 0; ch < 2; ++ch)
                m->valueTables_[t][i][ch] = -float(t + ch + i % 7);
    }
    std::vector<char> bytes(PROTOCOL_MAX_COMMAND_SIZE);
    m->write(bytes.data(), unsigned(bytes.size()));
    bytes.resize(m->messageSize());
    return bytes;
}

// Writes count copies of the message to whoever connects, as fast as the socket takes them.
class Sender
{
public:
    explicit Sender(const std::vector<char>& message)
        : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0))
    {
        // One buffer of many messages, so the sender is never the slower side.
        for (int i = 0; i < 32; ++i)
            block_.insert(block_.end(), message.begin(), message.end());
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

    std::thread sendInBackground(int count)
    {
        return std::thread(
            [this, count]
            {
                tcp::socket socket(io_);
                acceptor_.accept(socket);
                socket.set_option(tcp::no_delay(true));
                for (int sent = 0; sent < count; sent += 32)
                    asio::write(socket, asio::buffer(block_));
                asio::error_code ignored;
                socket.shutdown(tcp::socket::shutdown_send, ignored);
                // Wait for the reader to close, so no byte is lost to an early RST.
                char sink[16];
                socket.read_some(asio::buffer(sink), ignored);
            });
    }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::vector<char> block_;
};

// CPU time of the calling thread, in microseconds.
double threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// A short pause inside a spin loop (eases the core for the other threads).
inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int roundedCount()
{
    return (kMessagesPerIteration + 31) / 32 * 32;
}

void BM_ReceiveMeterDataRawSocketCopy(benchmark::State& state)
{
    const auto message = fullMeterMessage();
    std::vector<char> buffer(message.size());
    double readerCpu = 0;
    for (auto _ : state)
    {
        const double cpuBefore = threadCpuMicroseconds();
        Sender sender(message);
        auto thread = sender.sendInBackground(roundedCount());
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), sender.port()));
        for (int i = 0; i < roundedCount(); ++i)
            asio::read(socket, asio::buffer(buffer));
        readerCpu += threadCpuMicroseconds() - cpuBefore;
        socket.close();
        thread.join();
        benchmark::DoNotOptimize(buffer.data());
    }
    // The receiving thread's CPU per message: the cost of the copy itself, whatever the load.
    state.counters["reader_cpu_us_per_msg"] = readerCpu / double(state.iterations() * roundedCount());
    state.SetItemsProcessed(state.iterations() * roundedCount());
    state.SetBytesProcessed(state.iterations() * roundedCount() * int64_t(message.size()));
}
BENCHMARK(BM_ReceiveMeterDataRawSocketCopy)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

class Notifications : public qvr::Client::ErrorHandler
{
public:
    void notifiy_disconnected(qvr::Client*) override { disconnected = true; }
    void notifiy_connected(qvr::Client*) override {}
    std::atomic<bool> disconnected{false};
};

// The protocol's factory without the pooled receive: every meter message is a new object,
// made, filled and freed (how the client received meter data before its pool).
class UnpooledFactory : public QVRCommandFactory
{
public:
    bool isMeterData(unsigned short) const override { return false; }
};

// The client reads and builds every message on its network thread; a consumer thread stands
// for the message thread, popping each message and releasing it at once.
template <typename Factory> void receiveWithClient(benchmark::State& state)
{
    const auto message = fullMeterMessage();
    Factory factory;
    int64_t handled = 0;
    int64_t dropped = 0;
    double networkCpu = 0;
    for (auto _ : state)
    {
        Sender sender(message);
        auto thread = sender.sendInBackground(roundedCount());
        asio::io_context io;
        qvr::QVRCommandQueue queue;
        queue.acceptMeterData_ = true;
        Notifications notifications;
        auto client = std::make_shared<qvr::Client>(io, factory, queue, &notifications,
                                                    tcp::endpoint(asio::ip::address_v4::any(), 0), DeviceID());
        client->connect({tcp::endpoint(asio::ip::address_v4::loopback(), sender.port())});
        std::thread network(
            [&]
            {
                pthread_setname_np(pthread_self(), "ReceiveNet"); // for profiles
                const double cpuBefore = threadCpuMicroseconds();
                io.run();
                networkCpu += threadCpuMicroseconds() - cpuBefore;
            });
        int64_t popped = 0;
        for (;;)
        {
            qvr::ReceivedCommand command;
            if (queue.try_pop(command))
            {
                command.reset();
                ++popped;
                continue;
            }
            if (notifications.disconnected.load() && queue.empty())
                break;
            // Spins rather than yields: a yield hands this core to any other runnable process
            // for its time slice, and on a busy machine the pool then runs dry while the
            // consumer is away, so the drops would measure the scheduler, not the receive.
            spinPause();
        }
        network.join();
        thread.join();
        handled += popped;
        dropped += roundedCount() - popped;
        client.reset();
    }
    state.SetItemsProcessed(handled);
    state.SetBytesProcessed(handled * int64_t(message.size()));
    state.counters["dropped"] = benchmark::Counter(double(dropped), benchmark::Counter::kAvgIterations);
    // The network thread's CPU per message read (handled or dropped): compare with the raw
    // reader's, which does not depend on how busy the machine is.
    state.counters["reader_cpu_us_per_msg"] = networkCpu / double(handled + dropped);
}
void BM_ReceiveMeterDataClient(benchmark::State& state)
{
    receiveWithClient<QVRCommandFactory>(state);
}
BENCHMARK(BM_ReceiveMeterDataClient)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReceiveMeterDataClientUnpooled(benchmark::State& state)
{
    receiveWithClient<UnpooledFactory>(state);
}
BENCHMARK(BM_ReceiveMeterDataClientUnpooled)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace
