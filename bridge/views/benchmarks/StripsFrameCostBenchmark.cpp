// What a full bridge window of strips costs the message thread: 256 stereo plug-in strips
// (4 rows of 64 in a 1920 x 1080 window on the X display, run under Xvfb) whose meters tick
// at 60 Hz ("RefreshRate" 3), with their received levels moving every frame as the client
// manager writes them, or standing still. The figure is CPU time of the process over wall
// time: the share of one core that painting and ticking take. Target: under 10% moving.
// BM_256MovingBandsJuceFloor is the same window with plain components instead of strips, each
// repainting one moving band a tick: JUCE's own cost of such a frame, under any strip.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" ./tessel_bridge_views_benchmarks

#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "bridge/core/Configuration.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "bridge/views/MeterWithLabel.h"
#include "bridge/views/ViewSettings.h"
#include "display/MeterDisplayScaler.h"
#include "display/QVRColours.h"
#include "metering/MeterTypes.h"
#include "testing/PrivateDisplay.h"

namespace
{
constexpr int kColumns = 64;
constexpr int kRows = 4;
constexpr int kStrips = kColumns * kRows;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class Window : public juce::Component
{
public:
    void paint(juce::Graphics& g) override
    {
        ++paints;
        g.fillAll(QVRColours::sBackgroundColour);
    }
    long paints = 0;
};

// Counts the paints of one component: how many frames reached the window.
class PaintCounter : public juce::CachedComponentImage
{
public:
    explicit PaintCounter(juce::Component& component) : component_(component) {}
    void paint(juce::Graphics& g) override
    {
        ++paints;
        component_.paintEntireComponent(g, false);
    }
    bool invalidateAll() override { return true; }
    bool invalidate(const juce::Rectangle<int>&) override { return true; }
    void releaseResources() override {}
    long paints = 0;

private:
    juce::Component& component_;
};

// Writes new levels into every plug-in's received-level source, as meter messages would.
class Feeder : public juce::Timer
{
public:
    explicit Feeder(std::vector<Plugin*>& plugins) : plugins_(plugins) {}
    void timerCallback() override
    {
        ++frame_;
        for (size_t i = 0; i < plugins_.size(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float phase = static_cast<float>(frame_) * 0.05f + static_cast<float>(i) * 0.37f +
                                    static_cast<float>(ch);
                const float level = -30.0f + 24.0f * std::sin(phase);
                plugins_[i]->getLevelSource()->setLevels(1.0f / 60.0f, ch, level, level,
                                                         MeterTypes::kSamplePeak);
            }
    }

private:
    std::vector<Plugin*>& plugins_;
    long frame_ = 0;
};

// Ends the dispatch loop after the measured time. The loop itself waits for events as a
// bridge window's does; a timed loop would wake every millisecond and count its own polling.
class LoopStopper : public juce::Timer
{
public:
    void timerCallback() override
    {
        stopTimer();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }
};

struct StripWall
{
    explicit StripWall(bool valueDisplays)
    {
        QVRColours::initMeterColors();
        scaler.setDbMarks(kMarkIncrements_Default);
        settingsFile.set(ViewSettingKeys::sRefreshRate, 3);
        settingsFile.set(ViewSettingKeys::sShowMeterValueDisplay, valueDisplays);
        for (int d = 0; d < kRows; ++d)
            rig.config.addDevice(model_test::ModelRig::deviceId(d + 1), "System");
        for (int i = 0; i < kStrips; ++i)
        {
            const int device = i / kColumns + 1;
            auto* plugin = rig.addPlugin(device, i + 1, "Track " + std::to_string(i + 1));
            plugin->setAudioChannelSetFormat(kFormat_Stereo);
            plugins.push_back(plugin);
        }
        window.setOpaque(true);
        window.setSize(kWidth, kHeight);
        const int w = kWidth / kColumns;
        const int h = kHeight / kRows;
        for (int i = 0; i < kStrips; ++i)
        {
            auto strip = std::make_unique<MeterWithLabel>(nullptr, rig.config,
                                                          plugins[static_cast<size_t>(i)]->getName(),
                                                          model_test::ModelRig::deviceId(i / kColumns + 1),
                                                          plugins[static_cast<size_t>(i)]->getID(), scaler);
            strip->setBounds((i % kColumns) * w, (i / kColumns) * h, w - 2, h);
            window.addAndMakeVisible(*strip);
            strips.push_back(std::move(strip));
        }
        window.addToDesktop(0);
        window.setVisible(true);
        feeder.timerCallback();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1500); // first full paints settle
    }
    ~StripWall() { window.removeFromDesktop(); }

