#include "testing/FakePluginSystem.h"

#include <algorithm>
#include <cstring>

#include "foundation/DeviceData.h"
#include "helper/BonjourAdvertiser.h"
#include "testing/RawTcpPeer.h"

namespace testing_support
{
namespace
{
using tcp = asio::ip::tcp;
// Meter messages waiting for one bridge before newer ones are dropped for it.
constexpr size_t kMaxPendingMeterMessages = 64;
} // namespace

struct FakePluginSystem::Connection
{
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    char header[PROTOCOL_HEADER_SIZE] = {};
    std::vector<char> message;
    std::deque<std::pair<std::shared_ptr<const std::vector<char>>, bool>> writes;
    bool writing = false;
    bool open = true;
    bool meterData = false;
    bool frozen = false;
    size_t pendingMeter = 0;
};

FakePluginSystem::FakePluginSystem() : FakePluginSystem(Options()) {}

FakePluginSystem::FakePluginSystem(Options options)
    : options_(std::move(options)), guard_(asio::make_work_guard(io_)),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4(options_.address), options_.port)),
      answerHandshake_(options_.answerHandshake)
{
    port_ = acceptor_.local_endpoint().port();
    startAccept();
    network_ = std::thread([this] { io_.run(); });
}

FakePluginSystem::~FakePluginSystem()
{
    stopMeterData();
    withdraw();
    asio::post(io_,
               [this]
               {
                   asio::error_code ignored;
                   acceptor_.close(ignored);
                   for (auto& connection : connections_)
                       connection->socket.close(ignored);
               });
    guard_.reset();
    io_.stop();
    network_.join();
    connections_.clear();
}

namespace
{
std::map<std::string, std::string> systemTxt(const std::string& deviceName, const DeviceID& id)
{
    return {{QVRConstants::sDeviceNameKey, deviceName},
            {QVRConstants::sDeviceIDKey, id.toString()},
            {QVRConstants::sAvailability, "true"},
            {QVRConstants::sDeviceType, QVRConstants::sDeviceType_SprigMeter}};
}
} // namespace

bool FakePluginSystem::advertise(uint32_t interfaceIndex, const std::string& name)
{
    withdraw();
    advertiser_ = std::make_unique<dnssd::BonjourAdvertiser>();
    return advertiser_
        ->registerService(QVRConstants::sPluginServiceType, name.c_str(), "", interfaceIndex, port_,
                          systemTxt(options_.name, options_.id))
        .isSuccess();
}

bool FakePluginSystem::renameSystem(const std::string& deviceName)
{
    if (advertiser_ == nullptr)
        return false;
    options_.name = deviceName;
    return advertiser_->updateTxtRecord(systemTxt(options_.name, options_.id)).isSuccess();
}

void FakePluginSystem::withdraw()
{
    if (advertiser_)
        advertiser_->unregisterService();
    advertiser_.reset();
}

void FakePluginSystem::startAccept()
{
    auto connection = std::make_shared<Connection>(io_);
    acceptor_.async_accept(connection->socket,
                           [this, connection](const asio::error_code& ec)
                           {
                               if (ec)
                                   return;
                               asio::error_code ignored;
                               connection->socket.set_option(tcp::no_delay(true), ignored);
                               connections_.push_back(connection);
                               bridgeCount_ = connections_.size();
                               ++acceptedCount_;
                               startReadHeader(connection);
                               startAccept();
                           });
}

