#include "foundation/NetworkRunner.h"

#include <exception>

#include <juce_core/juce_core.h>

#include "foundation/Trace.h"

namespace qvr
{
namespace
{
constexpr unsigned long long kNetwork = kPriority_Medium | kCategory_Network;
constexpr unsigned long long kFault = kPriority_High | kCategory_Network;
} // namespace

NetworkRunner::NetworkRunner(std::string threadName) : threadName_(std::move(threadName)) {}

NetworkRunner::~NetworkRunner()
{
    stop();
}

void NetworkRunner::start()
{
    if (thread_.joinable())
        return;
    TRACE(kNetwork, "NetworkRunner::start - %s", threadName_.c_str());
    if (context_.stopped())
        context_.restart();
    workGuard_.emplace(context_.get_executor());
    tickRequested_.store(false);
    running_.store(true);
    thread_ = std::thread([this] { runThread(); });
}

void NetworkRunner::stop()
{
    running_.store(false);
    if (!thread_.joinable())
        return;
    if (std::this_thread::get_id() == thread_.get_id())
    {
        // Joining itself would never return; the owner stops from its own thread.
        TRACE(kFault, "NetworkRunner::stop - %s called on its own thread, not stopped", threadName_.c_str());
        return;
    }
    TRACE(kNetwork, "NetworkRunner::stop - %s", threadName_.c_str());
    // A tick waiting for its time would hold the context until then.
    asio::post(context_, [this] { tickTimer_.cancel(); });
    workGuard_.reset();
    thread_.join();
    context_.stop();
    tickRequested_.store(false);
}

void NetworkRunner::runThread()
{
    juce::Thread::setCurrentThreadName(threadName_);
    TRACE(kNetwork, "NetworkRunner - %s runs", threadName_.c_str());
    // A handler that throws must not end the process, nor the other connections' work: the
    // context runs on after it (asio allows run() again without a restart).
    for (;;)
    {
        try
        {
            context_.run();
            break;
        }
        catch (const std::exception& e)
        {
            TRACE(kFault, "NetworkRunner - %s: a handler threw %s", threadName_.c_str(), e.what());
        }
        catch (...)
        {
            TRACE(kFault, "NetworkRunner - %s: a handler threw", threadName_.c_str());
        }
    }
    TRACE(kNetwork, "NetworkRunner - %s ends", threadName_.c_str());
}

void NetworkRunner::runContained(const std::function<void()>& step)
{
    try
    {
        step();
    }
    catch (const std::exception& e)
    {
        TRACE(kFault, "NetworkRunner - %s: posted work threw %s", threadName_.c_str(), e.what());
    }
    catch (...)
    {
        TRACE(kFault, "NetworkRunner - %s: posted work threw", threadName_.c_str());
    }
}

void NetworkRunner::setTick(std::chrono::nanoseconds period, std::function<void()> tick)
{
    tickPeriod_ = period;
    tick_ = std::move(tick);
}

void NetworkRunner::requestTick()
{
    if (!running_.load() || tickRequested_.exchange(true))
        return;
    if (isNetworkThread())
        armTick();
    else
        asio::post(context_, [this] { armTick(); });
}

void NetworkRunner::armTick()
{
    // Stopping: the request goes unanswered, so the context can run out of work.
    if (tickArmed_ || !running_.load())
        return;
    tickArmed_ = true;
    const auto now = std::chrono::steady_clock::now();
    const auto due = lastTick_ + tickPeriod_;
    tickTimer_.expires_at(due > now ? due : now);
    tickTimer_.async_wait([this](const asio::error_code& error) { onTick(error); });
}

void NetworkRunner::onTick(const asio::error_code& error)
{
    tickArmed_ = false;
    if (error || !running_.load())
        return;
    // Requests from here on are answered by the next tick.
    tickRequested_.store(false);
    lastTick_ = std::chrono::steady_clock::now();
    if (tick_)
        runContained(tick_);
}
} // namespace qvr
