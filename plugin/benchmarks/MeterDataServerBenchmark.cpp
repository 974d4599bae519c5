// Costs of the meter-data server: one UpdateMeterData cycle (take a frame of every instance,
// build the message, hand it to the connection) against writing the same message bytes to a
// bare loopback socket; and the latency from the end of a block to the message's arrival at
// a bridge; what idle connections cost; and how long a bridge that joins after a churn of
// short-lived bridges waits. Opens sockets and advertises: run inside the private test
// network (scripts/netns-run.sh).
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <benchmark/benchmark.h>

#include "foundation/QVRCommands.h"
#include "metering/LevelMeterSource.h"
#include "metering/MeterTypes.h"
#include "plugin/MeterDataQueue.h"
#include "plugin/MeterDataServer.h"
#include "plugin/PluginProcessor.h"
#include "testing/RawTcpPeer.h"
#include "testing/TestSupport.h"

namespace
{
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The server's timers and the instances need JUCE's message manager (never pumped here).
void initialiseJuce()
{
    // Never destroyed: at exit JUCE's own statics may already be gone.
    static auto* init = new juce::ScopedJuceInitialiser_GUI();
    (void)init;
}

// Reads and discards everything a socket receives, on its own thread.
class Drain
{
public:
    explicit Drain(uint16_t port) : socket_(io_)
    {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        thread_ = std::thread(
            [this]
            {
                std::vector<char> buffer(1 << 16);
                asio::error_code ec;
                while (!ec)
                    bytes_ += socket_.read_some(asio::buffer(buffer), ec);
            });
    }
    ~Drain()
    {
        asio::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        thread_.join();
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
    std::thread thread_;
    std::atomic<size_t> bytes_{0};
};

// Instances registered without a host: their own level source and frame queue.
struct FakeInstance
{
    LevelMeterSource source;
    MeterDataQueue queue;
    PluginID id = PluginID::createRandom();
};

class ServerWithInstances
{
public:
    ServerWithInstances(int count, int channels)
    {
        initialiseJuce();
        sUpdateMeterDataInThread.value = false; // the benchmark runs the cycles itself
        MeterDataServer::setNetworkEnabled(true);
        server = MeterDataServer::getInstance();
        for (int i = 0; i < count; ++i)
        {
            instances.push_back(std::make_unique<FakeInstance>());
            auto& instance = *instances.back();
            instance.queue.numChannels_ = channels;
            server->addPlugin(nullptr, instance.id, "Track " + std::to_string(i), &instance.source,
                              &instance.queue, juce::ValueTree("settings"));
        }
        drain = std::make_unique<Drain>(server->port_);
        while (server->getNumConnections() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ServerWithInstances()
    {
        drain.reset();
        for (auto& instance : instances)
            server->removePlugin(instance->id);
        sUpdateMeterDataInThread.value = true;
    }

    // One block's frame queued by every instance.
    void queueFrames(int channels, uint64_t mask = 0x2)
    {
        for (auto& instance : instances)
            if (auto* frame = instance->queue.takeUnused())
            {
                frame->messageMeterTypes = mask;
                frame->numSamples = 512;
                frame->blockDurationUs = 10667;
                frame->numGroups = static_cast<uint32_t>(__builtin_popcount(MeterTypes::groupsOf(mask)));
                for (uint32_t g = 0; g < frame->numGroups; ++g)
                    for (int c = 0; c < channels; ++c)
                        frame->groups[g].levelDb[c] = frame->groups[g].peakDb[c] =
                            -6.0f - static_cast<float>(c);
                instance->queue.addToPending(frame);
            }
    }

    MeterDataServer* server = nullptr;
    std::vector<std::unique_ptr<FakeInstance>> instances;
    std::unique_ptr<Drain> drain;
};

size_t messageBytes(int count, int channels, uint64_t mask = 0x2)
{
    auto message = std::make_unique<UpdateMeterData>();
    message->numPlugins_ = static_cast<uint32_t>(count);
    message->meterTypes_ = mask;
    for (int i = 0; i < count && i < 256; ++i)
        message->numChannels_[i] = static_cast<uint32_t>(channels);
    std::vector<char> buffer(PROTOCOL_MAX_COMMAND_SIZE);
    message->write(buffer.data(), static_cast<unsigned>(buffer.size()));
    return message->messageSize();
}

void BM_MeterDataCycle(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const auto mask = state.range(2) != 0 ? static_cast<uint64_t>(state.range(2)) : uint64_t{0x2};
    ServerWithInstances setup(count, channels);
    for (auto _ : state)
    {
        setup.queueFrames(channels, mask);
        setup.server->sendMeterData();
        // Cycles come every 10 ms: give the network thread time to write this one, as it
        // has in a real cycle, so its message is free for reuse.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        state.ResumeTiming();
    }
    const size_t bytes = messageBytes(count, channels, mask);
    state.counters["message_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// The last three: ten 64-channel instances with one group, with instant + sample peak + VU
// (what the instance and two bridges ask for) and with every group.
BENCHMARK(BM_MeterDataCycle)
    ->Args({1, 2, 0x2})
    ->Args({16, 2, 0x2})
    ->Args({128, 2, 0x2})
    ->Args({10, 64, 0x2})
    ->Args({10, 64, 0x103})
    ->Args({10, 64, 0x7FFF});

// The same number of bytes written to a bare loopback socket, once per cycle.
void BM_WriteSameBytes(benchmark::State& state)
{
    const size_t bytes = messageBytes(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    Drain drain(acceptor.local_endpoint().port());
    tcp::socket writer = acceptor.accept();
    writer.set_option(tcp::no_delay(true));
    std::vector<char> payload(bytes, 0x5A);
    for (auto _ : state)
        asio::write(writer, asio::buffer(payload));
    state.counters["message_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    asio::error_code ignored;
    writer.shutdown(tcp::socket::shutdown_both, ignored);
}
BENCHMARK(BM_WriteSameBytes)->Args({1, 2})->Args({16, 2})->Args({128, 2})->Args({10, 64});

// A real instance fed 48 kHz / 512 blocks at the audio clock for 10 s, the server's own
// thread sending: time from the end of processBlock to the message's arrival at a reader
// on loopback, median and 99th percentile.
void BM_BlockToWireLatency(benchmark::State& state)
{
    initialiseJuce();
    MeterDataServer::setNetworkEnabled(true);
    auto processor = std::make_unique<QVRMeterAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    processor->setBusesLayout(layout);
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    processor->prepareToPlay(48000.0, 512);
    auto* server = MeterDataServer::getInstance();

    asio::io_context io;
    tcp::socket reader(io);
    reader.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->port_));
    reader.set_option(tcp::no_delay(true));
    while (server->getNumConnections() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::vector<Clock::time_point> arrivals;
    arrivals.reserve(2000);
    std::thread readerThread(
        [&]
        {
            std::vector<char> message(PROTOCOL_MAX_COMMAND_SIZE);
            asio::error_code ec;
            for (;;)
            {
                asio::read(reader, asio::buffer(message.data(), PROTOCOL_HEADER_SIZE), ec);
                if (ec)
                    return;
                uint16_t id = 0, bodySize = 0;
                std::memcpy(&id, message.data(), 2);
                std::memcpy(&bodySize, message.data() + 10, 2);
                asio::read(reader, asio::buffer(message.data() + PROTOCOL_HEADER_SIZE, bodySize), ec);
                if (ec)
                    return;
                if (id == UpdateMeterData::kCommandType)
                    arrivals.push_back(Clock::now());
            }
        });

    const int blocks = static_cast<int>(10.0 * 48000.0 / 512.0);
    std::vector<Clock::time_point> blockEnds;
    blockEnds.reserve(static_cast<size_t>(blocks));
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        const auto period = std::chrono::microseconds(10667);
        auto next = Clock::now();
        for (int block = 0; block < blocks; ++block)
        {
            for (int i = 0; i < 512; ++i)
                buffer.setSample(0, i, 0.5f * std::sin(0.1f * static_cast<float>(block * 512 + i)));
            buffer.copyFrom(1, 0, buffer, 0, 0, 512);
            processor->processBlock(buffer, midi);
            blockEnds.push_back(Clock::now());
            next += period;
            std::this_thread::sleep_until(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    asio::error_code ignored;
    reader.shutdown(tcp::socket::shutdown_both, ignored);
    readerThread.join();
    processor.reset();

    // One instance: the n-th message carries the n-th block.
    std::vector<double> latencies;
    for (size_t i = 0; i < std::min(arrivals.size(), blockEnds.size()); ++i)
        latencies.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - blockEnds[i]).count());
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
    {
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
        state.counters["max_us"] = latencies.back();
    }
    state.counters["blocks"] = static_cast<double>(blockEnds.size());
    state.counters["messages"] = static_cast<double>(arrivals.size());
}
BENCHMARK(BM_BlockToWireLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Resident memory of this process in MB.
double residentMb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Connections that never read (small receive buffers) while 1000 cycles are sent: what the
// process holds for them. Arguments: instances, channels, stalled connections.
void BM_StalledReaderMemory(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const int stalledCount = static_cast<int>(state.range(2));
    ServerWithInstances setup(count, channels);
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> stalled;
    const double before = residentMb();
    for (int i = 0; i < stalledCount; ++i)
    {
        stalled.push_back(std::make_unique<tcp::socket>(io));
        stalled.back()->open(tcp::v4());
        stalled.back()->set_option(asio::socket_base::receive_buffer_size(4096));
        stalled.back()->connect(tcp::endpoint(asio::ip::address_v4::loopback(), setup.server->port_));
    }
    while (setup.server->getNumConnections() < static_cast<size_t>(stalledCount + 1))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto _ : state)
    {
        for (int cycle = 0; cycle < 1000; ++cycle)
        {
            setup.queueFrames(channels);
            setup.server->sendMeterData();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double after = residentMb();
    state.counters["message_bytes"] = static_cast<double>(messageBytes(count, channels));
    state.counters["rss_mb"] = after;
    state.counters["rss_growth_mb"] = after - before;
    state.counters["growth_per_stalled_mb"] = stalledCount > 0 ? (after - before) / stalledCount : 0.0;
}
BENCHMARK(BM_StalledReaderMemory)
    ->Args({1, 2, 20})
    ->Args({128, 2, 5})
    ->Args({128, 2, 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A child process holds n connections that never announce themselves and reads whatever
// arrives on them, until its control socket closes. It writes one byte on it once all are
// connected.
pid_t startIdleReaders(uint16_t port, int n, int& control)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child != 0)
    {
        ::close(fds[0]);
        control = fds[1];
        return child;
    }
    // Child: system calls only.
    ::close(fds[1]);
    std::vector<pollfd> polls;
    polls.push_back({fds[0], POLLIN, 0});
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < n; ++i)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            ::_exit(1);
        polls.push_back({s, POLLIN, 0});
    }
    const char ready = 'r';
    if (::write(fds[0], &ready, 1) != 1)
        ::_exit(1);
    static char buffer[1 << 16];
    for (;;)
    {
        if (::poll(polls.data(), polls.size(), -1) < 0)
            continue;
        if (polls[0].revents != 0)
            ::_exit(0);
        for (size_t i = 1; i < polls.size(); ++i)
            if (polls[i].revents != 0 && ::read(polls[i].fd, buffer, sizeof(buffer)) <= 0)
                polls[i].fd = -1;
    }
}

// Process CPU (all threads) while cycles of one stereo instance go out at the audio rate
// (48 kHz / 512) for 3 s to n idle connections that never announce themselves, whose reader
// is another process; and the resident memory before they connect, while they are held and
// once they have closed. Second argument 0: no limit on such connections (as before), 1:
// the server's limit, which closes the oldest beyond it.
void BM_IdleConnectionsCpu(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const bool limited = state.range(1) == 1;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    ServerWithInstances setup(1, 2);
    setup.server->setUnannouncedConnectionLimit(limited ? MeterDataServer::kMaxUnannouncedConnections
                                                        : std::numeric_limits<size_t>::max());
    const double rssBefore = residentMb();
    int control = -1;
    const pid_t child = n > 0 ? startIdleReaders(setup.server->port_, n, control) : 0;
    char ready = 0;
    if (child > 0 && ::read(control, &ready, 1) != 1)
    {
        state.SkipWithError("the idle readers did not connect");
        return;
    }
    // Every accept taken (and, with the limit, every close beyond it done).
    for (size_t last = 0;;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const size_t now = setup.server->getNumConnections();
        if (now == last)
            break;
        last = now;
    }
    const size_t held = setup.server->getNumConnections();
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        const double cpuStart = cpuSeconds();
        auto next = start;
        while (Clock::now() - start < std::chrono::seconds(3))
        {
            setup.queueFrames(2);
            setup.server->sendMeterData();
            next += std::chrono::microseconds(10667);
            std::this_thread::sleep_until(next);
        }
        cpu = cpuSeconds() - cpuStart;
        wall = std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double rssHeld = residentMb();
    if (child > 0)
    {
        ::close(control);
        ::waitpid(child, nullptr, 0);
    }
    for (int i = 0; i < 100 && setup.server->getNumConnections() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["connections_held"] = static_cast<double>(held);
    state.counters["rss_held_mb"] = rssHeld - rssBefore;
    state.counters["rss_after_close_mb"] = residentMb() - rssBefore;
    setup.server->setUnannouncedConnectionLimit(MeterDataServer::kMaxUnannouncedConnections);
}
BENCHMARK(BM_IdleConnectionsCpu)
    ->Args({0, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A bridge that joins a plug-in system right after 1000 others connected, announced
// themselves and closed again (second argument 1: while 200 more such cycles go on): the
// seconds until its instance list and until its first meter data. First argument 0: the
// earlier rule (one received command a tick, those of closed connections handled too);
// 1: every waiting command within the tick's time, those of closed connections dropped.
void BM_JoinAfterChurn(benchmark::State& state)
{
    const bool current = state.range(0) == 1;
    const bool churnWhileJoining = state.range(1) == 1;
    ServerWithInstances setup(2, 2);
    setup.server->handleOneCommandPerTick(!current);
    const uint16_t port = setup.server->port_;
    std::atomic<bool> feeding{true};
    std::thread feeder(
        [&]
        {
            for (auto next = Clock::now(); feeding; next += std::chrono::microseconds(10667))
            {
                setup.queueFrames(2);
                std::this_thread::sleep_until(next);
            }
        });
    auto churn = [port](int cycles)
    {
        double seconds = 0.0;
        const auto start = Clock::now();
        for (int i = 0; i < cycles; ++i)
        {
            testing_support::RawTcpPeer brief;
            UpdateDeviceInfo info;
            info.deviceID_ = DeviceID::createRandom();
            info.name_ = "Brief";
            if (!brief.connect(port) || !brief.send(info))
                return -1.0;
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return seconds;
    };
    const uint64_t droppedBefore = setup.server->getCommandsOfClosedConnections();
    const double churnSeconds = churn(1000);
    // The churn that goes on while the bridge joins: 200 cycles a second.
    std::atomic<bool> churning{churnWhileJoining};
    std::thread more(
        [&]
        {
            for (auto next = Clock::now(); churning; next += std::chrono::milliseconds(5))
            {
                churn(1);
                std::this_thread::sleep_until(next);
            }
        });
    const DeviceID id = DeviceID::createRandom();
    testing_support::RawTcpPeer bridge;
    auto send = [&](auto command) { bridge.send(command); };
    double listSeconds = -1.0, meterSeconds = -1.0;
    for (auto _ : state)
    {
        const auto joined = Clock::now();
        if (!bridge.connect(port))
        {
            state.SkipWithError("the bridge could not connect");
            break;
        }
        // As a bridge does: on every instance list, stream off, its meter types, stream on.
        bridge.startReading(
            [&](uint16_t commandId, const char*, size_t)
            {
                if (commandId != UpdatePlugins::kCommandType)
                    return;
                SendMeterData off, on;
                off.deviceID_ = on.deviceID_ = id;
                on.sendMeterData_ = 1;
                UpdateMeasureMeterTypes types;
                types.deviceID_ = id;
                types.meterTypes_ = 0x2;
                send(off);
                send(types);
                send(on);
            });
        UpdateDeviceInfo info;
        info.deviceID_ = id;
        info.name_ = "Joining";
        send(info);
        testing_support::pumpUntil(
            [&]
            {
                const auto lists = bridge.arrivals(UpdatePlugins::kCommandType);
                const auto data = bridge.arrivals(UpdateMeterData::kCommandType);
                return !lists.empty() && !data.empty() && data.back() > lists.front();
            },
            std::chrono::seconds(60));
        auto seconds = [&](uint16_t commandId)
        {
            const auto times = bridge.arrivals(commandId);
            return times.empty() ? -1.0 : std::chrono::duration<double>(times.front() - joined).count();
        };
        listSeconds = seconds(UpdatePlugins::kCommandType);
        // Meter data reaches a connection before it announces itself; what counts is the
        // stream its SendMeterData switched on, after its list.
        for (const auto t : bridge.arrivals(UpdateMeterData::kCommandType))
            if (listSeconds >= 0.0 && t > bridge.arrivals(UpdatePlugins::kCommandType).front())
            {
                meterSeconds = std::chrono::duration<double>(t - joined).count();
                break;
            }
    }
    churning = false;
    more.join();
    feeding = false;
    feeder.join();
    bridge.close();
    // What the earlier rule left waiting belongs to closed connections: gone before the next case.
    setup.server->handleOneCommandPerTick(false);
    testing_support::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    state.counters["churn_s"] = churnSeconds;
    state.counters["list_after_s"] = listSeconds;
    state.counters["meter_data_after_s"] = meterSeconds;
    state.counters["dropped_of_closed"] =
        static_cast<double>(setup.server->getCommandsOfClosedConnections() - droppedBefore);
}
BENCHMARK(BM_JoinAfterChurn)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace
