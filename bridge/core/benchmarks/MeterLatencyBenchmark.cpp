// Latency of the meter road: from a plug-in's processBlock to the bridge's received-level
// source. The built VST3 is hosted here (as the system test does) and fed by an audio thread
// at the pace of 48 kHz / 512; the bridge's client manager finds it through the avahi-daemon
// of the test network and applies its meter data on this (the message) thread.
//
// Every block holds one constant value of its own (48 levels, -3 to -50 dB, in turn), and
// the bridge asks for instant peaks, so a level read on the bridge names the block it came
// from. The time from that block's processBlock call to the moment the level is in the
// bridge's source is one sample. With an argument n, n more (fake) plug-in systems of ten
// stereo instances each stream meter data at 100 messages a second to the same bridge, so that
// the latency is seen with the network thread's batching and the drains of many systems.
// Run inside the private test network (scripts/netns-run.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <net/if.h>

#include <juce_events/juce_events.h>

#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/CustomLevelMeterSource.h"
#include "bridge/core/Plugin.h"
#include "bridge/core/benchmarks/MessageLoop.h"
#include "bridge/core/tests/HostedVst3.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "foundation/QVRCommands.h"
#include "foundation/UpdateMeterData.h"
#include "metering/MeterTypes.h"
#include "testing/FakePluginSystem.h"
#include "testing/TestSupport.h"

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLevels = 48;
constexpr int kHistory = 256; // blocks remembered: far more than any latency spans

float levelDbOfBlock(int64_t block)
{
    return -3.0f - static_cast<float>(block % kLevels);
}

// When each block was handed to processBlock, by block number (written by the audio thread).
struct BlockTimes
{
    void record(int64_t block, Clock::time_point at)
    {
        times[static_cast<size_t>(block % kHistory)].store(at.time_since_epoch().count());
        latest.store(block);
    }

    // The newest block of the level that was processed by now.
    bool find(float levelDb, Clock::time_point& at) const
    {
        const int index = static_cast<int>(std::lround(-3.0f - levelDb));
        if (index < 0 || index >= kLevels)
            return false;
        for (int64_t block = latest.load(); block >= 0 && block > latest.load() - kHistory + 8; --block)
            if (block % kLevels == index)
            {
                at = Clock::time_point(Clock::duration(times[static_cast<size_t>(block % kHistory)].load()));
                return true;
            }
        return false;
    }

    std::array<std::atomic<Clock::rep>, kHistory> times{};
    std::atomic<int64_t> latest{-1};
};

// The manager with a look at the received level right after each command was applied.
class TimedMgr : public BridgeClientMgr
{
public:
    using BridgeClientMgr::BridgeClientMgr;

    void handleCommand(Command* command) override
    {
        BridgeClientMgr::handleCommand(command);
        if (command->commandType_ != UpdateMeterData::kCommandType || watched == nullptr || !measuring)
            return;
        const float level = watched->getLevel(0, MeterTypes::kInstant);
        if (level == lastLevel)
            return; // the same block again, or nothing new
        lastLevel = level;
        Clock::time_point processed;
        if (blocks != nullptr && blocks->find(level, processed))
        {
            latenciesMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - processed).count());
            sampleTimes.push_back(Clock::now());
        }
    }

    CustomLevelMeterSource* watched = nullptr;
    const BlockTimes* blocks = nullptr;
    bool measuring = false;
    float lastLevel = 1.0f;
    std::vector<double> latenciesMs;
    std::vector<Clock::time_point> sampleTimes;
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

