/*
 * Runs the TCP server that plug-in processes connect to and keeps them informed about the Pro
 * Tools session. Received commands wait in a queue until the message-thread timer takes them out;
 * the same timer collects what the monitor thread has found, stores it in session_ and tracks_ and
 * sends it on. Every outgoing command passes through send(), which shares a lock with stop()
 * because both touch server_. The monitor thread looks at the server only through an atomic
 * pointer, so start() sets that pointer before the monitor runs and stop() ends the monitor before
 * clearing it.
 */
#include "helper/app/HelperServer.h"

#include <algorithm>

#include "foundation/Clock.h"
#include "foundation/DeviceData.h"
#include "foundation/StartupOption.h"
#include "foundation/TimecodeFormatter.h"
#include "foundation/Trace.h"
#include "helper/TracingAdvertiser.h"

using namespace TesselMeterHelper;

namespace
{
StartupOptionInt32 sMarkerServerPort("MarkerServerPort", 0);
StartupOptionBool sMarkerServerSendSystemLatencyCheck("MarkerServerSendSystemLatencyCheck", false);
StartupOptionInt32 sServerMonitorConnectionForQuitTime("ServerMonitorConnectionForQuitTime", 5);

constexpr auto kStartTrace = kPriority_Medium | kCategory_Basic;
constexpr auto kHandleTrace = kPriority_Medium | kCategory_LatencyCheck;
constexpr auto kQuitTrace = kPriority_Medium | kCategory_MessageProcessing;
constexpr uint32_t kLocalOnlyInterface = 0xFFFFFFFFu;

using qvr::wallClockMilliseconds;

// Loopback and unspecified addresses are taken as they are; any other must belong to this
// machine, else the server listens on every interface. A text that is no address is kept,
// so that start() fails on it.
std::string listeningAddress(const std::string& text)
{
    // With an error_code, make_address reports a bad text instead of throwing, so construction
    // still succeeds; the overload used in start() throws on the same text.
    asio::error_code ec;
    const auto address = asio::ip::make_address(text, ec);
    if (ec || address.is_unspecified() || address.is_loopback())
        return text;
    juce::Array<juce::IPAddress> own;
    // IPv6 addresses are gathered only when the text is one itself.
    juce::IPAddress::findAllAddresses(own, address.is_v6());
    return own.contains(juce::IPAddress(juce::String(text))) ? text : std::string("0.0.0.0");
}
} // namespace

HelperServer::HelperServer(qv::PTSessionInfo& session, TesselMeterHelperApplication& application)
    : HelperServer(session, &application, HelperServerSettings{})
{
}

HelperServer::HelperServer(const qv::PTSessionInfo& session, TesselMeterHelperApplication* application,
                           HelperServerSettings settings)
    : session_(session), application_(application), settings_(std::move(settings))
{
    TRACE(kStartTrace, "HelperServer::HelperServer - version %s", kVersion);
    address_ = listeningAddress(settings_.address);
    port_ = static_cast<uint16_t>(sMarkerServerPort.value);
    TRACE(kStartTrace, "HelperServer::HelperServer - ip, port - %s %d", address_.c_str(),
          sMarkerServerPort.value);
    deviceID_ = DeviceID::createRandom();
    // The network thread starts before there is a server and outlasts it: start() and stop()
    // create and delete the server on a running context, and only the destructor ends the thread.
    network_.start();
    advertiser_ = std::make_unique<dnssd::TracingAdvertiser>("HelperServer");
    // This only builds the monitor; its thread begins in start(), once there is a server whose
    // clients it can ask about through this object.
    monitor_ = std::make_unique<PTScriptThread>(this, settings_.ptslClientFactory, settings_.monitorSettings);
}

HelperServer::~HelperServer()
{
    // The order matters: stop() deletes the server while its network thread still runs, and
    // destroying the monitor waits for a thread that outlasted the timeout in stop(). That thread
    // calls back into this object, so it has to be gone before the members are.
    stop();
    monitor_.reset();
    network_.stop();
    advertiser_.reset();
    TRACE(kStartTrace, "HelperServer::~HelperServer - network thread joined");
}

