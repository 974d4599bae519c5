#include "plugin/MeterDataServer.h"

#include <net/if.h>

#include <chrono>
#include <system_error>

#include "display/QVRColours.h"
#include "foundation/Clock.h"
#include "foundation/DeviceData.h"
#include "foundation/NetworkUtils.h"
#include "foundation/QVRCommands.h"
#include "foundation/StartupOptions.h"
#include "foundation/ThreadChecks.h"
#include "foundation/Trace.h"
#include "foundation/UserFolders.h"
#include "helper/TracingAdvertiser.h"
#include "plugin/Edition.h"
#include "plugin/HelperClient.h"
#include "plugin/HostProcess.h"
#include "plugin/MeterDataQueue.h"
#include "plugin/PluginProcessor.h"
#include "plugin/SystemName.h"

StartupOptionInt32 sMDSPort("port", 0);
StartupOptionString sMDSBonjourDeviceID("MDSBonjourDevice1_DeviceID", "");
StartupOptionBool sUpdateMeterDataInThread("UpdateMeterDataInThread", true);
StartupOptionInt32 sUpdateMeterThreadSleepTime("UpdateMeterThreadSleepTime", 10);
StartupOptionBool sSendSystemLatencyCheck("SendSystemLatencyCheck", false);
StartupOptionBool sSendMeterData1Dot2("SendMeterData1Dot2", false);
StartupOptionInt32 sMeterDataWaitTimeout("MeterDataWaitTimeout", 5);

JUCE_IMPLEMENT_SINGLETON(MeterDataServer)

// UpdateDeviceInfo, UpdateZoomMeter, ClearMeterClipIndicator, GetPluginColor,
// GetAllPluginColors, SystemLatencyCheck, SystemLatencyCheckResponse, UpdateMeasureMeterTypes,
// UpdateCollapseMeter, SendMeterData. RequestMeasureMeterTypes and RequestTransportState are
// never answered and UpdateMeterData only flows out, so those are dropped on arrival.
const std::vector<uint16_t> MeterDataServer::kHandledCommands = {2, 9, 10, 12, 13, 14, 15, 18, 23, 24};

std::atomic<bool> MeterDataServer::networkEnabled_{true};
std::function<void()> MeterDataServer::beforeNameStored_;
std::atomic<int64_t> MeterDataServer::takeoverAnswerTimeMs_{
    MeterDataServer::kDefaultTakeoverAnswerTime.count()};

namespace
{
constexpr unsigned long long kBasic = kPriority_Medium | kCategory_Basic;
constexpr const char* kServiceType = QVRConstants::sPluginServiceType;
constexpr const char* kServiceName = "TesselMeter";
constexpr const char* kStartupOptionsFileName = "TesselMeterStartupOptions.xml";
constexpr uint32_t kInterfaceIndexLocalOnly = 0xFFFFFFFFu;

// The folder that holds the plug-in bundle (the module is inside it), or the module's own
// folder when it is not in a bundle.
juce::File pluginBundleFolder()
{
    const auto module = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    for (auto dir = module.getParentDirectory(); dir.getParentDirectory() != dir;
         dir = dir.getParentDirectory())
    {
        const auto name = dir.getFileName();
        if (name.endsWithIgnoreCase(".vst3") || name.endsWithIgnoreCase(".aaxplugin") ||
            name.endsWithIgnoreCase(".component") || name.endsWithIgnoreCase(".lv2"))
            return dir.getParentDirectory();
    }
    return module.getParentDirectory();
}

// The file in Documents when it exists, else the one of the same name beside the bundle.
juce::File documentsOrBundleFile(const juce::String& name)
{
    const auto documents = qvr::userDocumentsFolder();
    if (documents.getFullPathName().isNotEmpty() && documents.getChildFile(name).existsAsFile())
        return documents.getChildFile(name);
    return pluginBundleFolder().getChildFile(name);
}
} // namespace

MeterDataServer::MeterDataServer() : juce::Thread("MeterDataServer")
{
    QVRColours::initMeterColors();
    readStartupOptionsAndTrace();
    TRACE(kBasic, "MeterDataServer::MeterDataServer - version %s", edition::sVersionString);

    deviceSettings_ = std::make_unique<DeviceSettings>();
    chooseAddress();
    port_ = static_cast<uint16_t>(sMDSPort.value);
    TRACE(kBasic, "MeterDataServer::MeterDataServer - ip, port - %s %d", ipAddress_.toString().toRawUTF8(),
          static_cast<int>(port_));
    makeSlot();
    if (!slot_->inClaimsTurn([this] { settleFirstID(); }))
        chooseDeviceID();
    chooseDeviceName();

    advertiser_ = std::make_unique<dnssd::TracingAdvertiser>("MeterDataServer");
    meterDataWaitTimeout_ = sMeterDataWaitTimeout.value;
}

