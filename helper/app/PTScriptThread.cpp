/*
 * Polls Pro Tools from a background thread and keeps the latest session values and track list for
 * another thread to copy. run() registers a client, then repeats runPass(), which retries a failed
 * registration, skips polling while nobody is connected, and otherwise polls each kind of data
 * every few passes. A result that differs from the stored one replaces it under mutex_ and raises
 * its changed flag. A second mutex, clientMutex_, guards the client pointer, so that stop() can
 * cancel a running call from outside the thread.
 */
#include "helper/app/PTScriptThread.h"

#include "foundation/StartupOption.h"
#include "foundation/Trace.h"
#include "helper/app/GetSessionSampleRate.h"
#include "helper/app/GetSessionStartTime.h"
#include "helper/app/GetSessionTimeCodeRate.h"
#include "helper/app/GetTrackList.h"
#include "helper/ptsl/GrpcPTSLClient.h"

namespace
{
StartupOptionInt32 sPTScriptThreadSleepTime("PTScriptThreadSleepTime", 250);
StartupOptionBool sUpdatePTSessionInfo("UpdatePTSessionInfo", true);
StartupOptionBool sGetTrackList("GetTrackList", true);

constexpr auto kPassTrace = kPriority_Low | kCategory_Scripting;
constexpr auto kTrace = kPriority_Medium | kCategory_Scripting;

// Both intervals count passes, not time. With the default sleep of 250 ms, session values are
// polled about every 1.25 seconds and tracks about every 0.75, plus the time the calls take.
constexpr int kSessionPollInterval = 5;
constexpr int kTrackListPollInterval = 3;

const char* const kCompanyName = "OVKA";
const char* const kApplicationName = "Tessel Meter Helper";
} // namespace

PTScriptThread::PTScriptThread(const ClientPresence* owner, ClientFactory clientFactory, Settings settings)
    : juce::Thread("PTScriptThread"), helperServer_(owner), clientFactory_(std::move(clientFactory)),
      settings_(settings)
{
    if (!clientFactory_)
        clientFactory_ = [] { return std::make_unique<ptsl::GrpcPTSLClient>(); };
    TRACE(kTrace, "PTScriptThread::PTScriptThread");
}

PTScriptThread::~PTScriptThread()
{
    TRACE(kTrace, "PTScriptThread::~PTScriptThread - begin");
    stop();
    // The thread must not outlive its object (nor, at exit, the trace it writes to): a call
    // still running past the stop timeout ends at its own deadline, and that is waited for.
    if (isThreadRunning())
    {
        TRACE(kTrace, "PTScriptThread::~PTScriptThread - waiting for the running call to end");
        waitForThreadToExit(-1);
    }
    replaceClient(nullptr);
    TRACE(kTrace, "PTScriptThread::~PTScriptThread - end");
}

void PTScriptThread::start()
{
    TRACE(kTrace, "PTScriptThread::start");
    startThread(juce::Thread::Priority::normal);
}

void PTScriptThread::stop()
{
    TRACE(kTrace, "PTScriptThread::stop");
    if (!isThreadRunning())
        return;
    // The flag must be set before clientMutex_ is taken: whichever of stop() and replaceClient()
    // gets the mutex second then cancels the new client.
    signalThreadShouldExit();
    // Wakes the thread from wait() only; the fixed sleeps before and during registration run to
    // their end.
    notify();
    {
        // A call in progress would otherwise hold the thread until its deadline.
        std::lock_guard<std::mutex> lock(clientMutex_);
        if (ptslClient_)
            ptslClient_->cancel();
    }
    // On a timeout the thread is left running and stop() returns; the destructor then waits
    // without a limit.
    if (!waitForThreadToExit(settings_.stopTimeoutMs))
        TRACE(kTrace, "PTScriptThread::stop - failed to stop thread");
}

qv::PTSessionInfo PTScriptThread::copySessionInfo() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sessionInfo_;
}

std::vector<PTTrackInfo> PTScriptThread::copyTrackList() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return trackList_;
}

int PTScriptThread::sleepTimeMs() const
{
    // A negative time would make wait() block until notified and so halt the polling; it is raised
    // to 0.
    return std::max(0, settings_.sleepTimeMs.value_or(sPTScriptThreadSleepTime.value));
}

bool PTScriptThread::sessionPollingEnabled() const
{
    return settings_.updatePTSessionInfo.value_or(sUpdatePTSessionInfo.value);
}

bool PTScriptThread::trackPollingEnabled() const
{
    return settings_.getTrackList.value_or(sGetTrackList.value);
}

bool PTScriptThread::shouldPoll() const
{
    // Without an owner there is nobody to ask, so polling goes on regardless.
    return helperServer_ == nullptr || helperServer_->hasConnectedClients();
}

void PTScriptThread::replaceClient(std::unique_ptr<ptsl::PTSLClient> client)
{
    // Declared outside the locked block so that the old client is destroyed after the mutex is
    // released, and a slow teardown cannot hold up stop().
    std::unique_ptr<ptsl::PTSLClient> old;
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        old = std::move(ptslClient_);
        ptslClient_ = std::move(client);
        // stop() may have looked for a call to cancel just before this client existed.
        if (ptslClient_ && threadShouldExit())
            ptslClient_->cancel();
    }
}

