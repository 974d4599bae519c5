/*
 * Holds one end of a TCP connection to a server on the loopback address and records what arrives.
 * The io_context runs on a thread of its own, and connection state reaches the test through two
 * atomics. Received commands wait in a queue until a query moves them into a kept list, so
 * repeated queries under waitUntil see new arrivals. A test constructs the object, connects, sends
 * and queries; the destructor closes the connection and ends the thread.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "foundation/Client.h"
#include "foundation/QVRCommandQueue.h"
#include "helper/QVKCommandFactory.h"
#include "helper/QVKCommands.h"
#include "testing/TestSupport.h"

// A plug-in process's side of the helper protocol, as plain as it gets: one foundation TCP
// client on its own network thread, and every received command kept in arrival order.
class HelperTestClient : public qvr::Client::ErrorHandler
{
public:
    // The work guard keeps io_.run() from returning while nothing is pending. The thread starts in
    // the body, not in the initialiser list, so all members are constructed before it runs.
    HelperTestClient() : guard_(asio::make_work_guard(io_))
    {
        thread_ = std::thread([this] { io_.run(); });
        client_ = std::make_shared<qvr::Client>(
            io_, factory_, queue_, this, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0), DeviceID());
    }

    // The io thread must still run while the close is carried out, so the wait of at most two
    // seconds comes before stop(). The client is released after the join, when no handler can be
    // running on that thread. A client that is not connected passes the wait at once.
    ~HelperTestClient() override
    {
        client_->close();
        testing_support::waitUntil([this] { return disconnected_.load() || !connected_.load(); },
                                   std::chrono::milliseconds(2000));
        guard_.reset();
        io_.stop();
        thread_.join();
        client_.reset();
        qvr::ReceivedCommand command;
        while (queue_.try_pop(command))
        {
        }
    }

    // The wait also ends on a disconnect, so connected_ is read once more for the result.
    // disconnected_ stays set once raised, which makes one object good for one connection.
    bool connect(unsigned short port)
    {
        return client_->connect({asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)}) &&
               testing_support::waitUntil([this] { return connected_.load() || disconnected_.load(); }) &&
               connected_.load();
    }

    void close() { client_->close(); }

    void sendClientDeviceInfo(const DeviceID& id, const char* name = "Sprig Meter", const char* extra = "")
    {
        auto* info = new TesselMeterHelper::UpdateClientDeviceInfo();
        info->deviceID_ = id;
        info->name_ = name;
        info->additionalInfo_ = extra;
        client_->send(info);
    }

    void send(Command* command) { client_->send(command); }

    // Moves what arrived into received(); returns the number of commands kept so far.
    size_t drain()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        qvr::ReceivedCommand command;
        // release() passes each command to a shared_ptr, so a result of last() stays valid for as
        // long as its holder needs it.
        while (queue_.try_pop(command))
            received_.emplace_back(command.release());
        return received_.size();
    }

    // The ids received so far, in order.
    std::vector<uint16_t> ids()
    {
        // drain() locks mutex_ itself and a std::mutex is not recursive, so it has to run before
        // the lock below.
        drain();
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint16_t> out;
        for (const auto& c : received_)
            out.push_back(c->commandType_);
        return out;
    }

    // The last received command of a class that satisfies the condition, or null.
    template <typename T> std::shared_ptr<T> last(const std::function<bool(const T&)>& condition = {})
    {
        drain();
        std::lock_guard<std::mutex> lock(mutex_);
        // Searches from the newest command backwards; an empty condition accepts the first one of
        // the class.
        for (auto it = received_.rbegin(); it != received_.rend(); ++it)
            if (auto typed = std::dynamic_pointer_cast<T>(*it))
                if (!condition || condition(*typed))
                    return typed;
        return nullptr;
    }

    template <typename T> size_t count()
    {
        drain();
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& c : received_)
            n += dynamic_cast<T*>(c.get()) != nullptr ? 1 : 0;
        return n;
    }

    void notifiy_connected(qvr::Client*) override { connected_ = true; }
    void notifiy_disconnected(qvr::Client*) override
    {
        // Raised before connected_ falls, so the wait in connect() finds no moment with both flags
        // down after a connection.
        disconnected_ = true;
        connected_ = false;
    }

    std::atomic<bool> connected_{false};
    std::atomic<bool> disconnected_{false};

private:
    // Declared before the guard and the client, which are built on it, and so destroyed after
    // them.
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
    TesselMeterHelper::QVKCommandFactory factory_;
    qvr::QVRCommandQueue queue_;
    std::shared_ptr<qvr::Client> client_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Command>> received_;
};