MeterDataServer::~MeterDataServer()
{
    stop();
    // Commands still queued are deleted by the queue itself.
    std::lock_guard<std::mutex> lock(pluginsLock_);
    for (auto* info : plugins_)
        delete info;
    plugins_.clear();
    clearSingletonInstance();
}

// Runs inside the host's first instance construction: an option file or trace set-up that
// cannot be read or written leaves defaults and no tracing, never an exception for the host.
void MeterDataServer::readStartupOptionsAndTrace()
{
    try
    {
        auto* options = Singleton<StartupOptions>::getInstance();
        if (!options->isInitialized())
            options->initialize(
                documentsOrBundleFile(kStartupOptionsFileName).getFullPathName().toStdString());
    }
    catch (...)
    {
        // The options keep their defaults.
    }
    try
    {
        const juce::String base = edition::sTraceBaseName;
        const auto documents = qvr::userDocumentsFolder();
        const auto config = documentsOrBundleFile(base + ".config");
        const auto output = documents.getChildFile(base + ".out");
        Singleton<Trace>::getInstance()->initializeWithFile(config.getFullPathName().toStdString(),
                                                            output.getFullPathName().toStdString());
        if (const auto& problem = Singleton<StartupOptions>::getInstance()->getReadProblem();
            !problem.empty())
            TRACE(kPriority_High | kCategory_Basic, "MeterDataServer - start-up options: %s",
                  problem.c_str());
    }
    catch (...)
    {
        // An output file that cannot be opened leaves the plug-in without tracing, not without work.
    }
}

// The stored address is used only while it still belongs to this machine; otherwise the
// any-address, which is written back so the file shows what is in use.
void MeterDataServer::chooseAddress()
{
    const auto stored = deviceSettings_->getUserSettings().getValue(DeviceSettings::sIPAddressKey);
    juce::IPAddress address(stored);
    bool usable = address == juce::IPAddress::any() || address == juce::IPAddress::local();
    if (!usable)
    {
        juce::Array<juce::IPAddress> addresses;
        juce::IPAddress::findAllAddresses(addresses, false);
        usable = addresses.contains(address);
    }
    ipAddress_ = usable ? address : juce::IPAddress::any();
    if (ipAddress_.toString() != stored)
        deviceSettings_->setIPAddress(ipAddress_.toString());
}

void MeterDataServer::makeSlot()
{
    if (slot_ != nullptr)
        return;
    const auto settingsFile = deviceSettings_->getUserSettings().getFile();
    slot_ = std::make_unique<SystemSlot>(settingsFile.getParentDirectory(),
                                         settingsFile.getFileNameWithoutExtension());
}

void MeterDataServer::claimSystemSlot()
{
    makeSlot();
    if (slot_->number() != 0)
        return;
    const SlotHolder holder{
        host_process::program(),
        juce::AudioProcessor::getWrapperTypeDescription(juce::PluginHostType::getPluginLoadedAs()),
        host_process::session()};
    // The first system's id is settled in the turn of its claim: what it advertises is what
    // is stored, whichever of the hosts started at one moment takes the slot.
    bool settled = false;
    const int slot = slot_->claim(preferredSlot_, holder,
                                  [&](int claimed)
                                  {
                                      if (claimed > 1)
                                          return;
                                      settleFirstID();
                                      settled = true;
                                  });
    if (slot != 0)
        preferredSlot_ = slot;
    if (slot <= 1)
    {
        // The first system of the user (or, when no slot can be claimed, traced there, any).
        if (!settled)
            chooseDeviceID();
        chooseDeviceName();
        return;
    }
    // Another live system of this user holds the stored id: this one is a system of its own,
    // with the id its slot keeps from run to run.
    deviceID_ = slot_->readID();
    if (deviceID_.isNull())
    {
        deviceID_ = DeviceID::createRandom();
        slot_->writeID(deviceID_);
    }
    chooseDeviceName();
    TRACE(kBasic, "MeterDataServer - plug-in system %d of this user, DeviceID %s, named %s", slot,
          deviceID_.toString().c_str(), deviceName_.c_str());
}

