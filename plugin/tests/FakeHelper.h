#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "foundation/QVRCommandQueue.h"
#include "foundation/UUID.h"
#include "helper/BonjourAdvertiser.h"
#include "helper/PTTrackInfo.h"
#include "helper/QVKCommandFactory.h"
#include "helper/Server.h"

namespace helper_test
{
// The session a fake helper reports.
struct FakeSession
{
    uint32_t sampleRateCode = 2;
    uint32_t timeCodeRateCode = 6;
    int32_t hours = 1, minutes = 0, seconds = 0, frames = 0;
    std::vector<PTTrackInfo> tracks;
};

// A stand-in for the helper application in the test process: the real TCP server on
// 127.0.0.1 and the real DNS-SD advertisement on the local machine, answering a
// registration with UpdateServerDeviceInfo, UpdateDocumentInfo and UpdateTrackInfo as the
// helper does. Its own thread handles what arrives.
class FakeHelper
{
public:
    FakeHelper(const DeviceID& deviceID, FakeSession session);
    ~FakeHelper();

    FakeHelper(const FakeHelper&) = delete;
    FakeHelper& operator=(const FakeHelper&) = delete;

    // Listens and advertises; false when either fails.
    bool start();
    // Withdraws the advertisement and closes every connection, as a helper that quits.
    void stop();

    // Replaces the track list and sends it to every connection.
    void sendTracks(std::vector<PTTrackInfo> tracks);
    void sendLatencyProbe(uint32_t counter, uint64_t timeMs);

    const DeviceID& deviceID() const { return deviceID_; }
    size_t connectionCount();
    int registrations() const { return registrations_.load(); }
    int latencyAnswers() const { return latencyAnswers_.load(); }
    DeviceID lastClientID();
    std::string lastClientName();

private:
    void handleLoop();
    void sendSession();
    void sendTrackList();

    DeviceID deviceID_;
    FakeSession session_;
    std::mutex mutex_;
    asio::io_context io_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread ioThread_;
    TesselMeterHelper::QVKCommandFactory factory_;
    qvr::QVRCommandQueue queue_;
    std::unique_ptr<qvr::Server> server_;
    std::unique_ptr<dnssd::BonjourAdvertiser> advertiser_;
    std::thread handler_;
    std::atomic<bool> handling_{false};
    std::atomic<int> registrations_{0};
    std::atomic<int> latencyAnswers_{0};
    DeviceID lastClientID_;
    std::string lastClientName_;
};

PTTrackInfo track(const std::string& name, const std::string& colour, int32_t index = 0);
} // namespace helper_test
