// What one plug-in system costs while it waits: the whole process's CPU time (every thread:
// message thread, timers, meter-data server, helper client, window) over a stretch of wall
// time, as a share of one core, and how often its threads woke (context switches a second:
// on a virtual machine the wake-ups, not the painting, are most of an idle process's CPU).
// Four cases: an instance with no audio and no window, the window open on a still meter, the
// window open on a moving stereo meter fed by a stand-in audio thread (48 kHz, 512-sample
// blocks, a sine whose level sweeps), and, as the floor any JUCE window costs here, an empty
// window of the editor's size with no plug-in at all. plugin_percent is core_percent less the
// stand-in host's audio thread outside processBlock (its wake-up every block is the host's).
//
// A JUCE window repaints on a frame timer at the display's refresh rate, 100 Hz when the
// display reports none, as Xvfb does. With refresh:60 the benchmark first gives the X server
// what a studio's desktop has: a 60 Hz mode on its output and a work area on the root window
// (JUCE reads monitors from XRandR only when a window manager published a work area).
//
// Needs a display (xvfb-run) and starts a plug-in system: run inside the private test
// network, one case per process (TESSEL_IDLE_THREADS=1 adds each thread's share), e.g.
//   scripts/netns-run.sh xvfb-run -a -s "-screen 0 1280x1024x24"
//     build/release/plugin/tessel_plugin_benchmarks --benchmark_filter='BM_IdleCost/case:1/refresh:0/'
#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/benchmarks/DisplayRefreshRate.h"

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
    kBareWindow = 3,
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

// One thread's CPU time (clock ticks) and context switches (voluntary or not) so far.
struct ThreadUse
{
    std::string name;
    long long cpuTicks = 0;
    long long switches = 0;
};

std::map<std::string, ThreadUse> threadUses()
{
    std::map<std::string, ThreadUse> uses;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return uses;
    while (const dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string folder = std::string("/proc/self/task/") + entry->d_name;
        ThreadUse use;
        std::ifstream status(folder + "/status");
        std::string line;
        while (std::getline(status, line))
        {
            if (line.rfind("Name:", 0) == 0)
                use.name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.find("voluntary_ctxt_switches:") != std::string::npos)
                use.switches += std::stoll(line.substr(line.find(':') + 1));
        }
        // utime and stime are fields 14 and 15, after the parenthesised name.
        std::ifstream stat(folder + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14)
                use.cpuTicks += std::stoll(field);
        uses[entry->d_name] = use;
    }
    closedir(tasks);
    return uses;
}

long long totalSwitches(const std::map<std::string, ThreadUse>& uses)
{
    long long total = 0;
    for (const auto& [id, use] : uses)
        total += use.switches;
    return total;
}

// With TESSEL_IDLE_THREADS set, each thread's share of a core and wake-ups a second.
void printThreadUses(const std::map<std::string, ThreadUse>& before,
                     const std::map<std::string, ThreadUse>& after, double wall)
{
    if (std::getenv("TESSEL_IDLE_THREADS") == nullptr)
        return;
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& [id, use] : after)
    {
        const auto old = before.find(id);
        const ThreadUse start = old != before.end() ? old->second : ThreadUse{};
        std::fprintf(stderr, "  thread %-8s %-16s %6.2f%% of a core %8.1f wake-ups/s\n", id.c_str(),
                     use.name.c_str(),
                     100.0 * static_cast<double>(use.cpuTicks - start.cpuTicks) * tick / wall,
                     static_cast<double>(use.switches - start.switches) / wall);
    }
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
struct Measured
{
    double corePercent = 0.0;
    double wakeupsPerSecond = 0.0;
    // The process less the stand-in host's own audio-thread time outside processBlock.
    double pluginPercent = 0.0;
};

class AudioFeeder;
double hostOnlySeconds(const AudioFeeder* feeder);

Measured runAndMeasure(const AudioFeeder* feeder = nullptr)
{
    Measured measured;
    std::thread clock(
        [&measured, feeder]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
            const double hostStart = hostOnlySeconds(feeder);
            const double cpuStart = processCpuSeconds();
            const auto threadsStart = threadUses();
            const auto wallStart = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(kMeasureMs));
            const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
            measured.corePercent = 100.0 * (processCpuSeconds() - cpuStart) / wall;
            measured.pluginPercent =
                measured.corePercent - 100.0 * (hostOnlySeconds(feeder) - hostStart) / wall;
            const auto threadsEnd = threadUses();
            // Less this thread's own two (its sleep and its reads).
            measured.wakeupsPerSecond =
                static_cast<double>(totalSwitches(threadsEnd) - totalSwitches(threadsStart) - 2) / wall;
            printThreadUses(threadsStart, threadsEnd, wall);
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
    juce::MessageManager::getInstance()->runDispatchLoop();
    clock.join();
    return measured;
}

