// tessel_track_host: a small DAW for runs and tests. Hosts the built VST3 once per track of
// the demo session (testing/host/DemoSession.h), names each instance after its track through
// the host's track-info interface and feeds every track its own test signal in real time at
// 48 kHz / 512. Commands on standard input, one per line:
//   rename <track 1..n> <name>    step <track> <dB>    step <track> off    quit
//   deactivate <track>    activate <track>    close (the session: every instance goes)
//   open (the same session again, in this process)
// It prints "loaded <n> tracks" once all play, and "stepped <track> <dB|off> <steady-clock ns>"
// for the first block of each step. SIGINT and SIGTERM end it in order.
//   tessel_track_host [--bundle <VST3 bundle>] [--tracks <n>] [--follow-track-colours]
//   tessel_track_host --standin-script     (the stand-in's commands for the session, then exit)
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <juce_events/juce_events.h>

#include "foundation/ProgramFront.h"
#include "plugin/DeviceSettings.h"
#include "testing/PrivateDisplay.h"
#include "testing/host/DemoSession.h"
#include "testing/host/TrackHost.h"

namespace
{
std::atomic<bool> quitRequested{false};

void onQuitSignal(int)
{
    quitRequested = true;
}

class HostApp : private juce::Timer
{
public:
    explicit HostApp(TrackHost& host) : host_(host) { startTimer(5); }
    ~HostApp() override { stopTimer(); }

    void command(const std::string& line)
    {
        std::istringstream in(line);
        std::string word;
        int track = 0;
        in >> word;
        bool done = false;
        if (word == "quit")
        {
            quitRequested = true;
            done = true;
        }
        else if (word == "rename" && in >> track)
        {
            std::string name;
            std::getline(in >> std::ws, name);
            done = !name.empty() && host_.rename(track - 1, juce::String::fromUTF8(name.c_str()));
        }
        else if (word == "deactivate" && in >> track)
        {
            done = host_.deactivate(track - 1);
        }
        else if (word == "activate" && in >> track)
        {
            done = host_.activate(track - 1);
        }
        else if (word == "close")
        {
            host_.closeSession();
            done = true;
        }
        else if (word == "open")
        {
            juce::String error;
            done = host_.reopenSession(error);
            if (!done)
                std::cerr << "tessel_track_host: " << error << std::endl;
        }
        else if (word == "step" && in >> track >> word)
        {
            char* end = nullptr;
            const float level = word == "off" ? TrackSignal::kNoStep : std::strtof(word.c_str(), &end);
            done = (word == "off" || (end != nullptr && *end == '\0')) && host_.setStep(track - 1, level);
        }
        std::cout << (done ? "ok" : "not done: " + line) << std::endl;
    }

private:
    void timerCallback() override
    {
        for (const auto& step : host_.takeSteps())
        {
            std::cout << "stepped " << step.track + 1 << " "
                      << (step.levelDb == TrackSignal::kNoStep ? std::string("off")
                                                               : std::to_string(step.levelDb))
                      << " "
                      << std::chrono::duration_cast<std::chrono::nanoseconds>(
                             step.processed.time_since_epoch())
                             .count()
                      << std::endl;
        }
        if (quitRequested)
            juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    TrackHost& host_;
};

juce::String argumentAfter(const juce::StringArray& args, const juce::String& flag)
{
    const int at = args.indexOf(flag);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : juce::String();
}
} // namespace

int main(int argc, char** argv)
{
    // Answered before anything of the host starts: typed in a shell, "--help" must not load
    // the session's instances outside any test network.
    qvr::ProgramDescription program;
    program.command = "tessel_track_host";
    program.name = "tessel_track_host";
    program.version = "3.0.5";
    program.help =
        "A small DAW for runs and tests: hosts the built VST3 once per track of the demo session\n"
        "and plays each track its own test signal. Commands on standard input, one per line.\n"
        "\n"
        "Usage: tessel_track_host [--bundle <VST3 bundle>] [--tracks <n>] [--follow-track-colours]\n"
        "       tessel_track_host --standin-script\n"
        "       tessel_track_host --help | --version\n"
        "\n"
        "  --standin-script  print the PTSL stand-in's commands for the session and exit\n"
        "\n"
        "Commands: rename <track> <name>, step <track> <dB>|off, deactivate <track>,\n"
        "activate <track>, close, open, quit.\n";
    if (const auto status = qvr::answerBeforeStart(argc, argv, program, std::cout, std::cerr))
        return *status;
    testing_support::useOnlyAPrivateDisplay();
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(argv[i]);
    if (args.contains("--standin-script"))
    {
        for (const auto& line : demo_session::standInScript())
            std::cout << line << "\n";
        return 0;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::signal(SIGINT, onQuitSignal);
    std::signal(SIGTERM, onQuitSignal);

    auto tracks = demo_session::tracks();
    if (const auto count = argumentAfter(args, "--tracks"); count.isNotEmpty())
        tracks.resize(
            static_cast<size_t>(juce::jlimit(1, static_cast<int>(tracks.size()), count.getIntValue())));
    auto bundle = host_test::builtVst3Bundle();
    if (const auto path = argumentAfter(args, "--bundle"); path.isNotEmpty())
        bundle = juce::File(path);

    // What an engineer sets in the plug-in's settings panel: meters take their tracks' colours.
    if (args.contains("--follow-track-colours"))
    {
        DeviceSettings settings;
        settings.storeValue(DeviceSettings::sFollowProToolsTrackColorKey, true);
    }

    int status = 0;
    {
        TrackHost host;
        juce::String error;
        if (!host.load(bundle, tracks, error))
        {
            std::cerr << "tessel_track_host: " << error << std::endl;
            return 1;
        }
        host.start();
        std::cout << "loaded " << host.numTracks() << " tracks" << std::endl;

        HostApp app(host);
        // Standard input is read on its own thread; each line is handled on the message thread.
        std::thread(
            [&app]
            {
                std::string line;
                while (std::getline(std::cin, line))
                    juce::MessageManager::callAsync([&app, line] { app.command(line); });
            })
            .detach();
        juce::MessageManager::getInstance()->runDispatchLoop();
        host.unload();
        if (host.lateBlocks() > 0)
            std::cout << "late blocks: " << host.lateBlocks() << std::endl;
    }
    std::cout << "host ended" << std::endl;
    return status;
}