    model_test::ModelRig rig;
    model_test::SettingsFile& settingsFile = rig.settingsFile;
    MeterDisplayScaler scaler;
    std::vector<Plugin*> plugins;
    Window window;
    std::vector<std::unique_ptr<MeterWithLabel>> strips;
    Feeder feeder{plugins};
};

void measure(benchmark::State& state, bool moving, bool valueDisplays)
{
    juce::JUCEApplicationBase::createInstance = &noApplication;
    juce::ScopedJuceInitialiser_GUI juce;
    if (!testing_support::hasDisplay())
    {
        state.SkipWithError("needs an X display (xvfb-run)");
        return;
    }
    auto wall = std::make_unique<StripWall>(valueDisplays);
    if (moving)
        wall->feeder.startTimerHz(60);
    constexpr int kSeconds = 5;
    double cpu = 0.0;
    double seconds = 0.0;
    const long paints0 = wall->window.paints;
    auto* stripPaints = new PaintCounter(*wall->strips.front());
    wall->strips.front()->setCachedComponentImage(stripPaints);
    for (auto _ : state)
    {
        const double cpu0 = processCpuSeconds();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        LoopStopper stopper;
        stopper.startTimer(kSeconds * 1000);
        juce::MessageManager::getInstance()->runDispatchLoop();
        seconds += (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
        cpu += processCpuSeconds() - cpu0;
    }
    wall->feeder.stopTimer();
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / seconds;
    state.counters["window_paints_per_second"] = static_cast<double>(wall->window.paints - paints0) / seconds;
    // Frames of the first strip that reached the window: the display's pace decides how many
    // of the 60 ticks a second are painted.
    state.counters["strip_paints_per_second"] = static_cast<double>(stripPaints->paints) / seconds;
    state.counters["meter_hz"] = wall->strips.front()->getMeter()->getOptions().refreshRateHz;
    wall.reset();
}
} // namespace

static void BM_256StereoStrips60HzMovingLevels(benchmark::State& state)
{
    measure(state, true, state.range(0) != 0);
    state.SetLabel(state.range(0) != 0 ? "value displays shown (default)" : "value displays hidden");
}
BENCHMARK(BM_256StereoStrips60HzMovingLevels)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

static void BM_256StereoStrips60HzStillLevels(benchmark::State& state)
{
    measure(state, false, true);
}
BENCHMARK(BM_256StereoStrips60HzStillLevels)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

namespace
{
// The floor under any strip: the same window of 256 opaque components in the strips' places,
// each repainting one band of 28 x 45 pixels that moves every 60 Hz tick, painted with one
// fill and the window flushed after each tick as the meters' shared tick does. What it costs is
// JUCE's own part of a frame (per-rectangle work of the X peer, the walk over the components)
// with next to nothing drawn.
class Band : public juce::Component
{
public:
    Band() { setOpaque(true); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgrey); }
};

class BandMover : public juce::Timer
{
public:
    BandMover(juce::Component& window, std::vector<std::unique_ptr<Band>>& bands)
        : window_(window), bands_(bands)
    {
    }
    void timerCallback() override
    {
        ++frame_;
        for (size_t i = 0; i < bands_.size(); ++i)
        {
            auto& band = *bands_[i];
            const float phase = static_cast<float>(frame_) * 0.05f + static_cast<float>(i) * 0.37f;
            const int y =
                static_cast<int>((0.5f + 0.4f * std::sin(phase)) * static_cast<float>(band.getHeight() - 45));
            band.repaint(0, y, band.getWidth(), 45);
        }
        if (auto* peer = window_.getPeer())
            peer->performAnyPendingRepaintsNow();
    }

private:
    juce::Component& window_;
    std::vector<std::unique_ptr<Band>>& bands_;
    long frame_ = 0;
};
} // namespace

static void BM_256MovingBandsJuceFloor(benchmark::State& state)
{
    juce::JUCEApplicationBase::createInstance = &noApplication;
    juce::ScopedJuceInitialiser_GUI juce;
    if (!testing_support::hasDisplay())
    {
        state.SkipWithError("needs an X display (xvfb-run)");
        return;
    }
    Window window;
    window.setOpaque(true);
    window.setSize(kWidth, kHeight);
    std::vector<std::unique_ptr<Band>> bands;
    const int w = kWidth / kColumns;
    const int h = kHeight / kRows;
    for (int i = 0; i < kStrips; ++i)
    {
        auto band = std::make_unique<Band>();
        band->setBounds((i % kColumns) * w, (i / kColumns) * h, w - 2, h);
        window.addAndMakeVisible(*band);
        bands.push_back(std::move(band));
    }
    window.addToDesktop(0);
    window.setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1500);
    auto* bandPaints = new PaintCounter(*bands.front());
    bands.front()->setCachedComponentImage(bandPaints);
    BandMover mover(window, bands);
    mover.startTimerHz(60);
    double cpu = 0.0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const double cpu0 = processCpuSeconds();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        LoopStopper stopper;
        stopper.startTimer(5000);
        juce::MessageManager::getInstance()->runDispatchLoop();
        seconds += (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
        cpu += processCpuSeconds() - cpu0;
    }
    mover.stopTimer();
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / seconds;
    state.counters["strip_paints_per_second"] = static_cast<double>(bandPaints->paints) / seconds;
    window.removeFromDesktop();
}
BENCHMARK(BM_256MovingBandsJuceFloor)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