bool HelperServer::start()
{
    TRACE(kStartTrace, "HelperServer::start");
    // Port 0 lets the system choose a free port; the chosen one is read back from the server
    // below, and that is the number advertised.
    port_ = 0;
    try
    {
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address_), port_);
        // The ids handleCommand acts on; the connections drop the others on arrival.
        using namespace TesselMeterHelper;
        server_ = std::make_unique<qvr::Server>(
            network_.context(), endpoint, &factory_, &commandQueue_,
            std::vector<uint16_t>{GetDeviceInfo::kCommandType, UpdateClientDeviceInfo::kCommandType,
                                  GetDocumentInfo::kCommandType, GetMarkerButtons::kCommandType,
                                  RequestSetMarker::kCommandType, SystemLatencyCheck::kCommandType,
                                  SystemLatencyCheckResponse::kCommandType});
        port_ = server_->getPort();

        const std::map<std::string, std::string> txtRecord = {
            {QVRConstants::sDeviceNameKey, name_},
            {QVRConstants::sDeviceIDKey, deviceID_.toString()},
            {QVRConstants::sAvailability, "true"},
            {QVRConstants::sDeviceType, QVRConstants::sDeviceType_TesselMeter},
        };
        TRACE(kStartTrace, "HelperServer::start - registering \"%s\" port %d", kServiceName, port_);
        const auto result = advertiser_->registerService(kServiceType, kServiceName, "", kLocalOnlyInterface,
                                                         port_, txtRecord);
        // A failed registration is only traced: the server keeps listening and start() still
        // returns true.
        if (!result.isSuccess())
            TRACE(kStartTrace, "HelperServer::start - ERROR - %s", result.describe());

        // The quit interval counts from here, so the first client has one full interval to connect
        // before the helper may end.
        lastQuitCheckTime_ = std::chrono::steady_clock::now();
        // Published before the monitor starts, so that its first presence check already finds the
        // server.
        serverForMonitor_.store(server_.get());
        monitor_->start();
        startTimerHz(timerRate_);
        TRACE(kStartTrace, "HelperServer::start - done");
        return true;
    }
    catch (...)
    {
        TRACE(kStartTrace, "HelperServer::start - failed to start server!");
        serverForMonitor_.store(nullptr);
        server_.reset();
        port_ = 0;
        return false;
    }
}

// Takes things down in the reverse order of their dependence: first the monitor, which reads the
// server from its own thread, then the advertisement, so that clients are no longer pointed at a
// port about to close, then the timer, and the server last.
void HelperServer::stop()
{
    TRACE(kStartTrace, "HelperServer::stop");
    if (monitor_)
    {
        monitor_->stop();
        TRACE(kStartTrace, "HelperServer::stop - monitor thread stopped");
    }
    if (advertiser_)
    {
        advertiser_->unregisterService();
        TRACE(kStartTrace, "HelperServer::stop - advertisement withdrawn");
    }
    stopTimer();
    if (server_)
    {
        // send() takes the same lock, so a command is either handed over before the server stops
        // or finds server_ null and is dropped.
        std::lock_guard<std::mutex> lock(sendLock_);
        serverForMonitor_.store(nullptr);
        server_->stop();
        server_.reset();
    }
    TRACE(kStartTrace, "HelperServer::stop - done");
}

bool HelperServer::hasConnectedClients() const
{
    // Runs on the monitor thread, hence the atomic pointer and not server_. Null, before start()
    // or after stop(), counts as having no clients, which keeps the monitor from polling.
    const auto* server = serverForMonitor_.load();
    return server != nullptr && server->hasClients();
}

void HelperServer::timerCallback()
{
    const auto now = std::chrono::steady_clock::now();
    // The time moves on even while probes are off. The setting is looked up at each check, so a
    // changed start-up option takes effect about a second later at most.
    if (now - lastProbeTime_ > std::chrono::seconds(1))
    {
        lastProbeTime_ = now;
        if (settings_.sendSystemLatencyCheck.value_or(sMarkerServerSendSystemLatencyCheck.value))
            sendSystemLatencyCheck();
    }

    // The daemon's later answers to the registration (its outcome, a conflict).
    advertiser_->processReplies();

    qvr::ReceivedCommand command;
    // At most one command is taken per tick, which keeps each callback short. At 60 ticks a
    // second, 120 waiting commands need about two seconds to drain.
    if (commandQueue_.try_pop(command))
        handleCommand(command.get());

    if (monitor_->takeSessionInfoChanged())
    {
        // The server keeps its own copy, so a client that registers later gets the last known
        // state at once instead of waiting for the next change.
        session_ = monitor_->copySessionInfo();
        sendUpdateDocumentInfo();
    }
    if (monitor_->takeTracksChanged())
    {
        tracks_ = monitor_->copyTrackList();
        sendUpdateTrackInfo();
    }

    checkForQuit();
}