// The floor: a window of the editor's size that only fills its background.
class BareWindow : public juce::Component
{
public:
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
};

// A host's audio thread: one block per block duration, a 1 kHz sine whose level sweeps
// between -40 and -6 dBFS every four seconds, so the meter never rests. The four seconds are
// computed before the thread starts: making the signal is the host's cost, not the plug-in's.
class AudioFeeder
{
public:
    explicit AudioFeeder(QVRMeterAudioProcessor& processor)
        : processor_(processor), signal_(static_cast<size_t>(kSweepSeconds * kRate))
    {
        for (size_t sample = 0; sample < signal_.size(); ++sample)
        {
            const double t = static_cast<double>(sample) / kRate;
            const double sweepDb = -23.0 + 17.0 * std::sin(2.0 * M_PI * t / kSweepSeconds);
            signal_[sample] =
                static_cast<float>(std::pow(10.0, sweepDb / 20.0) * std::sin(2.0 * M_PI * 1000.0 * t));
        }
        thread_ = std::thread([this] { run(); });
        hasCpuClock_ = pthread_getcpuclockid(thread_.native_handle(), &cpuClock_) == 0;
    }
    ~AudioFeeder()
    {
        stop_ = true;
        thread_.join();
    }

    // CPU seconds the audio thread spent outside processBlock so far: waking every block is
    // what a host's audio thread does with or without this plug-in.
    double hostOnlySeconds() const
    {
        timespec now{};
        if (!hasCpuClock_ || clock_gettime(cpuClock_, &now) != 0)
            return 0.0;
        const double thread = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
        return thread - static_cast<double>(processBlockNs_.load()) * 1e-9;
    }

private:
    // A whole number of blocks, so the sweep repeats without a seam.
    static constexpr int kSweepSeconds = 4;
    static_assert(static_cast<int>(kSweepSeconds * kRate) % kBlock == 0);

    void run()
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds(static_cast<int>(1e6 * kBlock / kRate));
        auto next = Clock::now();
        size_t start = 0;
        while (!stop_)
        {
            buffer.copyFrom(0, 0, signal_.data() + start, kBlock);
            buffer.copyFrom(1, 0, signal_.data() + start, kBlock);
            const auto before = threadCpuNs();
            processor_.processBlock(buffer, midi);
            processBlockNs_ += threadCpuNs() - before;
            start = (start + kBlock) % signal_.size();
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    static int64_t threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    QVRMeterAudioProcessor& processor_;
    std::vector<float> signal_;
    std::atomic<int64_t> processBlockNs_{0};
    clockid_t cpuClock_{};
    bool hasCpuClock_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double hostOnlySeconds(const AudioFeeder* feeder)
{
    return feeder != nullptr ? feeder->hostOnlySeconds() : 0.0;
}

void BM_IdleCost(benchmark::State& state)
{
    const auto which = static_cast<Case>(state.range(0));
    const int refreshHz = static_cast<int>(state.range(1));
    if (refreshHz > 0 && !reportRefreshRate(refreshHz))
    {
        state.SkipWithError("the X server takes no refresh rate: run under xvfb-run");
        return;
    }
    initialiseJuce();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (which != kNoWindow && display == nullptr)
    {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    state.counters["display_hz"] = display != nullptr ? display->verticalFrequencyHz.value_or(0.0) : 0.0;

    if (which == kBareWindow)
    {
        BareWindow window;
        window.setSize(QVRMeterAudioProcessorEditor::kDefaultWidth,
                       QVRMeterAudioProcessorEditor::kDefaultHeight);
        window.setTopLeftPosition(40, 40);
        window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        window.setVisible(true);
        Measured measured;
        for (auto _ : state)
            measured = runAndMeasure();
        state.counters["core_percent"] = measured.corePercent;
        state.counters["wakeups_per_s"] = measured.wakeupsPerSecond;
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

    Measured measured;
    for (auto _ : state)
        measured = runAndMeasure(feeder.get());
    state.counters["core_percent"] = measured.corePercent;
    state.counters["plugin_percent"] = measured.pluginPercent;
    state.counters["wakeups_per_s"] = measured.wakeupsPerSecond;

    feeder.reset();
    if (editor != nullptr)
        processor->editorBeingDeleted(editor.get());
    editor.reset();
    processor.reset();
}
BENCHMARK(BM_IdleCost)
    ->ArgNames({"case", "refresh"})
    ->ArgsProduct({{kNoWindow, kStillWindow, kMovingWindow, kBareWindow}, {0, 60}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
} // namespace
