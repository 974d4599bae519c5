// The whole road on two studio machines (scripts/two-machines-run.sh; in studio A the binary
// has nothing to do): the track host plays the eight tracks of the demo session in studio A,
// and one of them, the silent "Room", steps up to -6 dB for 100 ms and back to silence, again
// and again (after 100 ms of silence, or a longer one). Latency is measured from the host's steady-clock time
// just before the processBlock call of the first loud block (the host prints it) to the moment the bridge's
// received-level source of that track holds the new level (checked right after each command
// the client manager applies) and to the first paint of the track's strip (the bridge's own
// `MeterWithLabel` in a shown window of this process) with its bar at the new level, at the
// strips' standard and high refresh rates, and with steps after a longer silence. The
// bridge here asks for instant levels, which follow the block exactly. CPU of each process of
// the run is sampled over the same 30 s. The strip needs a display: run it under Xvfb (the
// bridge application then shares that display).
//
//   scripts/two-machines-run.sh xvfb-run -a -s "-screen 0 1280x1024x24"
//       build/release/testing/host/tessel_testing_host_benchmarks   (one line)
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
#include "bridge/core/Plugin.h"
#include "bridge/views/MeterWithLabel.h"
#include "display/MeterDisplayScaler.h"
#include "display/ModalBackgroundHolder.h"
#include "display/QVRColours.h"
#include "metering/MeterTypes.h"
#include "testing/PrivateDisplay.h"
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
// A top-level window holding one strip, as the bridge's main window holds them; it notes the
// first paint after which the strip's bar shows the step's level.
class StripWindow : public juce::Component, public juce::DragAndDropContainer, public ModalBackgroundHolder
{
public:
    StripWindow()
    {
        addChildComponent(modalBackground);
        setOpaque(true);
        setSize(300, 600);
        addToDesktop(0);
        setTopLeftPosition(0, 0);
        setVisible(true);
        toFront(true);
    }
    ~StripWindow() override
    {
        if (strip != nullptr)
            removeChildComponent(strip.get());
        removeFromDesktop();
    }

    void hold(std::unique_ptr<MeterWithLabel> s)
    {
        strip = std::move(s);
        addAndMakeVisible(*strip);
        strip->setBounds(getLocalBounds().reduced(10));
    }

    void paint(juce::Graphics& g) override { g.fillAll(QVRColours::sBackgroundColour); }
    void resized() override { modalBackground.setBounds(getLocalBounds()); }
    void paintOverChildren(juce::Graphics&) override
    {
        ++paints;
        if (strip == nullptr || strip->getMeter() == nullptr || strip->getMeter()->meterBars.empty())
            return;
        const bool nowUp = std::abs(strip->getMeter()->meterBars[0]->shownLevelDb - kStepDb) < 0.5f;
        if (nowUp && !up)
            arrivals.push_back(Clock::now());
        up = nowUp;
    }

    std::unique_ptr<MeterWithLabel> strip;
    std::vector<Clock::time_point> arrivals;
    bool up = false;
    int paints = 0;
};

struct Figures
{
    double median = 0.0, p99 = 0.0, max = 0.0;
    size_t count = 0;
};

// Each arrival belongs to the last loud step processed before it.
Figures latencies(const std::vector<Clock::time_point>& steps, const std::vector<Clock::time_point>& arrivals)
{
    std::vector<double> ms;
    for (const auto& arrival : arrivals)
    {
        const auto step = std::upper_bound(steps.begin(), steps.end(), arrival);
        if (step != steps.begin())
            ms.push_back(std::chrono::duration<double, std::milli>(arrival - *std::prev(step)).count());
    }
    std::sort(ms.begin(), ms.end());
    Figures figures;
    figures.count = ms.size();
    if (ms.empty())
        return figures;
    const auto at = [&](double q)
    { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
    figures.median = at(0.5);
    figures.p99 = at(0.99);
    figures.max = ms.back();
    return figures;
}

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

// JUCE tolerates a bare Xvfb (atoms a window manager would make are missing) only when it
// believes it runs a standalone application, which a factory that makes none is enough for.
juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

void BM_WholeRoadLatency(benchmark::State& state)
{
    juce::JUCEApplicationBase::createInstance = &noApplication;
    juce::ScopedJuceInitialiser_GUI juce;
    // The arguments: the strips' "RefreshRate" setting (2: 30 Hz, the default; 3: 60 Hz) and
    // how long the track stays silent between steps, in ms (past a second a strip polls its
    // still source more slowly).
    two_studios::TwoStudios studios({{"BallisticsType", static_cast<int>(MeterTypes::kInstant)},
                                     {"RefreshRate", static_cast<int>(state.range(0))}},
                                    false);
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
    // Silence reads -100 (a missing track -1000).
    if (!testing_support::pumpUntil([&] { return std::abs(roomLevel() + 100.0f) < 0.5f; }, 20s))
    {
        state.SkipWithError("the bridge never metered the silent track");
        return;
    }

    if (!testing_support::hasDisplay())
    {
        state.SkipWithError("no display for the strip: run under xvfb-run");
        return;
    }
    MeterDisplayScaler scaler;
    scaler.setDbMarks(kMarkIncrements_Default);
    StripWindow window;
    for (const auto& plugin : studios.configuration().getDevice(studios.system())->getPluginObjects())
        if (plugin->getName() == room)
            window.hold(std::make_unique<MeterWithLabel>(&studios.bridge(), studios.configuration(), room,
                                                         studios.system(), plugin->getID(), scaler));
    if (window.strip == nullptr)
    {
        state.SkipWithError("the bridge holds no strip of the track");
        return;
    }
    testing_support::pumpUntil([&] { return window.paints > 0; }, 5s);
    if (window.paints == 0)
    {
        state.SkipWithError("the strip's window was never painted");
        return;
    }
    const int paints0 = window.paints;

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
            testing_support::pumpUntil([] { return false; }, std::chrono::milliseconds(state.range(1)));
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double cpu1[3] = {cpuSeconds(host), cpuSeconds(helper), cpuSeconds(gantry)};
    testing_support::pumpUntil([] { return false; }, 300ms);
    studios.bridge().afterCommand = nullptr;

    const int paints = window.paints - paints0;
    const auto steps = loudSteps(studios.host().output());
    const auto source = latencies(steps, arrivals);
    const auto painted = latencies(steps, window.arrivals);
    if (source.count == 0 || painted.count == 0)
    {
        state.SkipWithError("no step reached the bridge's source or strip");
        return;
    }
    state.counters["steps"] = static_cast<double>(steps.size());
    state.counters["arrived"] = static_cast<double>(source.count);
    state.counters["median_ms"] = source.median;
    state.counters["p99_ms"] = source.p99;
    state.counters["max_ms"] = source.max;
    state.counters["painted"] = static_cast<double>(painted.count);
    state.counters["paint_median_ms"] = painted.median;
    state.counters["paint_p99_ms"] = painted.p99;
    state.counters["paint_max_ms"] = painted.max;
    state.counters["paints_per_s"] = paints / seconds;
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
            ->Args({2, 100})
            ->Args({3, 100})
            ->Args({2, 1500})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}();
} // namespace