void HelperServer::checkForQuit()
{
    const auto now = std::chrono::steady_clock::now();
    const int quitSeconds = settings_.quitCheckSeconds.value_or(sServerMonitorConnectionForQuitTime.value);
    // Clients are counted only once per interval. With 5 seconds, a helper whose last client
    // leaves just before a check ends almost at once, and one whose client leaves just after a
    // check stays for about 5 seconds more. A client that reconnects between two checks goes
    // unnoticed here.
    if (now - lastQuitCheckTime_ <= std::chrono::seconds(quitSeconds))
        return;
    TRACE(kQuitTrace, "HelperServer::timerCallback - checking for quit");
    lastQuitCheckTime_ = now;
    if (!server_)
        return;
    if (!server_->getConnectedClients().empty())
    {
        TRACE(kQuitTrace, "HelperServer::timerCallback - clients still connected");
        return;
    }
    TRACE(kQuitTrace, "HelperServer::timerCallback - quitting");
    registeredClients_.clear();
    // The timer is not stopped here, so a quit callback that leaves the server running is called
    // again after each further interval without clients.
    if (settings_.quit)
        settings_.quit();
    else
        juce::MessageManager::getInstance()->stopDispatchLoop();
}

void HelperServer::handleCommand(Command* command)
{
    if (command == nullptr)
        return;
    // Each handled id is taken only as the class of its id; anything else is ignored.
    switch (command->commandType_)
    {
    case GetDeviceInfo::kCommandType:
        if (dynamic_cast<GetDeviceInfo*>(command) == nullptr)
            return;
        TRACE(kHandleTrace, "HelperServer::Handle - GetDeviceInfo");
        TRACE(kHandleTrace, "HelperServer::Handle - GetDeviceInfo");
        sendUpdateDeviceInfo();
        return;
    case UpdateClientDeviceInfo::kCommandType:
    {
        const auto* info = dynamic_cast<UpdateClientDeviceInfo*>(command);
        if (info == nullptr)
            return;
        TRACE(kHandleTrace, "HelperServer::Handle - UpdateClientDeviceInfo");
        TRACE(kHandleTrace, "HelperServer::Handle - UpdateClientDeviceInfo");
        // The three updates follow even when registerClient() kept nothing, because the identity
        // was known or the registry full: such a client still needs the current state.
        registerClient(*info);
        sendUpdateDeviceInfo();
        sendUpdateDocumentInfo();
        sendUpdateTrackInfo();
        return;
    }
    case GetDocumentInfo::kCommandType:
        if (dynamic_cast<GetDocumentInfo*>(command) == nullptr)
            return;
        TRACE(kHandleTrace, "HelperServer::Handle - GetDocumentInfo");
        TRACE(kHandleTrace, "HelperServer::Handle - GetDocumentInfo");
        return;
    case GetMarkerButtons::kCommandType:
        if (dynamic_cast<GetMarkerButtons*>(command) == nullptr)
            return;
        TRACE(kHandleTrace, "HelperServer::Handle - GetMarkerButtons");
        TRACE(kHandleTrace, "HelperServer::Handle - GetMarkerButtons");
        return;
    case RequestSetMarker::kCommandType:
        if (dynamic_cast<RequestSetMarker*>(command) == nullptr)
            return;
        TRACE(kHandleTrace, "HelperServer::Handle - RequestSetMarker");
        return;
    case SystemLatencyCheck::kCommandType:
    {
        const auto* probe = dynamic_cast<SystemLatencyCheck*>(command);
        if (probe == nullptr)
            return;
        TRACE(kHandleTrace, "HelperServer::Handle - SystemLatencyCheck");
        TRACE(kHandleTrace, "HelperServer::Handle - SystemLatencyCheck %d %d", int(probe->counter_),
              int(int32_t(probe->timeMs_)));
        TRACE(kHandleTrace, "HelperServer::sendSystemLatencyCheckResponse");
        send(std::make_shared<SystemLatencyCheckResponse>(*probe));
        return;
    }
    case SystemLatencyCheckResponse::kCommandType:
    {
        const auto* response = dynamic_cast<SystemLatencyCheckResponse*>(command);
        if (response == nullptr)
            return;
        TRACE(kHandleTrace, "HelperServer::Handle - SystemLatencyCheckResponse");
        // Taking timeMs_ as the probe's send time, 1000 sent and 1012 now gives 12 ms, which
        // includes the wait for a timer tick. The wall clock can be set back meanwhile: 1005 sent
        // and 1000 now wraps around as unsigned, and the int32_t cast in the trace shows it as -5.
        const uint64_t roundTrip = wallClockMilliseconds() - response->timeMs_;
        TRACE(kHandleTrace, "HelperServer::Handle - SystemLatencyCheckResponse %d %d",
              int(response->counter_), int(int32_t(roundTrip)));
        return;
    }
    default:
        return;
    }
}

