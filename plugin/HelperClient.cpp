#include "plugin/HelperClient.h"
#include "foundation/DiscoveredEndpoints.h"

#include <algorithm>
#include <map>

#include <unistd.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "foundation/Clock.h"
#include "foundation/DiscoveryStart.h"
#include "foundation/TimecodeFormatter.h"
#include "foundation/Trace.h"
#include "helper/QVKCommands.h"
#include "plugin/InstalledHelper.h"

StartupOptionBool sHelperClientSendSystemLatencyCheck("HelperClientSendSystemLatencyCheck", false);
StartupOptionBool sAutomaticallyLaunchHelper("AutomaticallyLaunchHelper", true);
StartupOptionString sHelperApplicationPath("HelperApplicationPath", InstalledHelper::defaultPath());

JUCE_IMPLEMENT_SINGLETON(HelperClient)

namespace
{
constexpr unsigned long long kBasic = kPriority_Medium | kCategory_Basic;
constexpr unsigned long long kNetwork = kPriority_Medium | kCategory_Network;
constexpr unsigned long long kLatency = kPriority_Medium | kCategory_LatencyCheck;
constexpr unsigned long long kScripting = kPriority_Medium | kCategory_Scripting;

// How long after start a launch waits for the browser to report a helper that already
// runs. Answers for a long-registered service come within milliseconds, but a helper that
// has just registered again (after a restart) can take over a second to resolve; the launch
// happens at the third connection check.
constexpr int64_t kLaunchDiscoveryWaitNs = 1900000000;

// Shared by every probe of the process.
uint32_t sLatencyProbeCounter = 0;

using qvr::wallClockMilliseconds;

template <typename T> const T* as(const Command* command)
{
    return dynamic_cast<const T*>(command);
}
} // namespace

HelperClient::HelperClient() : deviceID_(DeviceID::fromString(juce::Uuid().toString().toStdString()))
{
    TRACE(kBasic, "HelperClient::HelperClient");
}

HelperClient::~HelperClient()
{
    stop();
    clearSingletonInstance();
}

int64_t HelperClient::steadyNowNs()
{
    return qvr::steadyNanoseconds();
}

//==============================================================================
// Instances

void HelperClient::addPlugin(QVRMeterAudioProcessor* processor, const PluginID& pluginID,
                             const std::string& name)
{
    TRACE(kScripting, "HelperClient::addPlugin - %s", pluginID.toString().c_str());
    ++numPlugins_;
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        auto info = std::make_unique<PluginInfo>();
        info->processor = processor;
        info->pluginID = pluginID;
        info->name = name;
        plugins_.push_back(std::move(info));
    }
    if (numPlugins_ == 1)
        start();
}

void HelperClient::removePlugin(const PluginID& pluginID)
{
    TRACE(kScripting, "HelperClient::removePlugin - %s", pluginID.toString().c_str());
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        for (auto it = plugins_.begin(); it != plugins_.end(); ++it)
        {
            if ((*it)->pluginID == pluginID)
            {
                plugins_.erase(it);
                break;
            }
        }
    }
    const int before = numPlugins_--;
    if (before == 1)
        stop();
}

//==============================================================================
// Start and stop

std::atomic<bool> HelperClient::networkEnabled_{true};

void HelperClient::start()
{
    TRACE(kBasic, "HelperClient::start");
    if (started_)
        return;
    started_ = true;
    ++activity_.starts;
    if (!networkEnabled_.load())
        return;
    network_.start();

    browser_ = std::make_unique<QVRBonjourBrowser>();
    ++activity_.browses;
    const auto discovery = qvr::startDiscovery(browser_.get(), kHelperServiceType,
                                               dnssd::kInterfaceIndexLocalOnly, "HelperClient::HelperClient");
    if (discovery.datagramsSent)
        ++activity_.datagramRounds;

    startTime_ = steadyNowNs();
    launchHelperAtStart();

    startTimer(kTimerIntervalMs);
}

void HelperClient::stop()
{
    TRACE(kBasic, "HelperClient::stop");
    started_ = false;
    stopTimer();
    launchPending_ = false;

    {
        std::lock_guard<std::mutex> lock(clientLock_);
        if (helperConnection_ != nullptr)
            helperConnection_->close();
    }

    // The runner's thread ends once the close has gone through; the client lock is free here,
    // so the disconnect callback of that close cannot block the join.
    network_.stop();

    {
        // A connection whose completion never ran (the context stopped first) is given up
        // here; the next start begins without one.
        std::lock_guard<std::mutex> lock(clientLock_);
        helperConnection_.reset();
        connected_ = false;
    }

    browser_.reset();
}