void MeterDataServer::chooseDeviceName()
{
    const int slot = systemSlot();
    const auto kept = slot >= 2 ? slot_->readName()
                                : deviceSettings_->getUserSettings().getValue(DeviceSettings::sDeviceNameKey);
    deviceName_ = system_name::usable(kept, slot).toStdString();
}

void MeterDataServer::settleFirstID()
{
    // Another host started at the same moment may have stored the first id since this one
    // read the file: the file as it is now, when this one has none yet.
    auto& settings = deviceSettings_->getUserSettings();
    if (DeviceID::fromString(settings.getValue(DeviceSettings::sDeviceIDKey).toStdString()).isNull())
        settings.reload();
    chooseDeviceID();
}

void MeterDataServer::chooseDeviceID()
{
    const auto stored = deviceSettings_->getUserSettings().getValue(DeviceSettings::sDeviceIDKey);
    deviceID_ = DeviceID::fromString(stored.toStdString());
    if (!sMDSBonjourDeviceID.value.empty())
        deviceID_ = DeviceID::fromString(sMDSBonjourDeviceID.value);
    if (deviceID_.isNull())
    {
        deviceID_ = DeviceID::createRandom();
        deviceSettings_->storeValue(DeviceSettings::sDeviceIDKey, juce::String(deviceID_.toString()));
        deviceSettings_->sendChangeMessage();
    }
}

//==============================================================================
// Instances

void MeterDataServer::addPlugin(QVRMeterAudioProcessor* processor, const PluginID& pluginID,
                                const std::string& name, LevelMeterSource* levelSource, MeterDataQueue* queue,
                                const juce::ValueTree& settings)
{
    TRACE(kPriority_Medium | kCategory_Scripting, "MeterDataServer::addPlugin - %s",
          pluginID.toString().c_str());
    auto* info = new PluginInfo;
    info->processor = processor;
    info->pluginID = pluginID;
    info->name = name;
    info->levelSource = levelSource;
    info->queue = queue;
    info->settings = settings;
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        plugins_.push_back(info);
        numPlugins_ = static_cast<int>(plugins_.size());
    }
    if (numPlugins_ == 1)
        start();

    // A new instance measures what the bridges already asked for.
    applyBridgeMeterTypes();
    syncPluginColorToPTTrackColor(pluginID);
    sendUpdateDeviceInfo();
    sendUpdatePlugins();
    sendPluginColor(pluginID);
}

void MeterDataServer::removePlugin(const PluginID& pluginID)
{
    TRACE(kPriority_Medium | kCategory_Scripting, "MeterDataServer::removePlugin - %s",
          pluginID.toString().c_str());
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(pluginsLock_);
        for (auto it = plugins_.begin(); it != plugins_.end(); ++it)
        {
            if ((*it)->pluginID == pluginID)
            {
                // A frame still held goes back, so the queue keeps all eight (the queue
                // goes with the instance right after this anyway).
                if ((*it)->heldFrame != nullptr && (*it)->queue != nullptr)
                    (*it)->queue->returnToUnused((*it)->heldFrame);
                delete *it;
                plugins_.erase(it);
                removed = true;
                break;
            }
        }
        numPlugins_ = static_cast<int>(plugins_.size());
    }
    // Counting only real removals keeps the count equal to the list: a stray removal must
    // not leave the next first instance without a started server.
    if (removed && numPlugins_ == 0)
        stop();
    sendUpdatePlugins();
}

void MeterDataServer::setPluginChannelFormat(const PluginID& pluginID, int32_t format)
{
    withPlugin(pluginID, [format](PluginInfo& info) { info.channelFormat = format; });
}

bool MeterDataServer::setPluginName(const PluginID& pluginID, const std::string& name)
{
    if (beforeNameStored_)
        beforeNameStored_();
    TESSEL_ASSERT_MESSAGE_THREAD();
    bool changed = false;
    withPlugin(pluginID,
               [&](PluginInfo& info)
               {
                   changed = info.name != name;
                   info.name = name;
               });
    if (changed)
        TRACE(kBasic, "MeterDataServer::setPluginName - %s %s", pluginID.toString().c_str(), name.c_str());
    return changed;
}

std::optional<MeterDataServer::PluginInfo> MeterDataServer::findPlugin(const PluginID& pluginID)
{
    std::optional<PluginInfo> found;
    withPlugin(pluginID, [&](PluginInfo& info) { found = info; });
    return found;
}

std::vector<PluginID> MeterDataServer::pluginIDs()
{
    std::vector<PluginID> ids;
    std::lock_guard<std::mutex> lock(pluginsLock_);
    ids.reserve(plugins_.size());
    for (auto* info : plugins_)
        ids.push_back(info->pluginID);
    return ids;
}

