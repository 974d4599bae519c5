/*
 * Keeps an Avahi client alive on a poll thread of its own and lets other threads run work there.
 * Work goes into a locked list and a byte in a pipe wakes the poll thread, which runs the items in
 * order, the first being the connect. The owner hears on that thread when the daemon comes up,
 * goes down and when the session closes; a failed client is replaced after a delay. The client,
 * its state flags and the timers belong to the poll thread, while the mutex covers just the work
 * list and the closed flag. Stopping posts the close as a last item, waits for it and then joins
 * the thread.
 */
#if !defined(__APPLE__)

#include "foundation/dnssd/AvahiSession.h"

#include "foundation/Trace.h"
#include "foundation/dnssd/DaemonConnection.h"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <condition_variable>

namespace dnssd
{
namespace
{
constexpr auto kSessionTrace = kPriority_Medium | kCategory_Network;

uint32_t loopbackIndex()
{
    // Looked up once, at the first call, and kept for the life of the process; 0 means that there
    // is no interface of that name.
    static const uint32_t index = if_nametoindex("lo");
    return index;
}
} // namespace

uint32_t toDaemonInterfaceIndex(uint32_t interfaceIndex)
{
    // Without a loopback interface the local-only value passes through unchanged.
    if (interfaceIndex == kInterfaceIndexLocalOnly && loopbackIndex() != 0)
        return loopbackIndex();
    return interfaceIndex;
}

uint32_t fromDaemonInterfaceIndex(uint32_t interfaceIndex)
{
    // The test for 0 matters when there is no loopback: both sides would be 0, and "every
    // interface" would turn into "local only". With loopback at index 1, 1 becomes local only and
    // 3 stays 3.
    if (interfaceIndex != 0 && interfaceIndex == loopbackIndex())
        return kInterfaceIndexLocalOnly;
    return interfaceIndex;
}

int toAvahiInterface(uint32_t interfaceIndex)
{
    // Avahi's "unspecified" is -1, not the 0 that dns_sd uses, so this value needs its own
    // mapping.
    return interfaceIndex == kInterfaceIndexAny ? AVAHI_IF_UNSPEC
                                                : int(toDaemonInterfaceIndex(interfaceIndex));
}

// Many Avahi codes fold into one dns_sd code, so the result cannot be mapped back; a code not
// listed becomes Unknown, never NoError.
DNSServiceErrorType fromAvahiError(int avahiError)
{
    switch (avahiError)
    {
    case AVAHI_OK:
        return kDNSServiceErr_NoError;
    case AVAHI_ERR_COLLISION:
        return kDNSServiceErr_NameConflict;
    case AVAHI_ERR_NO_MEMORY:
        return kDNSServiceErr_NoMemory;
    case AVAHI_ERR_BAD_STATE:
        return kDNSServiceErr_BadState;
    case AVAHI_ERR_NOT_FOUND:
        return kDNSServiceErr_NoSuchName;
    case AVAHI_ERR_TIMEOUT:
        return kErrTimeout;
    case AVAHI_ERR_NO_DAEMON:
    case AVAHI_ERR_DISCONNECTED:
        return kErrServiceNotRunning;
    case AVAHI_ERR_ACCESS_DENIED:
    case AVAHI_ERR_NOT_PERMITTED:
        return kDNSServiceErr_Refused;
    case AVAHI_ERR_NOT_SUPPORTED:
        return kDNSServiceErr_Unsupported;
    case AVAHI_ERR_INVALID_HOST_NAME:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_PORT:
    case AVAHI_ERR_INVALID_KEY:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_ADDRESS:
    case AVAHI_ERR_INVALID_FLAGS:
    case AVAHI_ERR_INVALID_ARGUMENT:
    case AVAHI_ERR_INVALID_PROTOCOL:
        return kDNSServiceErr_BadParam;
    case AVAHI_ERR_INVALID_INTERFACE:
        return kDNSServiceErr_BadInterfaceIndex;
    default:
        return kDNSServiceErr_Unknown;
    }
}

AvahiSession::AvahiSession(Owner& owner) : owner_(owner) {}

AvahiSession::~AvahiSession()
{
    // The thread must have ended before its poll object and the pipe it watches go away.
    stop();
    if (poll_ != nullptr)
        avahi_threaded_poll_free(poll_);
    for (int fd : wakePipe_)
        if (fd >= 0)
            ::close(fd);
}

bool AvahiSession::start()
{
    // The trace log is created without a lock by its first user: not the poll thread.
    Singleton<Trace>::getInstance();
    poll_ = avahi_threaded_poll_new();
    // Non-blocking at both ends: the reader drains until the pipe is empty, and a poster must not
    // hang on a full one.
    if (poll_ == nullptr || pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    api_ = avahi_threaded_poll_get(poll_);
    // Made before the thread runs, so without the poll's lock.
    wakeWatch_ = api_->watch_new(api_, wakePipe_[0], AVAHI_WATCH_IN, &AvahiSession::onWake, this);
    if (wakeWatch_ == nullptr)
        return false;
    // Queued before the thread runs; the byte waits in the pipe, so connecting is the first thing
    // the poll thread does.
    post([this] { connect(); });
    if (avahi_threaded_poll_start(poll_) < 0)
        return false;
    // Set last, so that stop() does nothing after a failed start.
    started_ = true;
    return true;
}

// Callable from any thread. Work posted after the close has run is dropped without notice.
void AvahiSession::post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        if (closed_)
            return;
        work_.push_back(std::move(work));
    }
    const char byte = 0;
    // The result can be ignored when the pipe is full: the bytes already in it wake the thread,
    // and one wake takes the whole list.
    [[maybe_unused]] const ssize_t ignored = ::write(wakePipe_[1], &byte, 1);
}