//==============================================================================
// Helper launch

void HelperClient::launchHelperAtStart()
{
    launchPending_ = false;
    if (!sAutomaticallyLaunchHelper.value)
        return;
#if JUCE_MAC
    // The helper is only wanted next to Pro Tools, so only the AAX build opens it. The
    // system's opener brings a running helper forward instead of starting another.
    if (juce::PluginHostType::getPluginLoadedAs() != juce::AudioProcessor::wrapperType_AAX)
        return;
#endif
    const std::string path = sHelperApplicationPath.value;
    if (path.empty() || ::access(path.c_str(), F_OK) != 0)
    {
        TRACE(kBasic, "HelperClient::HelperClient - failed to find helper");
        return;
    }
#if JUCE_MAC
    ++activity_.launchAttempts;
    launcher_.launch(path);
#else
    // Starting the program directly would run a second helper beside one that already
    // runs, so the launch waits until the browser had a chance to report one.
    launchPending_ = true;
#endif
}

void HelperClient::launchHelperIfNoneAdvertised(int64_t now)
{
    launcher_.reapExitedChildren();
    if (!launchPending_ || now - startTime_ < kLaunchDiscoveryWaitNs)
        return;
    launchPending_ = false;

    bool connectionExists = false;
    {
        std::lock_guard<std::mutex> lock(clientLock_);
        connectionExists = helperConnection_ != nullptr;
    }
    if (connectionExists || (browser_ != nullptr && !browser_->getAvailableDevices().empty()))
    {
        TRACE(kBasic, "HelperClient::launchHelper - a helper is advertised, not launching");
        return;
    }
    ++activity_.launchAttempts;
    launcher_.launch(sHelperApplicationPath.value);
}

//==============================================================================
// Timer, connection check and latency probe

void HelperClient::timerCallback()
{
    const int64_t now = steadyNowNs();
    if (now - lastMonitorTime_ > kMonitorIntervalNs)
    {
        lastMonitorTime_ = now;
        monitorConnections();
        launchHelperIfNoneAdvertised(now);
        sendSystemLatencyCheck();
    }

    qvr::ReceivedCommand command;
    while (queue_.try_pop(command))
        handleCommand(command.get());

    // Without a helper connection there are no commands, only the once-a-second look for a
    // helper; with one, session changes still arrive well within a tenth of a second.
    const int interval = isConnected() ? kTimerIntervalMs : kIdleTimerIntervalMs;
    if (getTimerInterval() != interval)
        startTimer(interval);
}

void HelperClient::monitorConnections()
{
    {
        std::lock_guard<std::mutex> lock(clientLock_);
        if (helperConnection_ != nullptr)
            return;
    }
    if (browser_ == nullptr)
        return;

    // The table is ordered by DeviceID, so the helper with the lowest one comes first.
    const auto devices = browser_->getAvailableDevices();
    for (const auto& [deviceID, data] : devices)
    {
        // Held for the whole attempt, so the callbacks of a fast connection wait for it.
        std::lock_guard<std::mutex> lock(clientLock_);
        if (helperConnection_ != nullptr)
        {
            if (helperConnection_->deviceID == deviceID)
                TRACE(kBasic, "HelperClient::addClient - error adding existing device %s",
                      deviceID.toString().c_str());
            else
                TRACE(kBasic,
                      "HelperClient::addClient - error adding device when already connected to one %s",
                      deviceID.toString().c_str());
            continue;
        }
        addClientLocked(deviceID, data.name);
    }
}

void HelperClient::addClientLocked(const DeviceID& deviceID, const std::string& discoveredName)
{
    ++activity_.connectionAttempts;

    const asio::ip::tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
    auto client = std::make_shared<qvr::Client>(network_.context(), factory_, queue_, this, local, deviceID);
    helperConnection_ = client;
    connected_ = false;

    auto destinations = discoveredIPv4Endpoints(browser_.get(), deviceID, "HelperClient::addClient");

    if (!client->connect(std::move(destinations)))
        helperConnection_.reset();

    helperName_ = discoveredName;
    sendChangeMessage();
}

void HelperClient::sendSystemLatencyCheck()
{
    if (!sHelperClientSendSystemLatencyCheck.value)
        return;
    std::lock_guard<std::mutex> lock(clientLock_);
    if (helperConnection_ == nullptr || !connected_)
        return;
    TRACE(kLatency, "HelperClient::sendSystemLatencyCheck");
    auto* probe = new TesselMeterHelper::SystemLatencyCheck();
    probe->counter_ = sLatencyProbeCounter++;
    probe->timeMs_ = wallClockMilliseconds();
    helperConnection_->send(probe);
}