std::optional<MeterDataServer::BridgeInfo> MeterDataServer::findBridge(const DeviceID& id)
{
    std::lock_guard<std::mutex> lock(sendLock_);
    const auto* entry = connections_.find(id);
    return entry != nullptr ? std::optional<BridgeInfo>(*entry) : std::nullopt;
}

size_t MeterDataServer::getNumBridges()
{
    std::lock_guard<std::mutex> lock(sendLock_);
    return connections_.size();
}

void MeterDataServer::traceState()
{
    TRACE(kBasic, "MeterDataServer::print");
    TRACE(kBasic, "deviceName_ - %s", deviceName_.c_str());
    TRACE(kBasic, "ipAddress_ - %s", ipAddress_.toString().toRawUTF8());
    TRACE(kBasic, "port_ - %d", static_cast<int>(port_));
    TRACE(kBasic, "deviceID_ - %s", deviceID_.toString().c_str());
    TRACE(kBasic, "connections_");
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        for (const auto& entry : connections_.entries())
            TRACE(kBasic, "%s", entry.second.name.c_str());
    }
    TRACE(kBasic, "pendingConnections_");
    TRACE(kBasic, "plugins_");
    std::lock_guard<std::mutex> lock(pluginsLock_);
    for (const auto* info : plugins_)
    {
        TRACE(kBasic, "%s %s", info->pluginID.toString().c_str(), info->name.c_str());
        if (info->queue != nullptr)
            info->queue->print();
    }
}

//==============================================================================
// Start and stop

void MeterDataServer::start()
{
    TRACE(kBasic, "MeterDataServer::start");
    if (started_)
        return;
    port_ = 0;
    if (!networkEnabled_.load())
    {
        started_ = true;
        return;
    }
    // Only a system that bridges can see is one of the user's systems.
    claimSystemSlot();

    network_.start();
    try
    {
        const auto address = asio::ip::make_address(ipAddress_.toString().toStdString());
        auto server = std::make_unique<qvr::Server>(network_.context(), asio::ip::tcp::endpoint(address, 0),
                                                    &commandFactory_, &commandQueue_, kHandledCommands);
        port_ = server->getPort();
        // A bridge answers a latency probe; a connection that does not is no longer there.
        server->setTakeoverProbe(
            []
            {
                SystemLatencyCheck probe;
                probe.timeMs_ = qvr::wallClockMilliseconds();
                return qvr::WireMessage::from(probe);
            },
            std::chrono::milliseconds(takeoverAnswerTimeMs_.load()));
        server->setUnannouncedLimit(unannouncedLimit_);
        std::lock_guard<std::mutex> lock(sendLock_);
        server_ = std::move(server);
    }
    catch (const std::exception& e)
    {
        TRACE(kBasic, "MeterDataServer::start - failed to start server! %s", e.what());
        stopNetworkThread();
        return;
    }

    advertise();
    startTimerHz(timerHz_);
    if (sUpdateMeterDataInThread.value)
        startThread();
    started_ = true;
}

void MeterDataServer::stop()
{
    TRACE(kBasic, "MeterDataServer::stop");
    const bool wasStarted = started_;
    started_ = false;
    if (!wasStarted)
        return;

    if (advertiser_ != nullptr)
        advertiser_->unregisterService();
    stopTimer();

    if (isThreadRunning())
    {
        signalThreadShouldExit();
        notify();
        if (!waitForThreadToExit(kThreadStopTimeoutMs))
            TRACE(kBasic, "MeterDataServer::stop - failed to stop thread");
    }

    if (server_ != nullptr)
    {
        server_->stop();
        std::unique_ptr<qvr::Server> gone;
        {
            std::lock_guard<std::mutex> lock(sendLock_);
            gone = std::move(server_);
        }
        gone.reset();
    }
    stopNetworkThread();

    // Every connection is closed, so no bridge is registered any more.
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        connections_.clear();
    }
    applyBridgeMeterTypes();
    // A process without instances is no plug-in system: its slot is free for another.
    if (slot_ != nullptr)
        slot_->release();
}

void MeterDataServer::stopNetworkThread()
{
    // What is still pending is dropped, not waited for: the server's stop has closed every
    // socket, and a peer's late completions have nothing left to do.
    network_.context().stop();
    network_.stop();
}

