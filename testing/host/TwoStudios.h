#pragma once

// The whole system on two studio machines, run from studio B of scripts/two-machines-run.sh:
// in studio A's network namespace (nsenter) the PTSL stand-in with the demo session, the
// helper and the track host; in studio B the bridge application (under an Xvfb of its own
// when there is no display) and, in this process, the bridge's own client manager and model,
// which the caller reads. Shared by the whole-system test and benchmark; message thread only.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/app/Settings.h"
#include "bridge/audiodevice/RememberedSystems.h"
#include "bridge/core/BridgeClientMgr.h"
#include "bridge/core/ConfigurationBasic.h"
#include "bridge/core/tests/ModelTestSupport.h"
#include "display/QVRColours.h"
#include "testing/AvahiPrograms.h"
#include "testing/BrowsedSystems.h"
#include "testing/ChildProgram.h"
#include "testing/PrivateDisplay.h"
#include "testing/TestSupport.h"
#include "testing/host/BridgeReading.h"
#include "testing/host/DemoSession.h"

namespace two_studios
{
using namespace std::chrono_literals;
using testing_support::ChildProgram;

inline const char* const kStudioA = "10.78.0.1";

inline std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A program of the run: the built one, or the one an environment variable names (e.g. the
// bridge application and the helper of the sanitized tree, so that their reports count).
inline std::string program(const char* variable, const char* built)
{
    const auto chosen = env(variable);
    return chosen.empty() ? built : chosen;
}

inline bool inStudioB()
{
    return env("TESSEL_STUDIO_ROLE") == "bridge";
}

inline bool hasSanitizerReport(const std::string& output)
{
    return output.find("Sanitizer") != std::string::npos ||
           output.find("runtime error:") != std::string::npos;
}

// The bridge's client manager, with a look at the model right after each command it applied.
class ObservedBridge : public BridgeClientMgr
{
public:
    using BridgeClientMgr::BridgeClientMgr;

    void handleCommand(Command* command) override
    {
        BridgeClientMgr::handleCommand(command);
        if (command != nullptr)
            ++received_[command->commandType_];
        if (afterCommand)
            afterCommand();
    }

    // How many commands of the id the bridge has applied so far.
    size_t receivedCount(int commandType) const
    {
        const auto found = received_.find(commandType);
        return found != received_.end() ? found->second : 0;
    }

    std::function<void()> afterCommand;

private:
    std::map<int, size_t> received_;
};

class TwoStudios
{
public:
    // Settings of the bridge read here (e.g. "BallisticsType") before it starts. The bridge
    // application traces everything unless told not to (tracing costs it CPU).
    explicit TwoStudios(const std::vector<std::pair<juce::String, juce::var>>& bridgeSettings = {},
                        bool traceGantry = true)
        : traceGantry_(traceGantry)
    {
        for (const auto& [key, value] : bridgeSettings)
            settingsFile_.set(key, value);
    }

    ~TwoStudios()
    {
        mgr_.setConfiguration(nullptr);
        mgr_.stop();
    }

    // Everything up and the bridge here holding studio A's system; false with the reason.
    bool start(std::string& error)
    {
        if (!startPluginSystem(error) || !startGantry(error))
            return false;
        configuration_.addDevice(system_, "");
        mgr_.setConfiguration(&configuration_);
        return true;
    }

    // Studio A's plug-in system up (stand-in, helper, track host) and found by the bridge
    // here, which holds no configuration yet: for a test that runs the bridge application
    // itself.
    bool startPluginSystem(std::string& error)
    {
        if (!testing_support::waitUntil([] { return juce::File(env("TESSEL_STUDIO_A_READY")).exists(); },
                                        20s))
            return fail(error, "studio A's daemons did not come up");
        QVRColours::initMeterColors();
        // The system of an earlier run (a test before this one) is gone from both studios'
        // daemons first: met by this run's bridge, it would be taken for the new one.
        if (!testing_support::waitUntil(
                [] { return !advertisedInStudioA(kPluginService) && !advertisedInStudioB(kPluginService); },
                15s))
            return fail(error, "an earlier plug-in system is still advertised");

        homeA_.get().getChildFile("Documents").createDirectory();
        standIn_ = inStudioA(TESSEL_PTSL_STANDIN_EXECUTABLE, {"127.0.0.1:31416"}, "standin.txt", true);
        if (!testing_support::waitUntil(
                [&] { return standIn_->output().find("listening") != std::string::npos; }, 10s))
            return fail(error, "the stand-in did not listen: " + standIn_->output());
        for (const auto& line : demo_session::standInScript())
            standIn_->sendLine(line);
        helper_ = inStudioA(program("TESSEL_WHOLE_SYSTEM_HELPER", TESSEL_HELPER_EXECUTABLE), {}, "helper.txt",
                            false);
        if (!startHost(error))
            return false;

        mgr_.start();
        if (mgr_.getBrowser() == nullptr)
            return fail(error, "the bridge does not browse");
        if (!testing_support::pumpUntil([&] { return !(system_ = advertisedSystem()).isNull(); }, 30s))
            return fail(error, std::string("studio A's plug-in system was not discovered at ") + kStudioA);
        return true;
    }

    // A (new) track host on the session's tracks, playing. A restarted host comes with a
    // fresh helper, as the plug-in would open it: the helper quits by itself once no plug-in
    // process has been connected for a while, which may fall between two hosts.
    bool startHost(std::string& error)
    {
        if (host_ != nullptr)
        {
            earlierOutputs_.push_back(host_->output());
            helper_->terminate();
            earlierOutputs_.push_back(helper_->output());
            // The new helper registers the same service name; met by the old one's record
            // before the daemon has dropped it, it would not be advertised.
            testing_support::waitUntil([] { return !advertisedInStudioA(kHelperService); }, 10s);
            helper_ = inStudioA(program("TESSEL_WHOLE_SYSTEM_HELPER", TESSEL_HELPER_EXECUTABLE), {},
                                "helper-" + std::to_string(hostRuns_ + 1) + ".txt", false);
        }
        host_.reset();
        host_ = inStudioA(TESSEL_TRACK_HOST_EXECUTABLE, {"--follow-track-colours"},
                          "host-" + std::to_string(++hostRuns_) + ".txt", true);
        if (!testing_support::waitUntil(
                [&] { return host_->output().find("loaded ") != std::string::npos || !host_->running(); },
                30s) ||
            !host_->running())
            return fail(error, "the track host did not start: " + host_->output());
        return true;
    }

    // Ends every program by SIGTERM; problems (an exit status, a sanitizer report, a traced
    // bridge application that has not connected to the system since `connectedSince`) go into
    // the list.
    std::vector<std::string> stop(juce::Time connectedSince)
    {
        std::vector<std::string> problems;
        mgr_.setConfiguration(nullptr);
        mgr_.stop();
        const auto endInOrder = [&](ChildProgram* program, const char* what)
        {
            if (program == nullptr || !program->running())
                return;
            ::kill(program->pid(), SIGTERM);
            const auto status = program->waitForExit(15s);
            if (!status.has_value())
                problems.push_back(std::string(what) + " did not end on SIGTERM");
            else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
                problems.push_back(std::string(what) + " ended with status " + std::to_string(*status));
        };
        // The application runs beside this process's bridge and may be the slower one to
        // connect (on a busy machine its discovery can lag this bridge's by seconds): it gets
        // its time before it is ended.
        const auto trace = [&]
        { return homeB_.get().getChildFile("Documents/TesselGantry.out").loadFileAsString(); };
        const juce::String connected = "BridgeClientMgr::notifiy_connected " + system_.toString();
        if (gantry_ != nullptr && traceGantry_ && gantry_->running())
            testing_support::waitUntil([&] { return connectedAfter(trace(), connected, connectedSince); },
                                       30s);
        endInOrder(gantry_.get(), "the bridge application");
        endInOrder(host_.get(), "the track host");
        if (gantry_ != nullptr && traceGantry_)
        {
            // The application itself connected to the system it remembered (its trace reaches
            // the file reliably once it has ended).
            if (!connectedAfter(trace(), connected, connectedSince))
                problems.push_back("the bridge application did not connect to the system since " +
                                   connectedSince.toISO8601(true).toStdString() + ":\n" +
                                   trace().toStdString());
        }
        for (auto* program : {standIn_.get(), helper_.get(), host_.get(), gantry_.get(), display_.get()})
            if (program != nullptr)
            {
                program->terminate();
                earlierOutputs_.push_back(program->output());
            }
        for (const auto& output : earlierOutputs_)
            if (hasSanitizerReport(output))
                problems.push_back("sanitizer report:\n" + output);
        return problems;
    }

    std::vector<BridgeReading::Strip> strips() const { return BridgeReading::read(configuration_, system_); }

    bool connected() const
    {
        for (const auto& id : mgr_.getConnectedDevices())
            if (id == system_)
                return true;
        return false;
    }

    // Studio A's system as the bridge's browser lists it, known by the identity its track host
    // stored in its home (a system of an earlier run can stay listed there for a moment).
    DeviceID advertisedSystem() const
    {
        const auto own = testing_support::deviceIDInHome(homeA_.get());
        const auto devices = mgr_.getBrowser()->getAvailableDevices();
        const auto found = devices.find(own);
        if (own.isNull() || found == devices.end())
            return {};
        for (const auto& endpoint : found->second.endpoints)
            if (endpoint.first == kStudioA)
                return own;
        return {};
    }

    ChildProgram& standIn() { return *standIn_; }
    ChildProgram& helper() { return *helper_; }
    ChildProgram& host() { return *host_; }
    ChildProgram& gantry() { return *gantry_; }
    Configuration& configuration() { return configuration_; }
    ObservedBridge& bridge() { return mgr_; }
    // The settings of the bridge here (what it keeps of the systems, e.g. where they answered).
    BridgeSettings& bridgeSettings() { return settingsFile_.settings; }
    const DeviceID& system() const { return system_; }

private:
    // Whether a trace line "[HH:MM:SS.mmmZ] <text>" stamped at or after the time holds the text.
    static bool connectedAfter(const juce::String& trace, const juce::String& text, juce::Time since)
    {
        const auto ms = since.toMilliseconds() % (24 * 3600 * 1000); // the trace stamps UTC
        const auto sinceOfDay = juce::String::formatted(
            "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
            static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
        for (const auto& line : juce::StringArray::fromLines(trace))
            if (line.contains(text) && line.startsWithChar('[') && line.substring(1, 13) >= sinceOfDay)
                return true;
        return false;
    }

    static constexpr const char* kPluginService = "_TesselMeter._tcp";
    static constexpr const char* kHelperService = "_TesselMeterHelper._tcp";

    // Whether a studio's avahi-daemon lists a service of the type, on any interface.
    static bool advertisedInStudioA(const char* type)
    {
        return dnssd_test::outputOf("nsenter --net=" + env("TESSEL_STUDIO_A_NETNS") +
                                    " env DBUS_SYSTEM_BUS_ADDRESS=" + env("TESSEL_STUDIO_A_BUS") +
                                    " avahi-browse -pt " + type + " 2>/dev/null")
                   .find("+;") != std::string::npos;
    }
    static bool advertisedInStudioB(const char* type)
    {
        return dnssd_test::outputOf(std::string("avahi-browse -pt ") + type + " 2>/dev/null").find("+;") !=
               std::string::npos;
    }

    static bool fail(std::string& error, const std::string& reason)
    {
        error = reason;
        return false;
    }

    std::unique_ptr<ChildProgram> inStudioA(const std::string& path,
                                            const std::vector<std::string>& arguments,
                                            const std::string& outputName, bool pipeInput)
    {
        ChildProgram::Options options;
        options.arguments = {"--net=" + env("TESSEL_STUDIO_A_NETNS"), "--", path};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment["HOME"] = homeA_.get().getFullPathName().toStdString();
        options.environment["DBUS_SYSTEM_BUS_ADDRESS"] = env("TESSEL_STUDIO_A_BUS");
        options.outputFile = homeA_.file(outputName).getFullPathName().toStdString();
        options.pipeInput = pipeInput;
        return std::make_unique<ChildProgram>("nsenter", options);
    }

    // The bridge application, which finds the system among its remembered ones at start.
    bool startGantry(std::string& error)
    {
        ChildProgram::Options options;
        if (!testing_support::hasDisplay())
        {
            ChildProgram::Options xvfb;
            xvfb.arguments = {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
            xvfb.outputFile = homeB_.file("xvfb.txt").getFullPathName().toStdString();
            display_ = std::make_unique<ChildProgram>("Xvfb", xvfb);
            std::string number;
            if (!testing_support::waitUntil(
                    [&]
                    {
                        std::istringstream lines(display_->output());
                        for (std::string line; std::getline(lines, line);)
                            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                                number = line;
                        return !number.empty();
                    },
                    10s))
                return fail(error, "Xvfb did not start: " + display_->output());
            options.environment["DISPLAY"] = ":" + number;
        }
        options.environment["HOME"] = homeB_.get().getFullPathName().toStdString();
        options.outputFile = homeB_.file("gantry.txt").getFullPathName().toStdString();
        homeB_.get().getChildFile("Documents").createDirectory();
        // Everything traced (plain "\n": the reader keeps a CR as part of the word).
        if (traceGantry_)
            homeB_.get()
                .getChildFile("Documents/TesselGantry.config")
                .replaceWithText("kCategory_Always@kPriority_Low\n", false, false, "\n");
        {
            Settings gantrySettings(homeB_.get().getChildFile(".Gantry/Gantry.settings"));
            RememberedSystems::remember(gantrySettings, system_, "Sprig Meter");
        }
        gantry_ = std::make_unique<ChildProgram>(
            program("TESSEL_WHOLE_SYSTEM_GANTRY", TESSEL_GANTRY_EXECUTABLE), options);
        if (!gantry_->started())
            return fail(error, "the bridge application did not start");
        return true;
    }

    bool traceGantry_;
    testing_support::TempDirectory homeA_;
    testing_support::TempDirectory homeB_;
    std::unique_ptr<ChildProgram> standIn_;
    std::unique_ptr<ChildProgram> helper_;
    std::unique_ptr<ChildProgram> host_;
    std::unique_ptr<ChildProgram> display_;
    std::unique_ptr<ChildProgram> gantry_;
    std::vector<std::string> earlierOutputs_;
    int hostRuns_ = 0;
    model_test::SettingsFile settingsFile_;
    ConfigurationBasic configuration_{nullptr, ".qvrcfg", settingsFile_.settings};
    ObservedBridge mgr_{settingsFile_.settings};
    DeviceID system_;
};
} // namespace two_studios