// Must not be called on the poll thread, which would then wait for a close that only it can run. A
// second call returns at once.
void AvahiSession::stop()
{
    if (!started_)
        return;
    started_ = false;
    post([this] { close(); });
    {
        // Waits for the close to run: the thread may be inside a daemon call right now.
        std::unique_lock<std::mutex> lock(workMutex_);
        closedCondition_.wait(lock, [this] { return closed_; });
    }
    avahi_threaded_poll_stop(poll_);
}

void AvahiSession::onWake(AvahiWatch*, int fd, AvahiWatchEvent, void* context)
{
    auto* self = static_cast<AvahiSession*>(context);
    char buffer[64];
    // Drained before the list is taken: work posted after this point leaves a new byte and so a
    // new wake. The other way round, that byte could be swallowed and its work left waiting.
    while (::read(fd, buffer, sizeof buffer) > 0)
    {
    }
    for (;;)
    {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(self->workMutex_);
            // Taken out under the lock but run without it, so an item may itself call post(); the
            // outer loop then picks up what it added.
            work.swap(self->work_);
        }
        if (work.empty())
            return;
        for (auto& item : work)
        {
            // The close is itself an item; whatever follows it in the same batch is not run.
            if (self->closing_)
                return;
            // An exception must not travel through Avahi's C code, and the items after a failed
            // one still get their turn.
            try
            {
                item();
            }
            catch (const std::exception& e)
            {
                TRACE(kSessionTrace, "AvahiSession::onWake - exception %s", e.what());
            }
            catch (...)
            {
                TRACE(kSessionTrace, "AvahiSession::onWake - exception");
            }
        }
    }
}

void AvahiSession::connect()
{
    if (closing_)
        return;
    int error = 0;
    // Waits for a daemon that is not there yet instead of failing (it enters "connecting").
    AvahiClient* client =
        avahi_client_new(api_, AVAHI_CLIENT_NO_FAIL, &AvahiSession::onClientState, this, &error);
    if (client == nullptr)
    {
        // Logged for the first failure of an outage only. The test has to come before setDown(),
        // which sets the flag.
        if (!downReported_)
            TRACE(kSessionTrace, "AvahiSession::connect - no client: %s", avahi_strerror(error));
        setDown(error);
        scheduleReconnect();
        return;
    }
    client_ = client;
}

