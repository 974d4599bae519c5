#include "helper/app/TesselMeterHelperApplication.h"

#include <csignal>
#include <exception>
#include <iostream>

#include "foundation/QuitSignals.h"
#include "foundation/StartupOptions.h"
#include "foundation/Trace.h"
#include "foundation/UserFolders.h"
#include "helper/app/HelperLock.h"
#include "helper/app/HelperServer.h"
#include "helper/app/TesselMeterHelperApplicationPlatform.h"

namespace
{
juce::File documentsFolder()
{
    return qvr::userDocumentsFolder();
}

// The file in Documents when it exists there, else the fallback (not tested for existence).
juce::File documentsOr(const char* name, const juce::File& fallbackFolder)
{
    const auto inDocuments = documentsFolder().getChildFile(name);
    if (inDocuments.getFullPathName().isNotEmpty() && inDocuments.existsAsFile())
        return inDocuments;
    return fallbackFolder.getChildFile(name);
}
} // namespace

TesselMeterHelperApplication::TesselMeterHelperApplication() = default;
TesselMeterHelperApplication::~TesselMeterHelperApplication() = default;

juce::File TesselMeterHelperApplication::startupOptionsFile()
{
    // Else the copy directly inside the application bundle.
    return documentsOr(kOptionsFileName, helper_platform::applicationBundleDirectory());
}

juce::File TesselMeterHelperApplication::traceConfigurationFile()
{
    // Else the copy beside the application bundle.
    return documentsOr(kTraceConfigFileName,
                       helper_platform::applicationBundleDirectory().getParentDirectory());
}

juce::File TesselMeterHelperApplication::traceOutputFile()
{
    return documentsFolder().getChildFile(kTraceOutputFileName);
}

void TesselMeterHelperApplication::initialise(const juce::String&)
{
    Singleton<StartupOptions>::getInstance()->initialize(
        startupOptionsFile().getFullPathName().toStdString());
    try
    {
        Singleton<Trace>::getInstance()->initializeWithFile(
            traceConfigurationFile().getFullPathName().toStdString(),
            traceOutputFile().getFullPathName().toStdString());
    }
    catch (const std::exception&)
    {
        // An output file that cannot be opened leaves the helper without tracing, not without work.
    }
    if (const auto& problem = Singleton<StartupOptions>::getInstance()->getReadProblem(); !problem.empty())
        TRACE(kPriority_High | kCategory_Basic, "TesselMeterHelperApplication - start-up options: %s",
              problem.c_str());

    // A log-out or a service manager ends the helper with SIGTERM: it stops as after its
    // own quit check, with the advertisement withdrawn and every connection closed.
    QuitSignals::install([this](int signalNumber) { onQuitSignal(signalNumber); });

    // Plug-in hosts started at the same moment each open a helper; the first one serves.
    lock_ = std::make_unique<HelperLock>();
    if (lock_->anotherHelperHoldsIt())
    {
        TRACE(kPriority_High | kCategory_Basic,
              "TesselMeterHelperApplication::initialise - another helper serves this user, quitting");
        std::cerr << kName << ": another helper serves this user; this one ends" << std::endl;
        quit();
        return;
    }
    if (lock_->getProblem().isNotEmpty())
        TRACE(kPriority_High | kCategory_Basic,
              "TesselMeterHelperApplication::initialise - %s; running anyway",
              lock_->getProblem().toRawUTF8());

    commandManager_ = helper_platform::makeQuitCommandManager(*this);

    helperServer_ = std::make_shared<HelperServer>(sessionInfo_, *this);
    if (!helperServer_->start())
    {
        // Without its server the helper has no timer and so no quit check: it would stay
        // for ever. It ends now instead, and says that it failed.
        TRACE(kPriority_High | kCategory_Basic,
              "TesselMeterHelperApplication::initialise - no helper server, quitting");
        setApplicationReturnValue(1);
        quit();
    }

    helper_platform::makeUIElementProcess();
}

void TesselMeterHelperApplication::onQuitSignal(int signalNumber)
{
    TRACE(kPriority_High | kCategory_Basic, "TesselMeterHelperApplication - %s received, quitting",
          signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
    quit();
}

void TesselMeterHelperApplication::shutdown()
{
    // First, so that a helper opened while this one stops can take over at once.
    if (lock_)
        lock_->release();
    if (helperServer_)
        helperServer_->stop();
    helperServer_.reset();
    helper_platform::clearMainMenu();
    commandManager_.reset();
    helper_platform::releaseDefaultLookAndFeel();
    QuitSignals::remove();
    TRACE(kPriority_High | kCategory_Basic, "TesselMeterHelperApplication::shutdown - done");
}
