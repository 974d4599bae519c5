#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <asio.hpp>

// The client manager's network thread ("ClientMgrNet"): it runs the socket work of every
// client on one io_context. After handling what was ready it tells the owner once if anything
// was queued for the message thread meanwhile, then lets kBatchGapNs pass before it looks
// again, so that what arrives in between is read, and drained, in one go: many systems cost a
// few wake-ups of both threads per meter cycle, not one per message.
class ClientNetworkLoop
{
public:
    static constexpr int64_t kBatchGapNs = 6000000;

    // afterBatch runs on the network thread after a batch in which noteQueued() was called;
    // it must not block (post a message, never wait).
    explicit ClientNetworkLoop(std::function<void()> afterBatch);
    ~ClientNetworkLoop();

    ClientNetworkLoop(const ClientNetworkLoop&) = delete;
    ClientNetworkLoop& operator=(const ClientNetworkLoop&) = delete;

    asio::io_context& context() { return io_context_; }

    // Starts the thread; false when it runs already.
    bool start();
    // Lets go of the work, waits for the thread to finish what is outstanding and stops.
    void stop();

    // Network thread: something was queued for the owner, who hears of it after the batch.
    void noteQueued() { drainWanted_.store(true); }

private:
    void run();

    std::function<void()> afterBatch_;
    asio::io_context io_context_;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> workGuard_;
    std::thread thread_;
    std::atomic<bool> drainWanted_{false};
};