void AvahiSession::onClientState(AvahiClient* client, AvahiClientState state, void* context)
{
    auto* self = static_cast<AvahiSession*>(context);
    // The first call comes from inside avahi_client_new, before it returned the client.
    self->client_ = client;
    switch (state)
    {
    case AVAHI_CLIENT_S_RUNNING:
        // The owner is told once per connection, even if the running state is reported again.
        if (!self->up_)
        {
            self->up_ = true;
            self->downReported_ = false;
            self->owner_.onClientUp(client);
        }
        break;
    case AVAHI_CLIENT_CONNECTING:
        // No reconnect is scheduled here: this client waits for the daemon by itself and reports
        // when it is running.
        self->setDown(AVAHI_ERR_NO_DAEMON);
        break;
    case AVAHI_CLIENT_FAILURE:
        TRACE(kSessionTrace, "AvahiSession::onClientState - failure: %s",
              avahi_strerror(avahi_client_errno(client)));
        self->setDown(avahi_client_errno(client));
        // The client is freed and made anew later, not inside its own callback.
        self->scheduleReconnect();
        break;
    default:
        // Registering or a host name collision: the daemon still answers.
        break;
    }
}

void AvahiSession::setDown(int avahiError)
{
    // Cleared even when the outage was reported before, so that the next running state counts as a
    // new start.
    up_ = false;
    if (downReported_)
        return;
    downReported_ = true;
    owner_.onClientDown(avahiError);
}

void AvahiSession::scheduleReconnect()
{
    // At most one reconnect waits at a time, and none is begun once the session is closing.
    if (reconnectPending_ || closing_)
        return;
    reconnectPending_ = true;
    addTimer(kReconnectDelayMs,
             [this]
             {
                 // Cleared before connect(), which may fail and need to schedule the next attempt.
                 reconnectPending_ = false;
                 if (client_ != nullptr)
                     avahi_client_free(client_);
                 client_ = nullptr;
                 connect();
             });
}

// One-shot timer, for the poll thread. Returns null, and never runs the function, if Avahi cannot
// make the timer.
AvahiTimeout* AvahiSession::addTimer(unsigned milliseconds, std::function<void()> onTime)
{
    freeSpentTimers();
    timeval when{};
    // Avahi wants a point in time, not a span: this gives now plus the delay, with no random
    // jitter.
    avahi_elapse_time(&when, milliseconds, 0);
    AvahiTimeout* timer = api_->timeout_new(api_, &when, &AvahiSession::onTimer, this);
    if (timer != nullptr)
        timers_[timer] = std::move(onTime);
    return timer;
}

void AvahiSession::removeTimer(AvahiTimeout* timer)
{
    // A timer that has fired is no longer in the map; its freeing belongs to freeSpentTimers(), so
    // it is not freed twice.
    if (timer == nullptr || timers_.erase(timer) == 0)
        return;
    api_->timeout_free(timer);
}

void AvahiSession::onTimer(AvahiTimeout* timer, void* context)
{
    auto* self = static_cast<AvahiSession*>(context);
    const auto it = self->timers_.find(timer);
    if (it == self->timers_.end())
        return;
    // Moved out and erased before it runs, so that the function can add or remove timers without
    // touching its own entry.
    const auto onTime = std::move(it->second);
    self->timers_.erase(it);
    // Freed later, not inside its own callback.
    self->spentTimers_.push_back(timer);
    try
    {
        onTime();
    }
    catch (...)
    {
        TRACE(kSessionTrace, "AvahiSession::onTimer - exception");
    }
}

void AvahiSession::freeSpentTimers()
{
    for (AvahiTimeout* timer : spentTimers_)
        api_->timeout_free(timer);
    spentTimers_.clear();
}

void AvahiSession::close()
{
    // Set first: from here on connect() and scheduleReconnect() do nothing.
    closing_ = true;
    // The owner frees its browsers and resolvers while the client still exists; freeing the client
    // would take them along and leave the owner with dangling pointers.
    owner_.onSessionClosing();
    freeSpentTimers();
    for (const auto& [timer, onTime] : timers_)
        api_->timeout_free(timer);
    timers_.clear();
    if (client_ != nullptr)
        avahi_client_free(client_);
    client_ = nullptr;
    up_ = false;
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        // Set only after everything is freed, because stop() returns from its wait on this flag.
        closed_ = true;
        work_.clear();
    }
    closedCondition_.notify_all();
    // Ends the loop from inside; stop() then joins the thread, so the session outlives this call.
    avahi_threaded_poll_quit(poll_);
}
} // namespace dnssd

#endif