std::map<std::string, std::string> MeterDataServer::makeTxtRecord() const
{
    return {{QVRConstants::sDeviceNameKey, deviceName_},
            {QVRConstants::sDeviceIDKey, deviceID_.toString()},
            {QVRConstants::sAvailability, "true"},
            {QVRConstants::sDeviceType, QVRConstants::sDeviceType_SprigMeter}};
}

uint32_t MeterDataServer::advertisedInterfaceIndex() const
{
    if (ipAddress_ == juce::IPAddress::any())
        return 0;
    // The DNS-SD layer maps local-only to the loopback interface where the daemon needs it.
    if (ipAddress_ == juce::IPAddress::local())
        return kInterfaceIndexLocalOnly;
    const auto adaptor = findNetworkAdaptorName(listNetworkInterfaces(), ipAddress_);
    return adaptor.empty() ? 0 : if_nametoindex(adaptor.c_str());
}

void MeterDataServer::advertise()
{
    if (advertiser_ == nullptr)
        return;
    const auto result = advertiser_->registerService(kServiceType, kServiceName, "",
                                                     advertisedInterfaceIndex(), port_, makeTxtRecord());
    if (!result.isSuccess())
        TRACE(kBasic, "MeterDataServer::start - ERROR - %s",
              result.text.empty() ? "no error" : result.text.c_str());
}

void MeterDataServer::setIPAddress(const juce::IPAddress& address)
{
    TRACE(kBasic, "MeterDataServer::setIPAddress - %s", address.toString().toRawUTF8());
    ipAddress_ = address;
}

void MeterDataServer::moveToAddress(const juce::IPAddress& address)
{
    // Stopped first: the address is read by start only, and a running server keeps the old
    // one until it has closed every connection. A server whose start failed starts here too.
    stop();
    setIPAddress(address);
    if (numPlugins_ > 0)
        start();
}

void MeterDataServer::renameSystem(const juce::String& name)
{
    TESSEL_ASSERT_MESSAGE_THREAD();
    const int slot = systemSlot();
    const auto usable = system_name::usable(name, slot);
    if (slot >= 2)
    {
        slot_->writeName(usable);
    }
    else
    {
        deviceSettings_->storeValue(DeviceSettings::sDeviceNameKey, usable);
        deviceSettings_->sendChangeMessage();
    }
    setDeviceName(usable.toStdString());
}

void MeterDataServer::setDeviceName(const std::string& name)
{
    deviceName_ = system_name::usable(juce::String::fromUTF8(name.c_str()), systemSlot()).toStdString();
    if (advertiser_ != nullptr && advertiser_->isRegistered())
    {
        const auto result = advertiser_->updateTxtRecord(makeTxtRecord());
        if (!result.isSuccess())
            TRACE(kBasic, "MeterDataServer::updateBonjourInfo - ERROR - %s",
                  result.text.empty() ? "no error" : result.text.c_str());
    }
    sendUpdateDeviceInfo();
}

//==============================================================================
// Timer and meter-data thread

void MeterDataServer::timerCallback()
{
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - lastLatencyCheckTime_ > 1000000000LL)
    {
        lastLatencyCheckTime_ = now;
        if (sSendSystemLatencyCheck.value)
            sendSystemLatencyCheck();
    }

    sendTransportState();
    removeDisconnectedBridges();

    // The daemon's later answers to the registration: Avahi renames after a conflict found
    // while probing only while they are read.
    if (advertiser_ != nullptr && advertiser_->isRegistered())
        advertiser_->processReplies();

    handleReceivedCommands();

    if (!sUpdateMeterDataInThread.value)
    {
        if (sSendMeterData1Dot2.value)
            sendMeterData_1dot2();
        else
            sendMeterData();
    }

    followTimerRate();

    if (helperClient_ != nullptr && helperClient_->tracksChanged_.exchange(false))
    {
        if (updateTrackOrder())
            sendUpdatePlugins();
        for (const auto& id : pluginIDs())
            syncPluginColorToPTTrackColor(id);
    }
}

void MeterDataServer::handleReceivedCommands()
{
    const auto until = std::chrono::steady_clock::now() + kCommandTimePerTick;
    qvr::ReceivedCommand command;
    while (commandQueue_.try_pop(command))
    {
        if (!oneCommandPerTick_ && command->queueShare_.senderGone())
        {
            // Nobody is there to answer, and a joining bridge must not wait for it.
            if (commandsOfClosedConnections_++ % 1000 == 0)
                TRACE(
                    kBasic, "MeterDataServer::timerCallback - command %d of a closed connection dropped (%d)",
                    static_cast<int>(command->commandType_), static_cast<int>(commandsOfClosedConnections_));
            continue;
        }
        handleCommand(command.get());
        if (oneCommandPerTick_ || std::chrono::steady_clock::now() >= until)
            break;
    }
}