void HelperServer::registerClient(const UpdateClientDeviceInfo& info)
{
    // This test comes before the size limit, so a known identity is reported as such even when the
    // registry is full. The first name and additional info stay; a repeated registration does not
    // replace them. Entries also outlive their connection, since only the quit check clears the
    // map.
    if (registeredClients_.count(info.deviceID_) != 0)
    {
        TRACE(kPriority_Medium | kCategory_Basic,
              "HelperServer::handleCommand - DeviceID %s already registered",
              info.deviceID_.toString().c_str());
        return;
    }
    if (registeredClients_.size() >= kMaxRegisteredClients)
    {
        TRACE(kPriority_High | kCategory_Basic,
              "HelperServer::handleCommand - %d clients registered already, DeviceID %s not kept",
              int(registeredClients_.size()), info.deviceID_.toString().c_str());
        return;
    }
    registeredClients_[info.deviceID_] = DeviceInfo{info.name_.str(), info.additionalInfo_.str()};
}

void HelperServer::send(std::shared_ptr<Command> command)
{
    std::lock_guard<std::mutex> lock(sendLock_);
    // Without a server, before start() or after stop(), the command is dropped silently, so
    // callers need not check.
    if (server_)
        server_->send(std::move(command));
}

void HelperServer::sendSystemLatencyCheck()
{
    TRACE(kHandleTrace, "HelperServer::sendSystemLatencyCheck");
    auto probe = std::make_shared<SystemLatencyCheck>();
    // The counter goes up only after the probe is handed over, so the first probe carries 0.
    probe->counter_ = probeCounter_;
    probe->timeMs_ = wallClockMilliseconds();
    send(std::move(probe));
    ++probeCounter_;
}

void HelperServer::sendUpdateDeviceInfo()
{
    auto info = std::make_shared<UpdateServerDeviceInfo>();
    info->deviceID_ = deviceID_;
    info->name_ = name_;
    info->deviceType_ = 1;
    send(std::move(info));
}

int HelperServer::timecodeFramerateFor(int timeCodeRateCode)
{
    return Dodez::TcUtils::framerateOfTimeCodeRate(timeCodeRateCode);
}

void HelperServer::fillDocumentInfo(const qv::PTSessionInfo& session, UpdateDocumentInfo& info)
{
    // Both codes are set ahead of the try, so they reach the clients even when the start time
    // cannot be read.
    info.sampleRateCode_ = static_cast<uint32_t>(session.sampleRateCode);
    info.timeCodeRateCode_ = static_cast<uint32_t>(session.timeCodeRateCode);
    try
    {
        const Dodez::TcUtils::Timecode start(
            static_cast<Dodez::TcUtils::Framerate>(timecodeFramerateFor(session.timeCodeRateCode)),
            session.startTime, Dodez::TcUtils::WrapMode::Wrap24Hours);
        info.hours_ = start.getHours();
        info.minutes_ = start.getMinutes();
        info.seconds_ = start.getSeconds();
        info.frames_ = start.getFrames();
    }
    catch (...)
    {
        // A start time that is no valid timecode leaves the four time fields at 0.
    }
}

void HelperServer::sendUpdateDocumentInfo()
{
    auto info = std::make_shared<UpdateDocumentInfo>();
    fillDocumentInfo(session_, *info);
    send(std::move(info));
}

void HelperServer::sendUpdateTrackInfo()
{
    auto info = std::make_shared<UpdateTrackInfo>();
    // The full number of tracks is passed here, but the loop fills in no more than
    // maxNumberOfTracks_ entries: with three tracks above that limit, the last three have no entry
    // although they are counted.
    info->setNumTracks(static_cast<uint32_t>(std::min<size_t>(tracks_.size(), UINT32_MAX)));
    const size_t count = std::min<size_t>(tracks_.size(), UpdateTrackInfo::maxNumberOfTracks_);
    for (size_t i = 0; i < count; ++i)
        info->setTrack(uint32_t(i), tracks_[i]);
    send(std::move(info));
}
