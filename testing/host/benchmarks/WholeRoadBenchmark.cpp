// The whole road on two studio machines (scripts/two-machines-run.sh; in studio A the binary
// has nothing to do): the track host plays the eight tracks of the demo session in studio A,
// and one of them, the silent "Room", steps up to -6 dB every 200 ms and back to silence
// 100 ms later. Latency is measured from the host's steady-clock time just before the
// processBlock call of the first loud block (the host prints it) to the moment the bridge's
// received-level source of that track holds the new level (checked right after each command
// the client manager applies). The bridge here asks for instant levels, which follow the
// block exactly. CPU of each process of the run is sampled over the same 30 s.
//
//   scripts/two-machines-run.sh build/release/testing/host/tessel_testing_host_benchmarks
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bridge/core/Device.h"
#include "metering/MeterTypes.h"
#include "testing/host/TwoStudios.h"

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRoomTrack = 7; // 1-based, as the host counts
constexpr float kStepDb = -6.0f;

// CPU time of a process so far, in seconds (user + system).
double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0.0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The host's "stepped <track> <dB> <ns>" lines for the loud steps of the track.
std::vector<Clock::time_point> loudSteps(const std::string& output)
{
    std::vector<Clock::time_point> steps;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream in(line);
        std::string word, level;
        int track = 0;
        long long ns = 0;
        if (in >> word >> track >> level >> ns && word == "stepped" && track == kRoomTrack && level != "off")
            steps.emplace_back(std::chrono::nanoseconds(ns));
    }
    return steps;
}

void BM_WholeRoadLatency(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    two_studios::TwoStudios studios({{"BallisticsType", static_cast<int>(MeterTypes::kInstant)}}, false);
    std::string error;
    if (!studios.start(error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto room = demo_session::tracks()[kRoomTrack - 1].name;
    const auto roomLevel = [&]() -> float
    {
        auto* device = studios.configuration().getDevice(studios.system());
        if (device == nullptr)
            return -1000.0f;
        for (const auto& plugin : device->getPluginObjects())
            if (plugin->getName() == room && plugin->getLevelSource()->getNumChannels() > 0)
                return plugin->getLevelSource()->getLevel(0, MeterTypes::kInstant);
        return -1000.0f;
    };
    if (!testing_support::pumpUntil([&] { return roomLevel() <= -99.0f; }, 20s))
    {
        state.SkipWithError("the bridge never metered the silent track");
        return;
    }

    // Arrivals: the first command after which the level is up again.
    std::vector<Clock::time_point> arrivals;
    bool up = false;
    studios.bridge().afterCommand = [&]
    {
        const bool nowUp = std::abs(roomLevel() - kStepDb) < 0.5f;
        if (nowUp && !up)
            arrivals.push_back(Clock::now());
        up = nowUp;
    };

    const pid_t gantry = studios.gantry().pid();
    const pid_t host = studios.host().pid();
    const pid_t helper = studios.helper().pid();
    const double cpu0[3] = {cpuSeconds(host), cpuSeconds(helper), cpuSeconds(gantry)};
    const auto begin = Clock::now();
    for (auto _ : state)
    {
        while (Clock::now() - begin < 30s)
        {
            studios.host().sendLine("step " + std::to_string(kRoomTrack) + " " + std::to_string(kStepDb));
            testing_support::pumpUntil([] { return false; }, 100ms);
            studios.host().sendLine("step " + std::to_string(kRoomTrack) + " off");
            testing_support::pumpUntil([] { return false; }, 100ms);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double cpu1[3] = {cpuSeconds(host), cpuSeconds(helper), cpuSeconds(gantry)};
    testing_support::pumpUntil([] { return false; }, 300ms);
    studios.bridge().afterCommand = nullptr;

    // Each arrival belongs to the last loud step processed before it.
    const auto steps = loudSteps(studios.host().output());
    std::vector<double> latencies;
    for (const auto& arrival : arrivals)
    {
        const auto step = std::upper_bound(steps.begin(), steps.end(), arrival);
        if (step != steps.begin())
            latencies.push_back(
                std::chrono::duration<double, std::milli>(arrival - *std::prev(step)).count());
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty())
    {
        state.SkipWithError("no step reached the bridge");
        return;
    }
    const auto at = [&](double q)
    {
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<size_t>(q * static_cast<double>(latencies.size())))];
    };
    state.counters["steps"] = static_cast<double>(steps.size());
    state.counters["arrived"] = static_cast<double>(latencies.size());
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = latencies.back();
    state.counters["host_cpu"] = (cpu1[0] - cpu0[0]) / seconds;
    state.counters["helper_cpu"] = (cpu1[1] - cpu0[1]) / seconds;
    state.counters["bridge_cpu"] = (cpu1[2] - cpu0[2]) / seconds;
    for (const auto& problem : studios.stop(juce::Time()))
        std::cerr << problem << std::endl;
}

// Only the bridge's studio runs it.
const bool registered = []
{
    if (two_studios::inStudioB())
        benchmark::RegisterBenchmark("BM_WholeRoadLatency", BM_WholeRoadLatency)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}();
} // namespace