void MeterDataServer::setUnannouncedConnectionLimit(size_t limit)
{
    unannouncedLimit_ = limit;
    std::lock_guard<std::mutex> lock(sendLock_);
    if (server_ != nullptr)
        server_->setUnannouncedLimit(limit);
}

// Without a bridge there is nothing to answer or send: the timer only has to notice the
// first command of a new bridge and a new track list, which a few ticks a second do at next
// to no cost. With a bridge (or a command waiting) it runs at the full rate.
void MeterDataServer::followTimerRate()
{
    const bool busy = (server_ != nullptr && server_->hasClients()) || !commandQueue_.empty() ||
                      !connections_.entries().empty() || !sUpdateMeterDataInThread.value;
    const bool wanted = server_ != nullptr && server_->hasClients();
    if (wanted && !framesWanted())
        notify(); // the thread may be waiting for good with frames queued
    setFramesWanted(wanted);
    const int hz = busy ? timerHz_ : kIdleTimerHz;
    if (getTimerInterval() != 1000 / hz)
        startTimerHz(hz);
}

bool MeterDataServer::dropFrames()
{
    bool dropped = false;
    const int64_t now = qvr::steadyNanoseconds();
    std::lock_guard<std::mutex> lock(pluginsLock_);
    for (auto* info : plugins_)
    {
        if (info->queue == nullptr)
            continue;
        bool delivered = false;
        if (info->heldFrame != nullptr)
        {
            info->queue->returnToUnused(info->heldFrame);
            info->heldFrame = nullptr;
            delivered = true;
        }
        while (auto* frame = info->queue->takePending())
        {
            info->queue->returnToUnused(frame);
            delivered = true;
        }
        if (delivered)
        {
            // It is processing: a bridge that connects now must not see it as stalled.
            info->lastFrameAt = now;
            info->flooredAt = 0;
            dropped = true;
        }
    }
    return dropped;
}

int MeterDataServer::nextCycleWaitMs(int sleepMs)
{
    std::lock_guard<std::mutex> lock(pluginsLock_);
    for (const auto* info : plugins_)
        if (info->heldFrame != nullptr || (info->queue != nullptr && info->queue->pendingSize() > 0))
            return sleepMs;
    // Without frames the thread waits for the next one, or until a stalled instance's floor
    // levels are due.
    const int64_t dueNs = MeterCycle::nsUntilFloorsDue(plugins_, qvr::steadyNanoseconds());
    if (dueNs < 0)
        return -1;
    return static_cast<int>(std::max<int64_t>(1, (dueNs + 999999) / 1000000));
}

void MeterDataServer::run()
{
    TRACE(kPriority_Medium | kCategory_MessageProcessing, "MeterDataServer::run");
    if (!sUpdateMeterDataInThread.value)
    {
        TRACE(kPriority_Medium | kCategory_MessageProcessing,
              "MeterDataServer::run - ERROR sUpdateMeterDataInThread == false");
        return;
    }
    bool wasWanted = false;
    while (!threadShouldExit())
    {
        const bool wanted = framesWanted();
        if (wanted && !wasWanted)
        {
            // What queued while nobody took frames is the oldest a full queue kept (the
            // newer blocks found it full), up to kUnwantedFramesDropMs old: a bridge that
            // connects starts with the next fresh frame, not with a stale catch-up.
            dropFrames();
        }
        wasWanted = wanted;
        if (!wanted)
        {
            // Nobody to send to: frames are dropped a few times a second while blocks come,
            // and the thread sleeps for good once they stop (the first frame into an empty
            // queue wakes it). A bridge that connects later gets no frame older than that.
            if (dropFrames())
                sleep(kUnwantedFramesDropMs);
            else
                wait(-1);
            continue;
        }
        if (sSendMeterData1Dot2.value)
            sendMeterData_1dot2();
        else
            sendMeterData();
        // With no frame waiting the thread sleeps until an audio thread queues one (its
        // notify is kept if it comes before the wait) or a stalled instance's floor levels
        // are due, instead of waking 100 times a second.
        const int sleepMs = sUpdateMeterThreadSleepTime.value;
        if (sleepMs != 0)
            wait(nextCycleWaitMs(sleepMs));
        else
            std::this_thread::yield();
    }
}
