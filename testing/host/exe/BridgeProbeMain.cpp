// tessel_bridge_probe: a second bridge beside the bridge application, for runs: it runs the
// bridge's own client manager and model, finds the plug-in system advertised at an address,
// remembers it in the bridge application's settings ("DeviceIDs" in Gantry.settings under
// HOME, as the Add or Remove Systems window would) so the application adds it at start, and
// meters it. On "report" (standard input) or after --report-after seconds it prints, per track
// in the system's order, the name, colour and the level the bridge reads beside what the
// sample-peak meter should read on its signal, whether it does ("ok" or "OFF"), and a last
// "check:" line for all of them, then goes on; "quit" ends it. With --system it meters only the system of
// that DeviceID (two hosts of one user are two systems at one address).
//   tessel_bridge_probe --address <IPv4> [--system <DeviceID>] [--remember] [--report-after <s>]
//                       [--quit-after-report]
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>

#include "bridge/app/Settings.h"
#include "bridge/audiodevice/RememberedSystems.h"
#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/Device.h"
#include "display/QVRColours.h"
#include "foundation/ProgramFront.h"
#include "testing/PrivateDisplay.h"
#include "testing/host/BridgeReading.h"
#include "testing/host/DemoSession.h"

namespace
{
std::atomic<bool> quitRequested{false};

void onQuitSignal(int)
{
    quitRequested = true;
}

juce::String argumentAfter(const juce::StringArray& args, const juce::String& flag)
{
    const int at = args.indexOf(flag);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : juce::String();
}

class Probe : private juce::Timer
{
public:
    Probe(const juce::String& address, const DeviceID& wanted, bool remember, int reportAfterSeconds,
          bool quitAfterReport)
        : address_(address.toStdString()), wanted_(wanted), remember_(remember),
          quitAfterReport_(quitAfterReport),
          settings_(juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                        .getChildFile(".tessel-probe/probe.settings")),
          configuration_(nullptr, ".qvrcfg", settings_), mgr_(settings_)
    {
        if (reportAfterSeconds > 0)
            reportAt_ =
                juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(reportAfterSeconds) * 1000;
        mgr_.start();
        startTimer(20);
    }

    ~Probe() override
    {
        stopTimer();
        mgr_.setConfiguration(nullptr);
        mgr_.stop();
    }

    void requestReport() { reportWanted_ = true; }

private:
    void timerCallback() override
    {
        if (quitRequested)
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }
        if (system_.isNull())
            findSystem();
        else
            follow();
        if (reportWanted_ || (reportAt_ != 0 && juce::Time::getMillisecondCounter() >= reportAt_))
        {
            reportWanted_ = false;
            reportAt_ = 0;
            report();
            if (quitAfterReport_)
                quitRequested = true;
        }
    }

    void findSystem()
    {
        if (mgr_.getBrowser() == nullptr)
            return;
        for (const auto& [id, data] : mgr_.getBrowser()->getAvailableDevices())
            for (const auto& endpoint : data.endpoints)
                if (endpoint.first == address_ && (wanted_.isNull() || id == wanted_))
                {
                    system_ = id;
                    name_ = data.name;
                }
        if (system_.isNull())
            return;
        std::cout << "found " << system_.toString() << " " << name_ << " at " << address_ << std::endl;
        if (remember_)
        {
            // The bridge application's own settings file, written as its systems window does.
            Settings gantry;
            RememberedSystems::remember(gantry, system_, name_);
            gantry.getPropertiesFile().saveIfNeeded();
            std::cout << "remembered in " << gantry.getFile().getFullPathName() << std::endl;
        }
        configuration_.addDevice(system_, name_);
        mgr_.setConfiguration(&configuration_);
    }

    // The loudest level of each track over the last two to four seconds, for the bursts:
    // the loudest of the window before and of the one running.
    void follow()
    {
        const auto now = juce::Time::getMillisecondCounter();
        const bool rotate = now - windowStart_ >= 2000;
        if (rotate)
            windowStart_ = now;
        for (const auto& strip : BridgeReading::read(configuration_, system_))
        {
            auto& loudest = loudest_[strip.name];
            if (rotate)
            {
                loudest.previous = loudest.running;
                loudest.running = -100.0f;
            }
            loudest.running = std::max(loudest.running, strip.samplePeakDb);
            loudest.clipped = loudest.clipped || strip.clip;
        }
    }

