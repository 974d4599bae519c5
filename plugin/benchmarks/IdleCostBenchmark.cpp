// What one plug-in system costs while it waits: the whole process's CPU time (every thread:
// message thread, timers, meter-data server, helper client, window) over a stretch of wall
// time, as a share of one core. Three cases: an instance with no audio and no window, the
// window open on a still meter, and the window open on a moving stereo meter fed by a
// stand-in audio thread (48 kHz, 512-sample blocks, a sine whose level sweeps).
//
// Needs a display (xvfb-run) and starts a plug-in system: run inside the private test
// network, e.g.
//   scripts/netns-run.sh xvfb-run -a build/release/plugin/tessel_plugin_benchmarks
//   --benchmark_filter=BM_IdleCost/case:0     (then case:1, case:2: one case per process)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/PluginProcessor.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr int kSettleMs = 2000;
constexpr int kMeasureMs = 10000;

enum Case
{
    kNoWindow = 0,
    kStillWindow = 1,
    kMovingWindow = 2,
};

juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

void initialiseJuce()
{
    // As the test main does: JUCE tolerates a bare Xvfb (no window manager) only when it
    // believes it runs an application. Never destroyed: at exit JUCE's statics may be gone.
    juce::JUCEApplicationBase::createInstance = &noApplication;
    static auto* init = new juce::ScopedJuceInitialiser_GUI();
    (void)init;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Runs the message loop the way an application does, blocking between messages (JUCE's
// runDispatchLoopUntil polls every millisecond and would measure itself), and returns the
// process's share of one core over the measured stretch after the settle. The loop can be
// ended only once per process: run one case per process (--benchmark_filter).
double runAndMeasure()
{
    double share = 0.0;
    std::thread clock(
        [&share]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
            const double cpuStart = processCpuSeconds();
            const auto wallStart = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(kMeasureMs));
            const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
            share = 100.0 * (processCpuSeconds() - cpuStart) / wall;
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
    juce::MessageManager::getInstance()->runDispatchLoop();
    clock.join();
    return share;
}

// A host's audio thread: one block per block duration, a 1 kHz sine whose level sweeps
// between -40 and -6 dBFS every four seconds, so the meter never rests.
class AudioFeeder
{
public:
    explicit AudioFeeder(QVRMeterAudioProcessor& processor) : processor_(processor)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~AudioFeeder()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds(static_cast<int>(1e6 * kBlock / kRate));
        auto next = Clock::now();
        int64_t sample = 0;
        while (!stop_)
        {
            for (int i = 0; i < kBlock; ++i, ++sample)
            {
                const double t = static_cast<double>(sample) / kRate;
                const double sweepDb = -23.0 + 17.0 * std::sin(2.0 * M_PI * t / 4.0);
                const float value =
                    static_cast<float>(std::pow(10.0, sweepDb / 20.0) * std::sin(2.0 * M_PI * 1000.0 * t));
                buffer.setSample(0, i, value);
                buffer.setSample(1, i, value);
            }
            processor_.processBlock(buffer, midi);
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    QVRMeterAudioProcessor& processor_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_IdleCost(benchmark::State& state)
{
    initialiseJuce();
    const auto which = static_cast<Case>(state.range(0));
    if (which != kNoWindow && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }

    auto processor = std::make_unique<QVRMeterAudioProcessor>();
    processor->setRateAndBufferSizeDetails(kRate, kBlock);
    processor->prepareToPlay(kRate, kBlock);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    if (which != kNoWindow)
    {
        editor.reset(processor->createEditorIfNeeded());
        editor->setTopLeftPosition(40, 40);
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible(true);
    }
    std::unique_ptr<AudioFeeder> feeder;
    if (which == kMovingWindow)
        feeder = std::make_unique<AudioFeeder>(*processor);

    double share = 0.0;
    for (auto _ : state)
        share = runAndMeasure();
    state.counters["core_percent"] = share;

    feeder.reset();
    if (editor != nullptr)
        processor->editorBeingDeleted(editor.get());
    editor.reset();
    processor.reset();
}
BENCHMARK(BM_IdleCost)
    ->ArgName("case")
    ->Arg(kNoWindow)
    ->Arg(kStillWindow)
    ->Arg(kMovingWindow)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
} // namespace
