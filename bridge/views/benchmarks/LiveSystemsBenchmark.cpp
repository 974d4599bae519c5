// Plug-in systems of 256 stereo instances at the bridge as the bridge meets them: fake plug-in
// systems advertised on loopback and metering every 10 ms, the real client manager (discovery,
// connections, the drain of their commands, the meter-stream handshake) and the system view in
// a 1920 x 1080 window on the X display, whose meters repaint as the levels come. Measured for
// 1, 4 and 10 systems, as the longest time a message posted to the message thread waited (a
// click in the window waits as long):
// - arrival: the configuration handed to the client manager with the systems advertised, as at
//   the bridge's start, until every strip is shown (targets: one system under 100 ms, four
//   under 300 ms);
// - metering: two seconds of meter data for all of them;
// - leaving: every system gone at once (advertisement and connections, a studio shutting down)
//   until every strip has gone (target: no wait over 250 ms), and how long that took.
// Needs a private test network and a display:
//   scripts/netns-run.sh xvfb-run -a -s "-screen 0 1920x1080x24"
//       ./tessel_bridge_views_benchmarks --benchmark_filter=LiveSystems   (one line)

#include <net/if.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/Configuration.h"
#include "bridge/core/benchmarks/MessageLoop.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "bridge/views/DeviceMeterViewComponent.h"
#include "bridge/views/benchmarks/MessageThreadProbe.h"
#include "display/MeterDisplayScaler.h"
#include "display/QVRColours.h"
#include "foundation/QVRBonjourBrowser.h"
#include "testing/FakePluginSystem.h"
#include "testing/TestSupport.h"

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing_support::FakePluginSystem;

constexpr int kInstances = 256;

juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

class Window : public juce::Component
{
public:
    void paint(juce::Graphics& g) override { g.fillAll(QVRColours::sBackgroundColour); }
    void resized() override
    {
        if (auto* view = getChildComponent(0))
            view->setBounds(getLocalBounds());
    }
};

std::unique_ptr<FakePluginSystem> studio(int number)
{
    FakePluginSystem::Options options;
    options.name = "Studio " + std::to_string(number);
    auto system = std::make_unique<FakePluginSystem>(options);
    std::vector<FakePluginSystem::Instance> instances(kInstances);
    for (int i = 0; i < kInstances; ++i)
        instances[static_cast<size_t>(i)].name = "Track " + std::to_string(i + 1);
    system->setInstances(std::move(instances));
    // Levels that move, so every meter repaints as in a session that plays.
    system->startMeterData(10ms, 0x2,
                           [](UpdateMeterData& message, uint64_t cycle)
                           {
                               for (unsigned p = 0; p < message.numPlugins_; ++p)
                                   for (unsigned c = 0; c < 2; ++c)
                                   {
                                       const float level =
                                           -40.0f + static_cast<float>((cycle + p * 3 + c) % 36);
                                       for (auto& table : message.valueTables_)
                                           table[p][c] = level;
                                   }
                           });
    if (!system->advertise(if_nametoindex("lo"), options.name))
        return nullptr;
    return system;
}

// Strips shown in every column, each with room of its own.
bool everyStripShown(const DeviceMeterViewComponent& view, size_t perSystem)
{
    for (const auto& entry : view.getSystems())
    {
        const auto& strips = entry.column->getStrips();
        if (strips.size() != perSystem || entry.column->getBounds().isEmpty())
            return false;
        for (const auto& s : strips)
            if (!s.meter->isVisible() || s.meter->getWidth() <= 0)
                return false;
    }
    return true;
}

bool noStripLeft(const DeviceMeterViewComponent& view)
{
    for (const auto& entry : view.getSystems())
        if (!entry.column->getStrips().empty())
            return false;
    return true;
}

bool runUntil(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto until = Clock::now() + limit;
    while (!condition())
    {
        if (Clock::now() > until)
            return false;
        bench::runMessageLoopFor(1ms);
    }
    return true;
}
} // namespace

static void BM_LiveSystemsArriveMeterAndLeave(benchmark::State& state)
{
    juce::JUCEApplicationBase::createInstance = &noApplication;
    juce::ScopedJuceInitialiser_GUI juce;
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
    {
        state.SkipWithError("needs an X display (xvfb-run)");
        return;
    }
    if (!testing_support::insideOneTestNetwork())
    {
        state.SkipWithError("needs a private test network of its own (scripts/netns-run.sh)");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<FakePluginSystem>> systems;
        for (int n = 1; n <= count; ++n)
        {
            systems.push_back(studio(n));
            if (systems.back() == nullptr)
            {
                state.SkipWithError("a fake plug-in system could not advertise");
                return;
            }
        }
        QVRColours::initMeterColors();
        model_test::SettingsFile settingsFile;
        Configuration config(nullptr, ".qvrcfg", settingsFile.settings);
        BridgeClientMgr mgr(settingsFile.settings);
        mgr.start();
        const bool found = runUntil(
            [&]
            {
                const auto table = mgr.getBrowser()->getAvailableDevices();
                for (const auto& system : systems)
                    if (table.count(system->id()) == 0 || table.at(system->id()).endpoints.empty())
                        return false;
                return true;
            },
            20s);
        if (!found)
        {
            state.SkipWithError("the fake plug-in systems were not discovered");
            return;
        }
        for (const auto& system : systems)
            config.addDevice(system->id(), "");

        MeterDisplayScaler scaler;
        Window window;
        auto view = std::make_unique<DeviceMeterViewComponent>(scaler, &mgr, config);
        window.setOpaque(true);
        window.addAndMakeVisible(*view);
        window.setSize(1920, 1080);
        window.addToDesktop(0);
        window.setVisible(true);
        bench::runMessageLoopFor(300ms);

        bench::MessageThreadProbe probe;
        bench::runMessageLoopFor(100ms);
        probe.reset();
        const auto start = Clock::now();
        mgr.setConfiguration(&config);
        if (!runUntil([&] { return everyStripShown(*view, kInstances); }, 120s))
        {
            state.SkipWithError("the view did not show every strip");
            return;
        }
        state.counters["arrival_all_shown_ms"] = bench::millisecondsBetween(start, Clock::now());
        bench::runMessageLoopFor(500ms);
        state.counters["arrival_longest_wait_ms"] = probe.longestWaitMs();

        probe.reset();
        bench::runMessageLoopFor(2s);
        state.counters["metering_longest_wait_ms"] = probe.longestWaitMs();

        probe.reset();
        const auto left = Clock::now();
        // Gone: not advertised, connections reset, nothing listening any more.
        for (auto& system : systems)
        {
            system->withdraw();
            system->dropBridges(true);
        }
        systems.clear();
        if (!runUntil([&] { return noStripLeft(*view); }, 120s))
        {
            state.SkipWithError("the strips of the systems that left stayed");
            return;
        }
        state.counters["leaving_all_gone_ms"] = bench::millisecondsBetween(left, Clock::now());
        bench::runMessageLoopFor(500ms);
        state.counters["leaving_longest_wait_ms"] = probe.longestWaitMs();

        mgr.setConfiguration(nullptr);
        view.reset();
        window.removeFromDesktop();
        mgr.stop();
    }
    state.SetLabel(std::to_string(count) + " x 256 stereo instances, system view");
}
BENCHMARK(BM_LiveSystemsArriveMeterAndLeave)
    ->Arg(1)
    ->Arg(4)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