    void report()
    {
        const auto strips = BridgeReading::read(configuration_, system_);
        std::printf("%-3s %-12s %-10s %10s %12s  %-5s %s\n", "#", "track", "colour", "level now", "loudest",
                    "check", "the meter should read");
        int index = 0;
        std::vector<std::string> otherwise;
        for (const auto& strip : strips)
        {
            const auto* track = demo_session::find(strip.name);
            const auto& loudest = loudest_[strip.name];
            const auto expected = track != nullptr ? track->signal.expectedReading() : MeterExpectation{};
            const bool colourRight =
                track != nullptr && BridgeReading::colourText(strip.colour) == track->colour;
            const bool right = track != nullptr && colourRight &&
                               expected.matches(strip.samplePeakDb, loudest.level(), loudest.clipped);
            if (!right)
                otherwise.push_back(strip.name);
            std::printf(
                "%-3d %-12s %-10s %7.2f dB %9.2f dB  %-5s %s%s%s\n", ++index, strip.name.c_str(),
                BridgeReading::colourText(strip.colour).c_str(), static_cast<double>(strip.samplePeakDb),
                static_cast<double>(loudest.level()), right ? "ok" : "OFF",
                track != nullptr ? expected.describe().c_str() : "(not a session track)",
                loudest.clipped ? "; clip lamp lit" : "",
                track != nullptr && !colourRight ? ("; colour should be " + track->colour).c_str() : "");
        }
        if (strips.empty())
            std::printf("(the bridge holds no plug-ins of %s)\n", address_.c_str());
        else if (strips.size() != demo_session::tracks().size())
            std::printf("check: %d of the session's %d tracks at the bridge\n",
                        static_cast<int>(strips.size()), static_cast<int>(demo_session::tracks().size()));
        else if (otherwise.empty())
            std::printf("check: every track reads what the meter should read on its signal\n");
        if (!otherwise.empty())
        {
            std::string names;
            for (const auto& name : otherwise)
                names += (names.empty() ? "" : ", ") + name;
            std::printf("check: %s read otherwise\n", names.c_str());
        }
        std::fflush(stdout);
    }

    struct Loudest
    {
        float previous = -100.0f;
        float running = -100.0f;
        bool clipped = false;
        float level() const { return std::max(previous, running); }
    };

    std::string address_;
    DeviceID wanted_;
    bool remember_;
    bool quitAfterReport_;
    Settings settings_;
    ConfigurationBasic configuration_;
    BridgeClientMgr mgr_;
    DeviceID system_;
    std::string name_;
    juce::uint32 reportAt_ = 0;
    bool reportWanted_ = false;
    std::map<std::string, Loudest> loudest_;
    juce::uint32 windowStart_ = 0;
};
} // namespace

int main(int argc, char** argv)
{
    qvr::ProgramDescription program;
    program.command = "tessel_bridge_probe";
    program.name = "tessel_bridge_probe";
    program.version = "3.0.5";
    program.help = "Reads what a bridge receives from the plug-in system at an address: its strips' names,\n"
                   "levels and colours, reported on \"report\" (standard input) or after a time.\n"
                   "\n"
                   "Usage: tessel_bridge_probe --address <IPv4> [--remember] [--report-after <s>]\n"
                   "                           [--quit-after-report]\n"
                   "       tessel_bridge_probe --help | --version\n";
    if (const auto status = qvr::answerBeforeStart(argc, argv, program, std::cout, std::cerr))
        return *status;
    testing_support::useOnlyAPrivateDisplay();
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(argv[i]);
    const auto address = argumentAfter(args, "--address");
    if (address.isEmpty())
    {
        std::cerr << "usage: tessel_bridge_probe --address <IPv4> [--system <DeviceID>] [--remember] "
                     "[--report-after <s>] [--quit-after-report]"
                  << std::endl;
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    std::signal(SIGINT, onQuitSignal);
    std::signal(SIGTERM, onQuitSignal);
    QVRColours::initMeterColors();
    {
        Probe probe(address, DeviceID::fromString(argumentAfter(args, "--system").toStdString()),
                    args.contains("--remember"), argumentAfter(args, "--report-after").getIntValue(),
                    args.contains("--quit-after-report"));
        std::thread(
            [&probe]
            {
                std::string line;
                while (std::getline(std::cin, line))
                {
                    if (line == "report")
                        juce::MessageManager::callAsync([&probe] { probe.requestReport(); });
                    else if (line == "quit")
                        quitRequested = true;
                }
            })
            .detach();
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    return 0;
}
