#pragma once

// Peers for the client manager's tests: a discovery table the test fills, and a scripted
// plug-in system on loopback that accepts the bridge's connection, reads what the bridge
// sends and sends whatever the test gives it, well-formed or not.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/core/BridgeClientMgr.h"
#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommands.h"
#include "foundation/tests/ClientTestSupport.h"

namespace mgr_test
{
using namespace std::chrono_literals;

// The advertised systems, as the test says.
class FakeBrowser : public IQVRBonjourBrowser
{
public:
    struct Table
    {
        std::mutex mutex;
        std::map<DeviceID, BonjourDeviceData> devices;
        // The questions asked through the browser, and the daemon connection's count.
        std::atomic<int> askedAgain{0};
        std::atomic<int> askedForSystems{0};
        std::atomic<uint64_t> daemonGeneration{1};
    };

    explicit FakeBrowser(std::shared_ptr<Table> table) : table_(std::move(table)) {}
    bool browse(const std::string&, unsigned int interfaceIndex) override
    {
        browsedIndex = interfaceIndex;
        return true;
    }
    std::map<DeviceID, BonjourDeviceData> getAvailableDevices() override
    {
        std::lock_guard<std::mutex> lock(table_->mutex);
        return table_->devices;
    }

    void askAgain(const DeviceID&) override { ++table_->askedAgain; }
    bool askForSystems(unsigned int) override
    {
        ++table_->askedForSystems;
        return true;
    }
    uint64_t daemonGeneration() override { return table_->daemonGeneration.load(); }

    unsigned int browsedIndex = 0;

private:
    std::shared_ptr<Table> table_;
};

// One plug-in system: a listening socket on loopback, the accepted connection of the bridge.
class FakeSystem
{
public:
    FakeSystem(const DeviceID& id, std::string name) : id_(id), name_(std::move(name)) {}

    const DeviceID& id() const { return id_; }
    const std::string& name() const { return name_; }

    void advertiseIn(FakeBrowser::Table& table)
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        auto& data = table.devices[id_];
        data.name = name_;
        data.deviceType = 1;
        data.available = true;
        data.endpoints = {{"127.0.0.1", listener_.endpoint().port()}};
    }

    bool accept(std::chrono::milliseconds timeout = 5000ms)
    {
        socket_ = std::make_unique<asio::ip::tcp::socket>(listener_.accept(timeout));
        return socket_->is_open();
    }

    bool send(const Command& command)
    {
        std::vector<char> bytes(PROTOCOL_MAX_COMMAND_SIZE);
        if (!command.write(bytes.data(), static_cast<unsigned>(bytes.size())))
            return false;
        bytes.resize(command.messageSize());
        return tcp_test::sendAll(*socket_, bytes);
    }
    bool sendRaw(const std::vector<char>& bytes) { return tcp_test::sendAll(*socket_, bytes); }

    // The next message the bridge sent, decoded; null on time-out or a closed connection.
    std::unique_ptr<Command> next(std::chrono::milliseconds timeout = 5000ms)
    {
        std::vector<char> bytes(PROTOCOL_MAX_COMMAND_SIZE);
        if (tcp_test::readExactly(*socket_, bytes.data(), PROTOCOL_HEADER_SIZE, timeout) !=
            tcp_test::ReadResult::Complete)
            return nullptr;
        const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
        const unsigned short type = static_cast<unsigned short>(raw[0] | (raw[1] << 8));
        const size_t bodySize = static_cast<size_t>(raw[10] | (raw[11] << 8));
        if (bodySize > 0 && tcp_test::readExactly(*socket_, bytes.data() + PROTOCOL_HEADER_SIZE, bodySize,
                                                  timeout) != tcp_test::ReadResult::Complete)
            return nullptr;
        std::unique_ptr<Command> command(factory_.createCommand(type));
        if (command == nullptr)
            command = std::make_unique<Command>(type);
        command->read(bytes.data(), static_cast<unsigned>(PROTOCOL_HEADER_SIZE + bodySize));
        return command;
    }

    // Reads until a message of the type arrives (given to `seen` too); the types read on
    // the way, that one included, in order. Stops early on time-out.
    std::vector<unsigned short> readUntil(unsigned short type,
                                          const std::function<bool(const Command&)>& accept = {},
                                          std::chrono::milliseconds timeout = 5000ms)
    {
        std::vector<unsigned short> types;
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until)
        {
            auto command = next(timeout);
            if (command == nullptr)
                break;
            types.push_back(command->commandType_);
            if (command->commandType_ == type && (!accept || accept(*command)))
                break;
        }
        return types;
    }

    void close() { socket_.reset(); }

private:
    DeviceID id_;
    std::string name_;
    tcp_test::RawListener listener_;
    std::unique_ptr<asio::ip::tcp::socket> socket_;
    QVRCommandFactory factory_;
};

// Runs the manager's timer work on this (the message) thread until the condition holds.
inline bool pumpUntil(BridgeClientMgr& mgr, const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = 5000ms)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        mgr.tick();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(2ms);
    }
}

// Runs a blocking read of a test's peer on a thread of its own while this (the message) thread
// pumps the manager: the bridge's side of a handshake is sent from the message thread.
template <typename Read> auto whilePumping(BridgeClientMgr& mgr, Read&& read)
{
    auto result = std::async(std::launch::async, std::forward<Read>(read));
    while (result.wait_for(2ms) != std::future_status::ready)
        mgr.tick();
    return result.get();
}

inline std::unique_ptr<UpdatePlugins> pluginList(const DeviceID& id,
                                                 const std::vector<std::pair<PluginID, std::string>>& entries,
                                                 uint8_t format = 2)
{
    auto list = std::make_unique<UpdatePlugins>();
    list->deviceID_ = id;
    list->numPlugins_ = static_cast<uint32_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        list->plugins_[i].pluginID_ = entries[i].first;
        list->plugins_[i].name_ = entries[i].second;
        list->plugins_[i].channelFormat_ = format;
        list->plugins_[i].numChannels_ = format == 1 ? 1 : 2;
    }
    return list;
}

inline std::unique_ptr<UpdateMeterData> meterFrame(const DeviceID& id, const std::vector<PluginID>& plugins,
                                                   float level, unsigned channels = 2)
{
    auto data = std::make_unique<UpdateMeterData>();
    data->deviceID_ = id;
    data->blockDuration_ = 10667;
    data->meterTypes_ = 0x2;
    data->numPlugins_ = static_cast<uint32_t>(plugins.size());
    for (size_t p = 0; p < plugins.size(); ++p)
    {
        data->setPluginID(static_cast<unsigned>(p), plugins[p]);
        data->numChannels_[p] = channels;
        for (unsigned k = 0; k < channels; ++k)
            data->valueTables_[1][p][k] = level;
    }
    return data;
}

inline std::unique_ptr<UpdateDeviceInfo> deviceInfo(const DeviceID& id, const std::string& name)
{
    auto info = std::make_unique<UpdateDeviceInfo>();
    info->deviceID_ = id;
    info->name_ = name;
    info->deviceType_ = 1;
    return info;
}
} // namespace mgr_test