void PTScriptThread::setupConnectionAndAuth()
{
    replaceClient(clientFactory_());
    juce::Thread::sleep(settings_.registerDelayMs);
    // Read without the mutex: while the thread runs, it alone replaces the client, and stop()
    // merely calls cancel() on it.
    if (!ptslClient_)
        return;

    TRACE(kTrace, "PTSL RegisterConnection");
    const auto answer = ptslClient_->registerConnection(kCompanyName, kApplicationName);
    if (!answer)
        TRACE(kTrace, "PTSL RegisterConnection - error no response received");
    else
        TRACE(kTrace, "PTSL RegisterConnection done - %s",
              answer->status == ptsl::TaskStatus::Completed ? "true" : "false");

    // On failure the client is dropped and registered_ stays false, so the next pass starts over
    // with a new one.
    if (answer && answer->status == ptsl::TaskStatus::Completed)
        registered_ = true;
    else
        replaceClient(nullptr);
}

void PTScriptThread::run()
{
    TRACE(kTrace, "PTScriptThread::run");
    juce::Thread::sleep(settings_.startDelayMs);
    if (threadShouldExit())
    {
        TRACE(kTrace, "PTScriptThread::run - exiting early");
        return;
    }
    try
    {
        setupConnectionAndAuth();
    }
    catch (const std::exception& e)
    {
        // A throw here is not final, because runPass() registers again as long as registered_ is
        // false.
        TRACE(kTrace, "PTScriptThread::run - registration failed - %s", e.what());
    }
    TRACE(kTrace, "PTScriptThread::run - about to enter while loop");

    while (!threadShouldExit())
    {
        try
        {
            runPass();
        }
        catch (const std::exception& e)
        {
            // Nothing may end the monitor early: the next pass tries again.
            TRACE(kTrace, "PTScriptThread::run - pass failed - %s", e.what());
            // The throw may have skipped the wait at the end of the pass; without this one, a
            // lasting error would make the loop spin.
            wait(sleepTimeMs());
        }
    }
    TRACE(kPassTrace, "PTScriptThread::run - exiting");
}

void PTScriptThread::runPass()
{
    TRACE(kPassTrace, "PTScriptThread::run - begin");
    // Registration is retried even with no client connected. If it fails again the pass goes on,
    // and the poll methods return at once on the null client.
    if (!registered_)
    {
        wait(sleepTimeMs());
        setupConnectionAndAuth();
    }

    if (!shouldPoll())
    {
        TRACE(kPassTrace, "PTScriptThread::run - no connected clients");
        wait(sleepTimeMs());
        return;
    }

    if (sessionPollingEnabled())
    {
        if (sessionInfoCounter_ >= kSessionPollInterval)
        {
            sessionInfoCounter_ = 0;
            updatePTSessionInfo();
        }
        ++sessionInfoCounter_;
    }
    if (trackPollingEnabled())
    {
        if (trackListCounter_ >= kTrackListPollInterval)
        {
            trackListCounter_ = 0;
            getTrackList();
        }
        ++trackListCounter_;
    }

    TRACE(kPassTrace, "PTScriptThread::run - about to wait");
    wait(sleepTimeMs());
    TRACE(kPassTrace, "PTScriptThread::run - done waiting");
}

void PTScriptThread::updatePTSessionInfo()
{
    TRACE(kTrace, "PTScriptThread::updatePTSessionInfo");
    if (!ptslClient_)
        return;

    qv::PTSessionInfo polled;
    // Each getter answers a failed request with its fallback, so losing Pro Tools shows up as a
    // change to codes 0 and start "00:00:00:00".
    polled.timeCodeRateCode = getSessionTimeCodeRate(*ptslClient_);
    polled.startTime = getSessionStartTime(*ptslClient_);
    polled.sampleRateCode = getSessionSampleRate(*ptslClient_);
    // Sub-frames follow a '.'; the plug-ins take hours to frames only.
    const auto dot = polled.startTime.find('.');
    // For example, "01:00:00:00.00" becomes "01:00:00:00"; the fallback has no dot and stays
    // whole.
    if (dot != std::string::npos)
        polled.startTime.erase(dot);

    // Answers cut short by stop() are not the session's state.
    if (threadShouldExit())
        return;

    // Locked only now, after the requests, so that copySessionInfo() does not have to wait for Pro
    // Tools.
    std::lock_guard<std::mutex> lock(mutex_);
    if (polled != sessionInfo_)
    {
        sessionInfo_ = polled;
        sessionInfoChanged_.store(true, std::memory_order_release);
    }
}

void PTScriptThread::getTrackList()
{
    TRACE(kTrace, "PTScriptThread::getTrackList");
    if (!ptslClient_)
        return;

    // The leading :: is needed, as the method's own name hides the free function.
    auto polled = ::getTrackList(*ptslClient_);
    // A cancelled request gives an empty list, which would otherwise be stored as a session that
    // lost its tracks.
    if (threadShouldExit())
        return;

    std::lock_guard<std::mutex> lock(mutex_);
    if (polled != trackList_)
    {
        trackList_ = std::move(polled);
        tracksChanged_.store(true, std::memory_order_release);
    }
}
