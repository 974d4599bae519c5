#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

#include "helper/PTTrackInfo.h"
#include "helper/app/PTSessionInfo.h"
#include "helper/ptsl/PTSLClient.h"

// Timing and switches of the session monitor.
struct PTScriptThreadSettings
{
    // Unset values are read from the start-up options at every use.
    std::optional<int> sleepTimeMs;
    std::optional<bool> updatePTSessionInfo;
    std::optional<bool> getTrackList;
    // Fixed delays before the first pass and before each registration.
    int startDelayMs = 250;
    int registerDelayMs = 250;
    int stopTimeoutMs = 10000;
};

// The helper's Pro Tools session monitor. It registers with Pro Tools over PTSL and then,
// only while a plug-in process is connected, polls the track list every 3rd pass and the
// session's time-code rate, start time and sample rate every 5th pass. Results are
// published under one lock, each change marked by an atomic flag that the helper server's
// timer takes. All PTSL calls happen on this thread; the lock is never held during one.
class PTScriptThread : public juce::Thread
{
public:
    // What the monitor needs of its owner: whether any plug-in process is connected.
    class ClientPresence
    {
    public:
        virtual ~ClientPresence() = default;
        virtual bool hasConnectedClients() const = 0;
    };

    using ClientFactory = std::function<std::unique_ptr<ptsl::PTSLClient>()>;

    using Settings = PTScriptThreadSettings;

    // A null owner counts as "a client is connected". Without a factory the monitor talks
    // gRPC to the local Pro Tools.
    explicit PTScriptThread(const ClientPresence* owner, ClientFactory clientFactory = {},
                            Settings settings = Settings{});
    ~PTScriptThread() override;

    void start();
    // Asks the thread to exit, ends a PTSL call in progress and waits for the thread.
    void stop();

    void run() override;

    // For the helper server: take a raised flag (clearing it), then copy the data.
    bool takeSessionInfoChanged() { return sessionInfoChanged_.exchange(false, std::memory_order_acq_rel); }
    bool takeTracksChanged() { return tracksChanged_.exchange(false, std::memory_order_acq_rel); }
    qv::PTSessionInfo copySessionInfo() const;
    std::vector<PTTrackInfo> copyTrackList() const;

private:
    void setupConnectionAndAuth();
    void updatePTSessionInfo();
    void getTrackList();
    void runPass();
    bool shouldPoll() const;
    int sleepTimeMs() const;
    bool sessionPollingEnabled() const;
    bool trackPollingEnabled() const;
    void replaceClient(std::unique_ptr<ptsl::PTSLClient> client);

    std::unique_ptr<ptsl::PTSLClient> ptslClient_;
    bool registered_ = false;
    int trackListCounter_ = 2;
    std::vector<PTTrackInfo> trackList_;
    mutable std::mutex mutex_;
    std::atomic<bool> tracksChanged_{false};
    int sessionInfoCounter_ = 0;
    std::atomic<bool> sessionInfoChanged_{false};
    qv::PTSessionInfo sessionInfo_;
    const ClientPresence* helperServer_ = nullptr;

    ClientFactory clientFactory_;
    Settings settings_;
    // Guards ptslClient_ between its replacement here and stop() cancelling its call.
    std::mutex clientMutex_;
};
