/*
 * Runs socket handlers in batches on one thread: run() blocks for a first handler, polls whatever
 * else is ready, calls the owner's callback if noteQueued() was called, then sleeps. start() takes
 * a work guard that keeps an idle loop waiting. stop() gives it up and joins the thread, so it
 * must not be called from a handler or the callback.
 */
#include "bridge/core/ClientNetworkLoop.h"

#include <chrono>
#include <exception>

#include <juce_core/juce_core.h>

#include "foundation/Trace.h"

namespace
{
constexpr unsigned long long kBasic = kPriority_Medium | kCategory_Basic;
} // namespace

ClientNetworkLoop::ClientNetworkLoop(std::function<void()> afterBatch) : afterBatch_(std::move(afterBatch)) {}

ClientNetworkLoop::~ClientNetworkLoop()
{
    stop();
}

bool ClientNetworkLoop::start()
{
    if (workGuard_ != nullptr)
        return false;
    workGuard_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
        io_context_.get_executor());
    // A context that ran out of work stays stopped, and run_one() would return 0 at once without
    // the restart.
    if (io_context_.stopped())
        io_context_.restart();
    thread_ = std::thread(
        [this]
        {
            // Named so that profiles and per-thread CPU figures can tell it apart.
            juce::Thread::setCurrentThreadName("ClientMgrNet");
            TRACE(kBasic, "BridgeClientMgr::start - about to start io_context_.run");
            try
            {
                run();
            }
            catch (const std::exception& e)
            {
                TRACE(kBasic, "BridgeClientMgr::start - io_context_.run exception %s", e.what());
            }
            TRACE(kBasic, "BridgeClientMgr::start - about to stop io_context_.run");
        });
    return true;
}

void ClientNetworkLoop::stop()
{
    workGuard_.reset();
    if (thread_.joinable())
        thread_.join();
    // Stopping only after the join lets outstanding handlers run instead of being dropped.
    io_context_.stop();
}

void ClientNetworkLoop::run()
{
    for (;;)
    {
        // The first event, then everything that is ready with it.
        if (io_context_.run_one() == 0)
            return; // stopped, or no work left (stop() let go of it)
        io_context_.poll();
        // The flag is cleared before the callback, so a note made during it counts for the next
        // batch.
        if (drainWanted_.exchange(false))
            afterBatch_();
        if (io_context_.stopped())
            return;
        std::this_thread::sleep_for(std::chrono::nanoseconds(kBatchGapNs));
    }
}
