#pragma once

// Linux only: one client of the Avahi daemon, driven on a thread of its own.
#if !defined(__APPLE__)

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/watch.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/dnssd/DnsSdApi.h"

namespace dnssd
{
// Every call into Avahi's client library runs on the session's poll thread: most of them
// wait for the daemon's answer over D-Bus (up to 25 s when the bus is busy), so a caller only
// queues work for that thread (post) and never waits for the daemon or the bus itself.
//
// The client connects in the background. It waits for a daemon that does not run yet, and
// after the daemon or the bus went away it connects again; the owner hears of each change
// on the poll thread (onClientUp, onClientDown) and makes or drops its Avahi objects there.
class AvahiSession
{
public:
    class Owner
    {
    public:
        virtual ~Owner() = default;
        // The daemon answers: make the objects (browsers, entry groups) on this client.
        virtual void onClientUp(AvahiClient* client) = 0;
        // The client is not usable (any more): free the objects made on it. The error is
        // Avahi's, e.g. no bus or no daemon.
        virtual void onClientDown(int avahiError) = 0;
        // The session ends: free every object; the client goes right after.
        virtual void onSessionClosing() = 0;
    };

    explicit AvahiSession(Owner& owner);
    ~AvahiSession();

    AvahiSession(const AvahiSession&) = delete;
    AvahiSession& operator=(const AvahiSession&) = delete;

    // Starts the poll thread, which then connects. False when the thread cannot start.
    bool start();
    // Runs the work on the poll thread, in posting order. Never waits for the daemon.
    void post(std::function<void()> work);
    // Frees every Avahi object on the poll thread and ends it. Waits for the thread, so it
    // waits for a daemon call that is running at that moment (bounded by D-Bus's time-out).
    void stop();

    // On the poll thread only: the client while the daemon answers, else null.
    AvahiClient* client() const { return up_ ? client_ : nullptr; }
    // On the poll thread only: a timer that calls the function once after the delay.
    AvahiTimeout* addTimer(unsigned milliseconds, std::function<void()> onTime);
    void removeTimer(AvahiTimeout* timer);

    // How long the session waits before it connects again after losing the bus.
    static constexpr unsigned kReconnectDelayMs = 2000;

private:
    static void onWake(AvahiWatch*, int fd, AvahiWatchEvent, void* self);
    static void onClientState(AvahiClient* client, AvahiClientState state, void* self);
    static void onTimer(AvahiTimeout* timeout, void* self);
    void connect();
    void setDown(int avahiError);
    void scheduleReconnect();
    void freeSpentTimers();
    void close();

    Owner& owner_;
    AvahiThreadedPoll* poll_ = nullptr;
    const AvahiPoll* api_ = nullptr;
    int wakePipe_[2] = {-1, -1};
    bool started_ = false;

    // Guards work_ and closed_, all that the callers' threads share with the poll thread.
    std::mutex workMutex_;
    std::condition_variable closedCondition_;
    std::vector<std::function<void()>> work_;
    bool closed_ = false;

    // Poll thread only from here on.
    AvahiClient* client_ = nullptr;
    bool up_ = false;
    bool downReported_ = false;
    bool closing_ = false;
    bool reconnectPending_ = false;
    AvahiWatch* wakeWatch_ = nullptr;
    std::map<AvahiTimeout*, std::function<void()>> timers_;
    std::vector<AvahiTimeout*> spentTimers_;
};

// Avahi's interface index for one of ours: 0 is every interface (AVAHI_IF_UNSPEC), local-only
// the loopback interface.
int toAvahiInterface(uint32_t interfaceIndex);
// The dns_sd error code nearest to an Avahi error.
DNSServiceErrorType fromAvahiError(int avahiError);
} // namespace dnssd

#endif
