#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "helper/app/PTSessionInfo.h"

class HelperLock;
class HelperServer;

// The faceless helper application: reads its start-up options, starts tracing, runs the one
// HelperServer that does all the work, and tears it down when the message loop ends. One
// helper serves a user: a helper started while another one serves ends at once (HelperLock).
// The
// server's quit check ends the loop, and so do SIGTERM and SIGINT (a log-out, a service
// manager); other quit requests from the system are refused.
class TesselMeterHelperApplication : public juce::JUCEApplication
{
public:
    static constexpr const char* kOptionsFileName = "TesselMeterHelperStartupOptions.xml";
    static constexpr const char* kTraceConfigFileName = "TesselMeterHelper.config";
    static constexpr const char* kTraceOutputFileName = "TesselMeterHelper.out";
    static constexpr const char* kName = "Tessel Meter Helper";
    static constexpr const char* kVersion = "3.0.5.0";

    TesselMeterHelperApplication();
    ~TesselMeterHelperApplication() override;

    const juce::String getApplicationName() override { return kName; }
    const juce::String getApplicationVersion() override { return kVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String&) override {}
    void systemRequestedQuit() override {}

    // The files start-up reads, in the order it looks for them.
    static juce::File startupOptionsFile();
    static juce::File traceConfigurationFile();
    static juce::File traceOutputFile();

private:
    void onQuitSignal(int signalNumber);

    // Held while this helper serves: one helper per user.
    std::unique_ptr<HelperLock> lock_;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager_;
    std::shared_ptr<HelperServer> helperServer_;
    qv::PTSessionInfo sessionInfo_;
};