void processBlockToReceivedLevel(benchmark::State& state)
{
    if (!testing_support::insideTestNetwork())
    {
        state.SkipWithError("run inside the private test network (scripts/netns-run.sh)");
        return;
    }
    // The plug-in system restarted within one process did not take the second bridge's meter
    // types (its instant levels stayed unset): one hosted system per process.
    static int runs = 0;
    if (++runs > 1)
    {
        state.SkipWithError(
            "run each argument in a process of its own (--benchmark_filter=processBlock.*/0/ or .../9/)");
        return;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    hosted_test::HostedInstance hosted;
    juce::String error;
    if (!hosted.load(error))
    {
        state.SkipWithError(error.toRawUTF8());
        return;
    }

    model_test::SettingsFile settingsFile;
    settingsFile.set("BallisticsType", static_cast<int>(MeterTypes::kInstant));
    Configuration config(nullptr, ".qvrcfg", settingsFile.settings);
    TimedMgr mgr(settingsFile.settings);
    mgr.start();

    DeviceID system;
    const bool found = testing_support::pumpUntil(
        [&]
        {
            for (const auto& [id, data] : mgr.getBrowser()->getAvailableDevices())
                if (!data.endpoints.empty())
                    system = id;
            return !system.isNull();
        },
        10s);
    if (!found)
    {
        state.SkipWithError("the hosted plug-in system was not discovered");
        return;
    }
    config.addDevice(system, "");

    // The other systems, found through DNS-SD on loopback like the hosted one.
    std::vector<std::unique_ptr<testing_support::FakePluginSystem>> others;
    for (int64_t n = 0; n < state.range(0); ++n)
    {
        testing_support::FakePluginSystem::Options options;
        options.name = "Other " + std::to_string(n);
        others.push_back(std::make_unique<testing_support::FakePluginSystem>(options));
        std::vector<testing_support::FakePluginSystem::Instance> instances(10);
        for (size_t i = 0; i < instances.size(); ++i)
            instances[i].name = "Track " + std::to_string(i);
        others.back()->setInstances(instances);
        if (!others.back()->advertise(if_nametoindex("lo"), options.name))
        {
            state.SkipWithError("a fake plug-in system could not advertise");
            return;
        }
        others.back()->startMeterData(std::chrono::milliseconds(10));
    }
    const bool othersFound = testing_support::pumpUntil(
        [&]
        {
            const auto table = mgr.getBrowser()->getAvailableDevices();
            for (const auto& other : others)
                if (table.count(other->id()) == 0 || table.at(other->id()).endpoints.empty())
                    return false;
            return true;
        },
        20s);
    if (!othersFound)
    {
        state.SkipWithError("the fake plug-in systems were not discovered");
        return;
    }
    for (const auto& other : others)
        config.addDevice(other->id(), "");
    mgr.setConfiguration(&config);

    // The audio thread: one block every 512 / 48000 s, on a fixed schedule.
    BlockTimes blocks;
    std::atomic<bool> running{true};
    std::thread audio(
        [&]
        {
            const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                hosted_test::HostedInstance::kBlockSize / hosted_test::HostedInstance::kSampleRate));
            auto next = Clock::now();
            for (int64_t block = 0; running; ++block)
            {
                const float value = std::pow(10.0f, levelDbOfBlock(block) / 20.0f);
                const auto now = Clock::now();
                blocks.record(block, now);
                hosted.feedConstant(value);
                next += period;
                std::this_thread::sleep_until(next);
            }
        });

    const bool metered = testing_support::pumpUntil(
        [&]
        {
            const auto& plugins = config.getDevice(system)->getPluginObjects();
            if (plugins.empty() || plugins.front()->getLevelSource() == nullptr)
                return false;
            const float level = plugins.front()->getLevelSource()->getLevel(0, MeterTypes::kInstant);
            return level <= -3.0f && level >= -50.5f;
        },
        15s);
    if (!metered)
    {
        running = false;
        audio.join();
        const auto& plugins = config.getDevice(system)->getPluginObjects();
        static std::string why;
        why = "no instant levels reached the bridge (" + std::to_string(plugins.size()) +
              " plug-ins, level " +
              (plugins.empty()
                   ? std::string("-")
                   : std::to_string(plugins.front()->getLevelSource()->getLevel(0, MeterTypes::kInstant))) +
              ")";
        state.SkipWithError(why.c_str());
        return;
    }
    mgr.watched = config.getDevice(system)->getPluginObjects().front()->getLevelSource();
    mgr.blocks = &blocks;

    Clock::time_point measureStart;
    for (auto _ : state)
    {
        // JUCE's own message loop, as the application runs it.
        mgr.latenciesMs.clear();
        mgr.sampleTimes.clear();
        measureStart = Clock::now();
        mgr.measuring = true;
        bench::runMessageLoopFor(std::chrono::milliseconds(10000));
        mgr.measuring = false;
    }
    running = false;
    audio.join();

    const auto& samples = mgr.latenciesMs;
    if (samples.empty())
    {
        state.SkipWithError("no latency was measured");
        return;
    }
    state.counters["blocks_measured"] = static_cast<double>(samples.size());
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p99_ms"] = percentile(samples, 0.99);
    const auto slowest = std::max_element(samples.begin(), samples.end());
    state.counters["max_ms"] = *slowest;
    // When the slowest sample came, from the start of the measurement.
    state.counters["max_at_ms"] =
        std::chrono::duration<double, std::milli>(
            mgr.sampleTimes[static_cast<size_t>(slowest - samples.begin())] - measureStart)
            .count();
    state.counters["samples_over_20ms"] = static_cast<double>(
        std::count_if(samples.begin(), samples.end(), [](double ms) { return ms > 20.0; }));
    uint64_t othersSent = 0;
    for (const auto& other : others)
        othersSent += other->meterMessagesSent();
    state.counters["other_systems_messages"] = static_cast<double>(othersSent);
    mgr.setConfiguration(nullptr);
    mgr.stop();
}
} // namespace

BENCHMARK(processBlockToReceivedLevel)->Arg(0)->Arg(9)->Iterations(1)->Unit(benchmark::kMillisecond);