DeviceID HelperClient::getConnectedHelperID()
{
    std::lock_guard<std::mutex> lock(clientLock_);
    return helperConnection_ != nullptr && connected_ ? helperConnection_->deviceID : DeviceID();
}

bool HelperClient::isConnected()
{
    std::lock_guard<std::mutex> lock(clientLock_);
    return helperConnection_ != nullptr && connected_;
}

//==============================================================================
// Connection callbacks (network thread)

void HelperClient::notifiy_connected(qvr::Client* client)
{
    TRACE(kNetwork, "HelperClient::notifiy_connected %s", client->deviceID.toString().c_str());
    std::lock_guard<std::mutex> lock(clientLock_);
    // A client given up by a stop or replaced since does not register.
    if (client != helperConnection_.get())
        return;
    connected_ = true;
    auto* registration = new TesselMeterHelper::UpdateClientDeviceInfo();
    registration->deviceID_ = deviceID_;
    registration->name_ = deviceName_;
    registration->additionalInfo_ = "";
    helperConnection_->send(registration);
}

void HelperClient::notifiy_disconnected(qvr::Client* client)
{
    TRACE(kNetwork, "HelperClient::notifiy_disconnected %s", client->deviceID.toString().c_str());
    std::lock_guard<std::mutex> lock(clientLock_);
    if (client != helperConnection_.get())
        return;
    // The callback runs inside one of the client's own completions, which holds a
    // reference of its own: the object outlives this reset.
    helperConnection_.reset();
    connected_ = false;
}

//==============================================================================
// Received commands (message thread)

int HelperClient::frameRateCodeForTimeCodeRate(int32_t timeCodeRateCode)
{
    return Dodez::TcUtils::framerateOfTimeCodeRate(timeCodeRateCode);
}

std::optional<std::string> HelperClient::sessionStartText(int32_t timeCodeRateCode, int32_t hours,
                                                          int32_t minutes, int32_t seconds, int32_t frames)
{
    // -1 is the only negative value that means something (unset).
    for (int32_t part : {hours, minutes, seconds, frames})
        if (part < -1)
            return std::nullopt;
    using namespace Dodez::TcUtils;
    try
    {
        const Timecode timecode(static_cast<Framerate>(frameRateCodeForTimeCodeRate(timeCodeRateCode)), hours,
                                minutes, seconds, frames, WrapMode::Wrap24Hours);
        return timecode.toString();
    }
    catch (...)
    {
        return std::nullopt;
    }
}

void HelperClient::handleCommand(Command* command)
{
    if (command == nullptr)
        return;
    using namespace TesselMeterHelper;
    switch (command->commandType_)
    {
    case UpdateServerDeviceInfo::kCommandType:
        if (const auto* info = as<UpdateServerDeviceInfo>(command))
            helperName_ = info->name_.str();
        break;

    case UpdateDocumentInfo::kCommandType:
        if (const auto* info = as<UpdateDocumentInfo>(command))
        {
            sampleRateCode_ = static_cast<int32_t>(info->sampleRateCode_);
            timeCodeRateCode_ = static_cast<int32_t>(info->timeCodeRateCode_);
            if (const auto text = sessionStartText(timeCodeRateCode_, info->hours_, info->minutes_,
                                                   info->seconds_, info->frames_))
                sessionStartTime_ = *text;
        }
        break;

    case UpdateTrackInfo::kCommandType:
        if (const auto* info = as<UpdateTrackInfo>(command))
        {
            tracks_.clear();
            const uint32_t count = std::min(info->numberOfTracks_, UpdateTrackInfo::maxNumberOfTracks_);
            tracks_.reserve(count);
            for (uint32_t i = 0; i < count; ++i)
                tracks_.push_back(info->getTrack(i));
            tracksChanged_ = true;
        }
        break;

    case SystemLatencyCheck::kCommandType:
        if (const auto* probe = as<SystemLatencyCheck>(command))
        {
            TRACE(kLatency, "HelperClient::sendSystemLatencyCheckResponse");
            std::lock_guard<std::mutex> lock(clientLock_);
            if (helperConnection_ != nullptr && connected_)
                helperConnection_->send(new SystemLatencyCheckResponse(*probe));
        }
        break;

    default:
        // Latency answers, document closing, marker buttons, timecode and unknown ids.
        break;
    }
}