void FakePluginSystem::startReadHeader(const std::shared_ptr<Connection>& connection)
{
    asio::async_read(
        connection->socket, asio::buffer(connection->header), asio::transfer_all(),
        [this, connection](const asio::error_code& ec, size_t)
        {
            if (ec)
            {
                removeConnection(connection);
                return;
            }
            const auto* bytes = reinterpret_cast<const unsigned char*>(connection->header);
            const size_t bodySize = static_cast<size_t>(bytes[10] | (bytes[11] << 8));
            if (bodySize > PROTOCOL_MAX_BODY_SIZE)
            {
                removeConnection(connection);
                return;
            }
            connection->message.assign(connection->header, connection->header + PROTOCOL_HEADER_SIZE);
            connection->message.resize(PROTOCOL_HEADER_SIZE + bodySize);
            asio::async_read(
                connection->socket, asio::buffer(connection->message.data() + PROTOCOL_HEADER_SIZE, bodySize),
                asio::transfer_all(),
                [this, connection](const asio::error_code& bodyError, size_t)
                {
                    if (bodyError)
                    {
                        removeConnection(connection);
                        return;
                    }
                    const auto* head = reinterpret_cast<const unsigned char*>(connection->header);
                    const auto id = static_cast<unsigned short>(head[0] | (head[1] << 8));
                    if (auto command = factory_.createSharedCommand(id))
                    {
                        command->read(connection->message.data(),
                                      static_cast<unsigned>(connection->message.size()));
                        onCommand(connection, std::move(command));
                    }
                    startReadHeader(connection);
                });
        });
}

void FakePluginSystem::onCommand(const std::shared_ptr<Connection>& connection,
                                 std::shared_ptr<Command> command)
{
    if (command->commandType_ == SendMeterData::kCommandType)
        if (auto* send = dynamic_cast<SendMeterData*>(command.get()))
        {
            connection->meterData = send->sendMeterData_ != 0;
            meterBridgeCount_ = static_cast<size_t>(std::count_if(
                connections_.begin(), connections_.end(), [](const auto& c) { return c->meterData; }));
        }
    if (command->commandType_ == UpdateDeviceInfo::kCommandType && answerHandshake_)
        answerHandshake(connection);
    if (command->commandType_ == SystemLatencyCheck::kCommandType && options_.answerLatencyChecks)
        if (auto* probe = dynamic_cast<SystemLatencyCheck*>(command.get()))
        {
            auto answer =
                std::make_shared<const std::vector<char>>(wireBytes(SystemLatencyCheckResponse(*probe)));
            for (auto& bridge : connections_)
                write(bridge, answer, false);
        }
    std::lock_guard<std::mutex> lock(receivedMutex_);
    received_.push_back(std::move(command));
}

std::vector<std::vector<char>> FakePluginSystem::handshakeMessages() const
{
    std::vector<std::vector<char>> out;
    UpdateDeviceInfo info;
    info.deviceID_ = options_.id;
    info.name_ = options_.name.c_str();
    info.deviceType_ = DeviceData::kDeviceType_SprigMeter; // the edition it advertises
    out.push_back(wireBytes(info));

    const auto list = instances();
    auto plugins = std::make_unique<UpdatePlugins>();
    plugins->deviceID_ = options_.id;
    plugins->numPlugins_ = static_cast<uint32_t>(std::min<size_t>(list.size(), UpdatePlugins::kMaxPlugins));
    for (uint32_t i = 0; i < plugins->numPlugins_; ++i)
    {
        plugins->plugins_[i].pluginID_ = list[i].id;
        plugins->plugins_[i].name_ = list[i].name.c_str();
        plugins->plugins_[i].numChannels_ = list[i].numChannels;
        plugins->plugins_[i].channelFormat_ = list[i].channelFormat;
    }
    out.push_back(wireBytes(*plugins));
    for (const auto& instance : list)
    {
        auto colour = std::make_unique<UpdatePluginColor>();
        colour->pluginID_ = instance.id;
        colour->numColors_ =
            static_cast<uint32_t>(std::min<size_t>(instance.colours.size(), UpdatePluginColor::kMaxColors));
        std::copy_n(instance.colours.begin(), colour->numColors_, colour->colors_);
        out.push_back(wireBytes(*colour));
    }
    return out;
}

void FakePluginSystem::answerHandshake(const std::shared_ptr<Connection>& connection)
{
    for (auto& message : handshakeMessages())
        write(connection, std::make_shared<const std::vector<char>>(std::move(message)), false);
}

void FakePluginSystem::write(const std::shared_ptr<Connection>& connection,
                             std::shared_ptr<const std::vector<char>> bytes, bool meterData)
{
    if (!connection->open || connection->frozen)
        return;
    if (meterData)
    {
        if (connection->pendingMeter >= kMaxPendingMeterMessages)
        {
            ++meterMessagesDropped_;
            return;
        }
        ++connection->pendingMeter;
    }
    ++pendingWrites_;
    connection->writes.emplace_back(std::move(bytes), meterData);
    if (!connection->writing)
        startWrite(connection);
}

