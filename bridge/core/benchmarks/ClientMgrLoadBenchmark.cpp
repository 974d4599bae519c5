// CPU of the bridge core under load: 10 plug-in systems on loopback, each sending 100
// UpdateMeterData a second (10 stereo instances, sample peak), received by the client
// manager's network thread and applied on this (the message) thread, which runs JUCE's
// message loop: the drains the network thread posts and the 20 ms timer.
// The senders' own CPU is measured per thread and taken out of the process total. Measured
// over 10 s after a 2 s warm-up (the clients' pools make their messages at the start).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>
#include <time.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <juce_events/juce_events.h>

#include "bridge/core/Configuration.h"
#include "bridge/core/PropertiesFileSettings.h"
#include "bridge/core/benchmarks/MessageLoop.h"
#include "bridge/core/tests/ClientMgrTestSupport.h"

namespace
{
using namespace std::chrono_literals;
using namespace mgr_test;

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of this process's threads by name (threads of one name summed).
std::map<std::string, double> cpuSecondsByThreadName()
{
    std::map<std::string, double> result;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false))
    {
        std::ifstream statFile(task.getChildFile("stat").getFullPathName().toStdString());
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        // Fields after the name: state is 3, utime 14, stime 15.
        for (int index = 3; index <= 15 && rest >> field; ++index)
        {
            if (index == 14)
                utime = std::stod(field);
            if (index == 15)
                stime = std::stod(field);
        }
        result[name] += (utime + stime) / ticks;
    }
    return result;
}

void tenSystemsAtOneHundredMessagesASecond(benchmark::State& state)
{
    constexpr int kSystems = 10;
    constexpr int kInstances = 10;
    juce::ScopedJuceInitialiser_GUI juce;
    BridgeClientMgr::sendsLocalNetworkDatagram = false; // loopback only
    juce::PropertiesFile properties{juce::File::createTempFile("settings"), juce::PropertiesFile::Options()};
    PropertiesFileSettings settings{properties};
    auto table = std::make_shared<FakeBrowser::Table>();
    Configuration config{nullptr, ".qvrcfg", settings};
    BridgeClientMgr mgr{settings, [table] { return std::make_unique<FakeBrowser>(table); }};

    std::vector<std::unique_ptr<FakeSystem>> systems;
    std::vector<std::vector<PluginID>> plugins(kSystems);
    for (int s = 0; s < kSystems; ++s)
    {
        systems.push_back(std::make_unique<FakeSystem>(DeviceID::createRandom(), "Studio " + std::to_string(s)));
        systems.back()->advertiseIn(*table);
        config.addDevice(systems.back()->id(), "");
    }
    mgr.start();
    mgr.setConfiguration(&config);
    for (int s = 0; s < kSystems; ++s)
    {
        auto& system = *systems[static_cast<size_t>(s)];
        std::vector<std::pair<PluginID, std::string>> entries;
        for (int p = 0; p < kInstances; ++p)
        {
            plugins[static_cast<size_t>(s)].push_back(PluginID::createRandom());
            entries.emplace_back(plugins[static_cast<size_t>(s)].back(), "Track " + std::to_string(p));
        }
        if (!system.accept() || !system.send(*deviceInfo(system.id(), system.name())) ||
            !system.send(*pluginList(system.id(), entries)))
        {
            state.SkipWithError("a system did not connect");
            return;
        }
    }
    if (!pumpUntil(mgr, [&] { return config.getPlugin(plugins.back().back()) != nullptr; }, 10s))
    {
        state.SkipWithError("the plug-in lists did not arrive");
        return;
    }

    // The senders count their own CPU from the start of the measured window (after a warm-up
    // in which the clients' pools make their messages) to its end.
    std::atomic<bool> running{true};
    std::atomic<bool> measuring{false};
    std::atomic<double> senderCpu{0.0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSystems; ++s)
        senders.emplace_back(
            [&, s]
            {
                auto frame = meterFrame(systems[static_cast<size_t>(s)]->id(), plugins[static_cast<size_t>(s)], -12.0f);
                double start = -1.0;
                auto next = std::chrono::steady_clock::now();
                while (running)
                {
                    if (start < 0.0 && measuring)
                        start = threadCpuSeconds();
                    next += 10ms;
                    systems[static_cast<size_t>(s)]->send(*frame);
                    std::this_thread::sleep_until(next);
                }
                const double used = start < 0.0 ? 0.0 : threadCpuSeconds() - start;
                double expected = senderCpu.load();
                while (!senderCpu.compare_exchange_weak(expected, expected + used))
                {
                }
            });

    // JUCE's own message loop, as the application runs it: the manager's 20 ms timer and the
    // drains the network thread posts. The window opens after a 2 s warm-up.
    bench::runMessageLoopFor(2000ms);
    const auto window = 10000ms;
    for (auto _ : state)
    {
        const auto threadsStart = cpuSecondsByThreadName();
        const double cpuStart = processCpuSeconds();
        const double messageThreadStart = threadCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        measuring = true;
        bench::runMessageLoopFor(window);
        running = false;
        const double messageThreadCpu = threadCpuSeconds() - messageThreadStart;
        const auto threadsEnd = cpuSecondsByThreadName();
        const double cpuEnd = processCpuSeconds();
        const auto wallEnd = std::chrono::steady_clock::now();
        for (auto& sender : senders)
            sender.join();
        const double wall = std::chrono::duration<double>(wallEnd - wallStart).count();
        const double bridgeCpu = cpuEnd - cpuStart - senderCpu.load();
        state.counters["bridge_cpu_percent_of_one_core"] = 100.0 * bridgeCpu / wall;
        state.counters["message_thread_cpu_percent"] = 100.0 * messageThreadCpu / wall;
        // The manager names its network thread; JUCE its timer thread.
        for (const auto& [name, key] : {std::pair<std::string, std::string>{"ClientMgrNet", "network_thread_cpu_percent"},
                                        {"JUCE Timer", "juce_timer_thread_cpu_percent"}})
        {
            const auto end = threadsEnd.find(name);
            const auto start = threadsStart.find(name);
            if (end != threadsEnd.end())
                state.counters[key] =
                    100.0 * (end->second - (start != threadsStart.end() ? start->second : 0.0)) / wall;
        }
        state.counters["sender_cpu_percent"] = 100.0 * senderCpu.load() / wall;
    }
    mgr.setConfiguration(nullptr);
    mgr.stop();
}
} // namespace

BENCHMARK(tenSystemsAtOneHundredMessagesASecond)->Iterations(1)->Unit(benchmark::kMillisecond);
