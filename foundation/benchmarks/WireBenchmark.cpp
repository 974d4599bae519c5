/*
 * Measures what meter messages cost on the wire and what the lock-free hand-over between threads
 * costs. The message benchmarks build their input before the timed loop, serialize it into a
 * buffer of the largest command size and report bytes per second from the message's real length,
 * so the plain memcpy serves as a floor for the write and read figures. The queue benchmarks
 * report items per second instead, first without contention and then between two threads.
 */
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/MpmcQueue.h"
#include "foundation/QVRCommands.h"
#include "foundation/UpdateMeterData.h"

namespace
{
// plugins instances of 64 channels with every group: 10 of them make a 31004-byte message.
std::unique_ptr<UpdateMeterData> fullMessage(unsigned plugins)
{
    auto m = std::make_unique<UpdateMeterData>();
    m->meterTypes_ = 0x7FFF;
    m->numPlugins_ = plugins;
    // numPlugins_ keeps the count asked for, while the fill stops at kMaxPlugins so that a larger
    // count cannot run past the tables.
    for (unsigned i = 0; i < plugins && i < UpdateMeterData::kMaxPlugins; ++i)
    {
        m->numChannels_[i] = 64;
        // The values differ by table and channel: table 3, channel 5 holds -(3 + 5) * 0.5 = -4.
        for (unsigned t = 0; t < UpdateMeterData::kNumTables; ++t)
            for (unsigned ch = 0; ch < 64; ++ch)
                m->valueTables_[t][i][ch] = -float(t + ch) * 0.5f;
    }
    return m;
}

std::vector<char> written(const UpdateMeterData& m)
{
    // The buffer starts at the largest command size because write() needs the room, then shrinks
    // to the message's own length, so that readers get the exact size.
    std::vector<char> buffer(PROTOCOL_MAX_COMMAND_SIZE);
    m.write(buffer.data(), unsigned(buffer.size()));
    buffer.resize(m.messageSize());
    return buffer;
}

void BM_MemcpyOfAFullMessage(benchmark::State& state)
{
    const auto source = written(*fullMessage(10));
    std::vector<char> target(PROTOCOL_MAX_COMMAND_SIZE);
    for (auto _ : state)
    {
        std::memcpy(target.data(), source.data(), source.size());
        // Together these two make the compiler treat the target as read by someone, or it could
        // remove the copy as having no effect.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_MemcpyOfAFullMessage);

// state.range(0) instances offered: 10 fit exactly; 256 makes the writer drop 246.
void BM_UpdateMeterDataWrite(benchmark::State& state)
{
    // Built once outside the loop, so only the serializing is timed.
    const auto m = fullMessage(unsigned(state.range(0)));
    std::vector<char> buffer(PROTOCOL_MAX_COMMAND_SIZE);
    for (auto _ : state)
    {
        m->write(buffer.data(), unsigned(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m->messageSize()));
}
BENCHMARK(BM_UpdateMeterDataWrite)->Arg(10)->Arg(256);

// Reading into one object, as the cost of the wire format alone.
void BM_UpdateMeterDataRead(benchmark::State& state)
{
    const auto bytes = written(*fullMessage(10));
    auto m = std::make_unique<UpdateMeterData>();
    for (auto _ : state)
    {
        m->read(bytes.data(), unsigned(bytes.size()));
        benchmark::DoNotOptimize(m.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_UpdateMeterDataRead);

// 256 stereo instances with every group (the largest count of instances), refilled over
// itself as a client's pooled message is, into one object or taking turns between
// state.range(0) objects (messages still out while the next arrives).
void BM_UpdateMeterDataRefill256Stereo(benchmark::State& state)
{
    auto source = std::make_unique<UpdateMeterData>();
    source->meterTypes_ = 0x7FFF;
    source->numPlugins_ = UpdateMeterData::kMaxPlugins;
    for (unsigned i = 0; i < UpdateMeterData::kMaxPlugins; ++i)
    {
        source->numChannels_[i] = 2;
        // The instance takes part modulo 7: table 2, instance 9, channel 1 holds -(2 + 1 + 2) =
        // -5.
        for (unsigned t = 0; t < UpdateMeterData::kNumTables; ++t)
            for (unsigned ch = 0; ch < 2; ++ch)
                source->valueTables_[t][i][ch] = -float(t + ch + i % 7);
    }
    const auto bytes = written(*source);
    std::vector<std::unique_ptr<UpdateMeterData>> targets;
    for (int64_t i = 0; i < state.range(0); ++i)
        targets.push_back(std::make_unique<UpdateMeterData>());
    size_t turn = 0;
    for (auto _ : state)
    {
        // Takes the targets in rotation: with 2 objects the indices run 0, 1, 0, 1. More objects
        // spread the same work over more memory, and from the second round on each one still holds
        // the previous message.
        auto& m = *targets[turn++ % targets.size()];
        m.readReplacing(bytes.data(), unsigned(bytes.size()));
        benchmark::DoNotOptimize(&m);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_UpdateMeterDataRefill256Stereo)->Arg(1)->Arg(2)->Arg(4)->Arg(16);

// What a receiving loop does per message: make the (large) object, read, delete.
void BM_UpdateMeterDataCreateAndRead(benchmark::State& state)
{
    const auto bytes = written(*fullMessage(10));
    for (auto _ : state)
    {
        // Made inside the loop on purpose: allocation, construction and deletion are timed too,
        // and the difference from BM_UpdateMeterDataRead is their cost.
        auto m = std::make_unique<UpdateMeterData>();
        m->read(bytes.data(), unsigned(bytes.size()));
        benchmark::DoNotOptimize(m.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_UpdateMeterDataCreateAndRead);

void BM_MpmcQueuePushPopOneThread(benchmark::State& state)
{
    // The queue never holds more than one item here, so neither call meets a full queue or another
    // thread. The pointer stays null and is never followed.
    MpmcQueue<Command*> queue(1024);
    Command* item = nullptr;
    for (auto _ : state)
    {
        queue.try_push(item);
        queue.try_pop(item);
        benchmark::DoNotOptimize(item);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MpmcQueuePushPopOneThread);

// One producer and one consumer thread; items per second of wall-clock time.
void BM_MpmcQueueProducerConsumer(benchmark::State& state)
{
    constexpr int64_t kItems = 1 << 20;
    for (auto _ : state)
    {
        // A new queue and thread for each iteration; their set-up is timed as well, but is spread
        // over 1048576 items.
        MpmcQueue<int64_t> queue(size_t(state.range(0)));
        std::thread consumer(
            [&queue]
            {
                int64_t value = 0, received = 0;
                // Spins while the queue is empty and counts successful pops only, so it ends after
                // exactly kItems values.
                while (received < kItems)
                    if (queue.try_pop(value))
                        ++received;
                benchmark::DoNotOptimize(value);
            });
        // The value advances only when the push succeeds; a full queue gets the same value again,
        // so none is skipped.
        for (int64_t i = 0; i < kItems;)
            if (queue.try_push(i))
                ++i;
        // The consumer holds the queue by reference, so it must end before the queue leaves scope.
        consumer.join();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kItems);
}
// Capacity 8 makes the two threads run into a full or empty queue far more often than 1024 does.
BENCHMARK(BM_MpmcQueueProducerConsumer)->Arg(1024)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
