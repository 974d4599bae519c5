/*
 * Plays the helper's side of the protocol with a real TCP server and a DNS-SD advertisement. One
 * thread runs the asio context from construction to destruction; a second, started by start() and
 * joined by stop(), polls the command queue handed to the server. A registration makes that second
 * thread record the client and send the device, the document and the track list. The session and
 * the last client are shared with the calling thread under mutex_, the counters are atomics.
 */
#include "plugin/tests/FakeHelper.h"

#include <chrono>
#include <map>

#include "foundation/DeviceData.h"
#include "helper/QVKCommands.h"

namespace helper_test
{
using namespace TesselMeterHelper;

// The id follows from the name, so "Kick" gets "id-Kick": a renamed track has a new id, and two
// tracks of one name share theirs.
PTTrackInfo track(const std::string& name, const std::string& colour, int32_t index)
{
    PTTrackInfo info;
    info.id = "id-" + name;
    info.index = index;
    info.name = name;
    info.colour = colour;
    return info;
}

FakeHelper::FakeHelper(const DeviceID& deviceID, FakeSession session)
    : deviceID_(deviceID), session_(std::move(session))
{
    // Without this guard run() would return at once, as the context has no work before start().
    work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor());
    ioThread_ = std::thread([this] { io_.run(); });
}

FakeHelper::~FakeHelper()
{
    stop();
    work_.reset();
    io_.stop();
    if (ioThread_.joinable())
        ioThread_.join();
    qvr::ReceivedCommand command;
    while (queue_.try_pop(command))
    {
    }
}

bool FakeHelper::start()
{
    try
    {
        // Port 0 lets the system pick a free port, so several fakes can run side by side;
        // getPort() then gives the one to advertise.
        server_ = std::make_unique<qvr::Server>(
            io_, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), &factory_, &queue_);
    }
    catch (...)
    {
        return false;
    }
    const uint16_t port = server_->getPort();
    // Set before the thread starts, or its loop could end at the first check.
    handling_ = true;
    handler_ = std::thread([this] { handleLoop(); });

    advertiser_ = std::make_unique<dnssd::BonjourAdvertiser>();
    const std::map<std::string, std::string> txt = {
        {QVRConstants::sDeviceNameKey, "Helper"},
        {QVRConstants::sDeviceIDKey, deviceID_.toString()},
        {QVRConstants::sAvailability, "true"},
        {QVRConstants::sDeviceType, QVRConstants::sDeviceType_TesselMeter}};
    const auto result = advertiser_->registerService("_TesselMeterHelper._tcp", "TesselMeterHelper", "",
                                                     0xFFFFFFFFu, port, txt);
    // On false the server and the handler thread still run until stop().
    return result.isSuccess();
}

// The handler is joined before the server goes, because sendSession() uses server_ unchecked on
// that thread. A second call finds nothing left to do.
void FakeHelper::stop()
{
    if (advertiser_)
    {
        advertiser_->unregisterService();
        advertiser_.reset();
    }
    if (handler_.joinable())
    {
        handling_ = false;
        handler_.join();
    }
    if (server_)
    {
        server_->stop();
        server_.reset();
    }
}

size_t FakeHelper::connectionCount()
{
    return server_ ? server_->getConnectedClients().size() : 0;
}

DeviceID FakeHelper::lastClientID()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastClientID_;
}

std::string FakeHelper::lastClientName()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastClientName_;
}

void FakeHelper::sendTracks(std::vector<PTTrackInfo> tracks)
{
    {
        // The lock ends with this block: sendTrackList() takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        session_.tracks = std::move(tracks);
    }
    sendTrackList();
}

void FakeHelper::sendLatencyProbe(uint32_t counter, uint64_t timeMs)
{
    auto probe = std::make_shared<SystemLatencyCheck>();
    probe->counter_ = counter;
    probe->timeMs_ = timeMs;
    if (server_)
        server_->send(probe);
}

void FakeHelper::sendSession()
{
    auto device = std::make_shared<UpdateServerDeviceInfo>();
    device->deviceID_ = deviceID_;
    device->name_ = "Helper";
    auto document = std::make_shared<UpdateDocumentInfo>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        document->sampleRateCode_ = session_.sampleRateCode;
        document->timeCodeRateCode_ = session_.timeCodeRateCode;
        document->hours_ = session_.hours;
        document->minutes_ = session_.minutes;
        document->seconds_ = session_.seconds;
        document->frames_ = session_.frames;
    }
    server_->send(device);
    server_->send(document);
    sendTrackList();
}

void FakeHelper::sendTrackList()
{
    auto list = std::make_shared<UpdateTrackInfo>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        list->setNumTracks(static_cast<uint32_t>(session_.tracks.size()));
        for (uint32_t i = 0; i < list->getNumTracks(); ++i)
            list->setTrack(i, session_.tracks[i]);
    }
    if (server_)
        server_->send(list);
}

void FakeHelper::handleLoop()
{
    while (handling_)
    {
        qvr::ReceivedCommand owned;
        // Polled, so an idle loop sees handling_ cleared after about 5 ms.
        if (!queue_.try_pop(owned))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        Command* command = owned.get();
        if (const auto* registration = dynamic_cast<const UpdateClientDeviceInfo*>(command))
        {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lastClientID_ = registration->deviceID_;
                lastClientName_ = registration->name_.str();
            }
            // Raised after the client's id and name are stored, so whoever sees the new count can
            // read them; the session may still be unsent.
            ++registrations_;
            sendSession();
        }
        else if (dynamic_cast<const SystemLatencyCheckResponse*>(command) != nullptr)
        {
            ++latencyAnswers_;
        }
    }
}
} // namespace helper_test
