#pragma once

// A plug-in system for bridge tests: a meter-data server peer on loopback that the test
// scripts. It accepts any number of bridges, answers a bridge's UpdateDeviceInfo the way a
// plug-in system does (its own device info, the instance list, each instance's colours),
// honours each bridge's SendMeterData switch, sends meter data at a rate on a thread of its
// own, and on demand the instance list, colours, track and transport state, or hostile input:
// raw bytes, a message cut short, a header that lies. It keeps every command the bridges
// send. With advertise() it is found by DNS-SD like a real one (test network only).
//
// Every socket operation runs on the fake's network thread; the script calls post there.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommands.h"
#include "foundation/UUID.h"
#include "foundation/UpdateMeterData.h"

namespace dnssd
{
class BonjourAdvertiser;
}

namespace testing_support
{
class FakePluginSystem
{
public:
    struct Instance
    {
        PluginID id = PluginID::createRandom();
        std::string name;
        uint8_t numChannels = 2;
        uint8_t channelFormat = 2; // stereo
        std::vector<UpdatePluginColor::ColorPoint> colours{{0.0f, 0xFF3366CCu}};
    };

    struct Options
    {
        DeviceID id = DeviceID::createRandom();
        std::string name = "Fake System";
        // Answer a bridge's UpdateDeviceInfo with device info, instance list and colours.
        bool answerHandshake = true;
        // Meter data only to bridges that switched it on (as the plug-in system does).
        bool meterDataOnRequestOnly = true;
        // Answer every latency probe, to every bridge, as the plug-in system does (off: an
        // older or simpler peer that answers none).
        bool answerLatencyChecks = false;
        uint16_t port = 0;                 // 0: any
        std::string address = "127.0.0.1"; // any loopback address (127.0.0.0/8) serves
    };

    using MeterFiller = std::function<void(UpdateMeterData& message, uint64_t cycle)>;

    FakePluginSystem();
    explicit FakePluginSystem(Options options);
    ~FakePluginSystem();
    FakePluginSystem(const FakePluginSystem&) = delete;
    FakePluginSystem& operator=(const FakePluginSystem&) = delete;

    uint16_t port() const { return port_; }
    const std::string& address() const { return options_.address; }
    const DeviceID& id() const { return options_.id; }
    // Whether a bridge's UpdateDeviceInfo is answered from now on.
    void setAnswerHandshake(bool answer) { answerHandshake_ = answer; }
    // Connections accepted so far, closed ones included.
    size_t acceptedCount() const { return acceptedCount_.load(); }

    // Advertises "_TesselMeter._tcp" with the TXT keys of a plug-in system (interface index
    // 0xFFFFFFFF: this machine only). False when the daemon refused or is not there.
    bool advertise(uint32_t interfaceIndex = 0xFFFFFFFFu, const std::string& name = "Fake System");
    void withdraw();
    // The system renamed as the plug-in renames it: the advertisement's TXT record changes in
    // place ("DeviceName"), the service keeps its name. False when it is not advertised or the
    // daemon refused.
    bool renameSystem(const std::string& deviceName);

    // Bridges connected now; waits until at least count are.
    size_t bridgeCount() const;
    bool waitForBridges(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Bridges that switched their meter stream on.
    size_t meterBridgeCount() const;
    // Ends every bridge connection (an orderly close, or RST with reset).
    void dropBridges(bool reset = false);
    // The connections standing now carry nothing to their bridges from now on (no meter
    // data, no answer), as if the network between dropped every packet with its links up;
    // later connections are served as usual.
    void freezeBridges();

    // The instance list: kept for later handshakes and sent to every bridge now.
    void setInstances(std::vector<Instance> instances);
    std::vector<Instance> instances() const;
    void setColours(const PluginID& id, std::vector<UpdatePluginColor::ColorPoint> colours);
    void sendTrackState(const std::vector<UpdatePluginTrackInfo::TrackEntry>& tracks);
    void sendTransportState(uint32_t state);
    // Any command, written to every bridge.
    void send(const Command& command);

    // Meter data: one UpdateMeterData per period to every bridge that wants it. The filler
    // sets the values of a message the fake prepared (instances, channels, meter types and
    // a constant level); it runs on the sender thread.
    void startMeterData(std::chrono::microseconds period, uint64_t meterTypes = 0x2, MeterFiller filler = {});
    void stopMeterData();
    uint64_t meterMessagesSent() const { return meterMessagesSent_.load(); }
    // Messages a bridge did not take fast enough (its pending writes were full).
    uint64_t meterMessagesDropped() const { return meterMessagesDropped_.load(); }
    // The level every filled channel gets when no filler is given.
    void setMeterLevel(float dB) { meterLevel_ = dB; }

    // Hostile input, to every bridge.
    void sendRaw(std::vector<char> bytes);
    // The command's message cut to its first keepBytes bytes (header included).
    void sendTruncated(const Command& command, size_t keepBytes);
    // A header with any id, version and announced body size, followed by the given body.
    void sendBogusHeader(unsigned short id, uint16_t announcedBodySize, const std::vector<char>& body,
                         uint16_t version = 0);

    // Waits until every write queued so far has gone into the sockets.
    bool flush(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // What the bridges sent, oldest first.
    template <typename T> std::vector<std::shared_ptr<T>> received() const
    {
        std::lock_guard<std::mutex> lock(receivedMutex_);
        std::vector<std::shared_ptr<T>> out;
        for (const auto& command : received_)
            if (auto typed = std::dynamic_pointer_cast<T>(command))
                out.push_back(typed);
        return out;
    }
    template <typename T>
    bool waitForReceived(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (received<T>().size() < count)
        {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The framed bytes of a command as a plug-in system writes them.
    static std::vector<char> wireBytes(const Command& command);

private:
    struct Connection;

    void startAccept();
    void startReadHeader(const std::shared_ptr<Connection>& connection);
    void onCommand(const std::shared_ptr<Connection>& connection, std::shared_ptr<Command> command);
    void answerHandshake(const std::shared_ptr<Connection>& connection);
    // Network thread only.
    void write(const std::shared_ptr<Connection>& connection, std::shared_ptr<const std::vector<char>> bytes,
               bool meterData);
    void startWrite(const std::shared_ptr<Connection>& connection);
    void removeConnection(const std::shared_ptr<Connection>& connection);
    // Any thread: queues the bytes for every bridge (that wants meter data, for meter data).
    void broadcast(std::vector<char> bytes, bool meterData = false);
    std::vector<std::vector<char>> handshakeMessages() const;
    void meterLoop(std::chrono::microseconds period, uint64_t meterTypes, MeterFiller filler);

    Options options_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::thread network_;
    QVRCommandFactory factory_;

    // Network thread only.
    std::vector<std::shared_ptr<Connection>> connections_;
    std::atomic<size_t> bridgeCount_{0};
    std::atomic<size_t> acceptedCount_{0};
    std::atomic<bool> answerHandshake_{true};
    std::atomic<size_t> meterBridgeCount_{0};
    std::atomic<size_t> pendingWrites_{0};

    mutable std::mutex stateMutex_;
    std::vector<Instance> instances_;

    mutable std::mutex receivedMutex_;
    std::vector<std::shared_ptr<Command>> received_;

    std::thread meterThread_;
    std::mutex meterMutex_;
    std::condition_variable meterWake_;
    bool meterStop_ = false;
    std::atomic<uint64_t> meterMessagesSent_{0};
    std::atomic<uint64_t> meterMessagesDropped_{0};
    std::atomic<float> meterLevel_{-20.0f};

    std::unique_ptr<dnssd::BonjourAdvertiser> advertiser_;
};
} // namespace testing_support