void FakePluginSystem::startWrite(const std::shared_ptr<Connection>& connection)
{
    if (connection->writes.empty() || !connection->open)
        return;
    connection->writing = true;
    const auto& front = connection->writes.front().first;
    asio::async_write(connection->socket, asio::buffer(*front), asio::transfer_all(),
                      [this, connection](const asio::error_code& ec, size_t)
                      {
                          connection->writing = false;
                          if (connection->writes.front().second)
                              --connection->pendingMeter;
                          connection->writes.pop_front();
                          --pendingWrites_;
                          if (ec)
                          {
                              removeConnection(connection);
                              return;
                          }
                          startWrite(connection);
                      });
}

void FakePluginSystem::removeConnection(const std::shared_ptr<Connection>& connection)
{
    if (!connection->open)
        return;
    connection->open = false;
    pendingWrites_ -= connection->writes.size() - (connection->writing ? 1 : 0);
    if (!connection->writing)
        connection->writes.clear();
    else
        connection->writes.erase(connection->writes.begin() + 1, connection->writes.end());
    asio::error_code ignored;
    connection->socket.close(ignored);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
    bridgeCount_ = connections_.size();
    meterBridgeCount_ = static_cast<size_t>(
        std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return c->meterData; }));
}

void FakePluginSystem::broadcast(std::vector<char> bytes, bool meterData)
{
    auto shared = std::make_shared<const std::vector<char>>(std::move(bytes));
    asio::post(io_,
               [this, shared, meterData]
               {
                   for (auto& connection : connections_)
                       if (!meterData || connection->meterData || !options_.meterDataOnRequestOnly)
                           write(connection, shared, meterData);
               });
}

size_t FakePluginSystem::bridgeCount() const
{
    return bridgeCount_.load();
}

size_t FakePluginSystem::meterBridgeCount() const
{
    return meterBridgeCount_.load();
}

bool FakePluginSystem::waitForBridges(size_t count, std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (bridgeCount() < count)
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void FakePluginSystem::freezeBridges()
{
    std::atomic<bool> done{false};
    asio::post(io_,
               [this, &done]
               {
                   for (auto& connection : connections_)
                       connection->frozen = true;
                   done = true;
               });
    while (!done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakePluginSystem::dropBridges(bool reset)
{
    std::atomic<bool> done{false};
    asio::post(io_,
               [this, reset, &done]
               {
                   auto all = connections_;
                   for (auto& connection : all)
                   {
                       asio::error_code ignored;
                       if (reset)
                           connection->socket.set_option(asio::socket_base::linger(true, 0), ignored);
                       else
                           connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
                       removeConnection(connection);
                   }
                   done = true;
               });
    while (!done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakePluginSystem::setInstances(std::vector<Instance> instances)
{
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        instances_ = std::move(instances);
    }
    // The list and colours without the device info: what a plug-in system sends on a change.
    auto messages = handshakeMessages();
    for (size_t i = 1; i < messages.size(); ++i)
        broadcast(std::move(messages[i]));
}

std::vector<FakePluginSystem::Instance> FakePluginSystem::instances() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return instances_;
}

void FakePluginSystem::setColours(const PluginID& id, std::vector<UpdatePluginColor::ColorPoint> colours)
{
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        for (auto& instance : instances_)
            if (instance.id == id)
                instance.colours = colours;
    }
    auto colour = std::make_unique<UpdatePluginColor>();
    colour->pluginID_ = id;
    colour->numColors_ =
        static_cast<uint32_t>(std::min<size_t>(colours.size(), UpdatePluginColor::kMaxColors));
    std::copy_n(colours.begin(), colour->numColors_, colour->colors_);
    send(*colour);
}

void FakePluginSystem::sendTrackState(const std::vector<UpdatePluginTrackInfo::TrackEntry>& tracks)
{
    auto info = std::make_unique<UpdatePluginTrackInfo>();
    info->deviceID_ = options_.id;
    info->numberOfTracks_ =
        static_cast<uint32_t>(std::min<size_t>(tracks.size(), UpdatePluginTrackInfo::maxNumberOfTracks_));
    std::copy_n(tracks.begin(), info->numberOfTracks_, info->tracks_);
    send(*info);
}

void FakePluginSystem::sendTransportState(uint32_t state)
{
    UpdateTransportState transport;
    transport.deviceID_ = options_.id;
    transport.transportState_ = state;
    send(transport);
}

void FakePluginSystem::send(const Command& command)
{
    broadcast(wireBytes(command));
}

std::vector<char> FakePluginSystem::wireBytes(const Command& command)
{
    std::vector<char> bytes(PROTOCOL_MAX_COMMAND_SIZE, 0);
    command.write(bytes.data(), static_cast<unsigned>(bytes.size()));
    bytes.resize(command.messageSize());
    return bytes;
}

void FakePluginSystem::sendRaw(std::vector<char> bytes)
{
    broadcast(std::move(bytes));
}

void FakePluginSystem::sendTruncated(const Command& command, size_t keepBytes)
{
    auto bytes = wireBytes(command);
    bytes.resize(std::min(bytes.size(), keepBytes));
    broadcast(std::move(bytes));
}

void FakePluginSystem::sendBogusHeader(unsigned short id, uint16_t announcedBodySize,
                                       const std::vector<char>& body, uint16_t version)
{
    broadcast(framedMessage(id, announcedBodySize, body, version));
}

bool FakePluginSystem::flush(std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        // A round trip through the network thread first: broadcasts posted before now are queued.
        std::atomic<bool> queued{false};
        asio::post(io_, [&queued] { queued = true; });
        while (!queued)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (pendingWrites_.load() == 0)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FakePluginSystem::startMeterData(std::chrono::microseconds period, uint64_t meterTypes,
                                      MeterFiller filler)
{
    stopMeterData();
    meterStop_ = false;
    meterThread_ = std::thread([this, period, meterTypes, filler] { meterLoop(period, meterTypes, filler); });
}

void FakePluginSystem::stopMeterData()
{
    {
        std::lock_guard<std::mutex> lock(meterMutex_);
        meterStop_ = true;
    }
    meterWake_.notify_all();
    if (meterThread_.joinable())
        meterThread_.join();
}

void FakePluginSystem::meterLoop(std::chrono::microseconds period, uint64_t meterTypes, MeterFiller filler)
{
    auto message = std::make_unique<UpdateMeterData>();
    auto next = std::chrono::steady_clock::now();
    for (uint64_t cycle = 0;; ++cycle)
    {
        const auto list = instances();
        message->deviceID_ = options_.id;
        message->meterTypes_ = meterTypes;
        message->blockDuration_ = static_cast<uint32_t>(period.count());
        message->numSamples_ = cycle * 512;
        message->numPlugins_ =
            static_cast<uint32_t>(std::min<size_t>(list.size(), UpdateMeterData::kMaxPlugins));
        const float level = meterLevel_.load();
        for (uint32_t i = 0; i < message->numPlugins_; ++i)
        {
            message->setPluginID(i, list[i].id);
            message->numChannels_[i] = std::min<uint32_t>(list[i].numChannels, UpdateMeterData::kMaxChannels);
            for (const auto& group : UpdateMeterData::kGroups)
                if ((meterTypes & group.mask) != 0)
                    for (uint32_t c = 0; c < message->numChannels_[i]; ++c)
                    {
                        message->valueTables_[group.firstTable][i][c] = level;
                        if (group.secondTable >= 0)
                            message->valueTables_[group.secondTable][i][c] = level;
                    }
        }
        if (filler)
            filler(*message, cycle);
        broadcast(wireBytes(*message), true);
        ++meterMessagesSent_;

        next += period;
        std::unique_lock<std::mutex> lock(meterMutex_);
        if (meterWake_.wait_until(lock, next, [this] { return meterStop_; }))
            return;
    }
}
} // namespace testing_support
