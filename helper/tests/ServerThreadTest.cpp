// The TCP server used from several threads at once: sends, list copies, peers coming and
// going, stop with sends posted just before it, and claims of one DeviceID racing the probe of
// its holder. Run under ThreadSanitizer.

#include <gtest/gtest.h>

#include "foundation/QVRCommandFactory.h"
#include "foundation/QVRCommands.h"
#include "foundation/tests/ClientTestSupport.h"
#include "helper/Server.h"
#include "testing/RawTcpPeer.h"
#include "testing/TestSupport.h"

using namespace tcp_test;
using testing_support::waitUntil;

namespace
{
// Runs a real server on loopback and lets several threads call into it while the network thread
// serves the same connections. The three tests differ in how the server ends: stopped while
// senders still call it, deleted with no stop, or stopped after a contest for one DeviceID. Server
// and clients share one io_context, and commands received by the server go to a queue owned by the
// test. The tests therefore delete the server first and then flush the network thread, while that
// queue and the factory still exist.
TEST(ServerThreadTest, StopWithSendsInFlightIsClean)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    // The count is shared with other tests in the process, so the check at the end compares with
    // this baseline, not with zero.
    const int aliveAtStart = PayloadCommand::alive();
    NetworkThread network;
    TestFactory factory;
    qvr::QVRCommandQueue queue;
    RecordingHandler handler;

    for (int round = 0; round < 2; ++round)
    {
        auto server = std::make_unique<qvr::Server>(
            network.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0), &factory, &queue);
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), server->getPort());

        std::vector<std::shared_ptr<qvr::Client>> clients;
        // All four clients share the server's queue, so commands from both directions collect
        // there. Clients 0 and 1 close during the round; 2 and 3 are left for stop to deal with.
        for (int i = 0; i < 4; ++i)
        {
            clients.push_back(std::make_shared<qvr::Client>(network.io(), factory, queue, &handler,
                                                            tcp::endpoint(asio::ip::address_v4::any(), 0),
                                                            DeviceID()));
            ASSERT_TRUE(clients.back()->connect({endpoint}));
        }
        ASSERT_TRUE(waitUntil([&] { return server->getConnectedClients().size() == 4; }));

        std::atomic<bool> running{true};
        std::vector<std::thread> threads;
        // The index is captured by value because it changes while the threads run. It gives each
        // sender its own body size: 2000, 2100 or 2200 bytes.
        for (int s = 0; s < 3; ++s)
            threads.emplace_back(
                [&, s]
                {
                    uint32_t n = 0;
                    while (running)
                    {
                        server->send(std::make_shared<PayloadCommand>(numberedPayload(n++, 2000 + 100 * s)));
                        for (auto& connection : server->getConnectedClients())
                            (void)connection->getPeerDeviceID();
                        (void)server->hasClients();
                    }
                });
        // Peers come and go meanwhile, from both ends.
        threads.emplace_back(
            [&]
            {
                // This context is never run: connect and close here are synchronous. Errors are
                // ignored because the loop goes on past stop, when connecting can fail.
                asio::io_context io;
                while (running)
                {
                    tcp::socket socket(io);
                    asio::error_code ec;
                    socket.connect(endpoint, ec);
                    socket.close(ec);
                }
            });
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 2 && running; ++i)
                {
                    clients[i]->send(new PayloadCommand(numberedPayload(i, 10)));
                    clients[i]->close();
                }
            });

        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server->send(std::make_shared<PayloadCommand>(numberedPayload(99, 100)));
        // The flag is cleared only after stop returns, so the senders can call the server before,
        // during and after it.
        server->stop();
        running = false;
        // The threads use the server through a reference to the local pointer, so they must end
        // before it is reset.
        for (auto& thread : threads)
            thread.join();
        server.reset();
        network.flush();
        for (auto& client : clients)
            client->close();
        network.flush();
        qvr::ReceivedCommand command;
        // Commands left in the queue would still count as alive in the final check.
        while (queue.try_pop(command))
        {
        }
        clients.clear();
        network.flush();
    }
    // Locals are destroyed in reverse order, so the network object would outlast the handler,
    // queue and factory; it is stopped while they still exist.
    network.stop();
    EXPECT_EQ(PayloadCommand::alive(), aliveAtStart);
}

TEST(ServerThreadTest, DeletingTheServerWithoutStopLeavesNoDanglingCompletion)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    NetworkThread network;
    TestFactory factory;
    qvr::QVRCommandQueue queue;
    for (int i = 0; i < 10; ++i)
    {
        auto server = std::make_unique<qvr::Server>(
            network.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0), &factory, &queue);
        asio::io_context io;
        tcp::socket peer(io);
        peer.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server->getPort()));
        waitUntil([&] { return server->hasClients(); });
        server->send(std::make_shared<PayloadCommand>(numberedPayload(1, 10)));
        // Deleted right after the send, with no stop between, so work for that send may still be
        // outstanding on the network thread.
        server.reset();
        peer.close();
    }
    network.flush();
}

// Connections from several threads announce a bridge DeviceID that a silent connection holds:
// the holder is probed and closed, the id goes to one claimant at a time, and stop finds every
// probe still waiting.
TEST(ServerThreadTest, ClaimsOfAHeldDeviceIDRaceWithTheProbeOfItsHolder)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    NetworkThread network;
    QVRCommandFactory factory;
    qvr::QVRCommandQueue queue;
    auto server = std::make_unique<qvr::Server>(
        network.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0), &factory, &queue);
    // The callback builds a new message on each call, so probes share no command object.
    server->setTakeoverProbe([] { return qvr::WireMessage::from(SystemLatencyCheck()); },
                             std::chrono::milliseconds(50));
    const uint16_t port = server->getPort();
    UpdateDeviceInfo announcement;
    announcement.deviceID_ = DeviceID::createRandom();
    const auto held = [&]
    {
        for (auto& connection : server->getConnectedClients())
            if (connection->getPeerDeviceID() == announcement.deviceID_)
                return true;
        return false;
    };

    // The holder announces itself once and then sends nothing, so it leaves any probe unanswered.
    // Waiting for the id to be held makes sure it comes before the claimants.
    testing_support::RawTcpPeer holder;
    ASSERT_TRUE(holder.connect(port));
    ASSERT_TRUE(holder.send(announcement));
    ASSERT_TRUE(waitUntil(held));
    std::vector<std::thread> claimants;
    for (int t = 0; t < 3; ++t)
        claimants.emplace_back(
            [port, own = announcement] // writing a command sets its body size: one per thread
            {
                for (int i = 0; i < 5; ++i)
                {
                    // A new peer for each pass: three threads of five passes make up to 15 claims.
                    // Each lives about 20 ms, less than the 50 ms given to the probe, so a
                    // claimant can leave while a probe is still waiting.
                    testing_support::RawTcpPeer claimant;
                    if (claimant.connect(port))
                        claimant.send(own);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
    for (auto& claimant : claimants)
        claimant.join();
    // The test keeps its end open, so the close has to come from the server.
    EXPECT_TRUE(holder.waitForClose(std::chrono::milliseconds(5000)));
    // Every claimant has gone too (closed by its side, or probed when it held the id).
    ASSERT_TRUE(waitUntil([&] { return server->getConnectedClients().empty(); }));

    // With the list empty, a new peer must be able to take the same id, and its connection is
    // still there when stop runs.
    testing_support::RawTcpPeer last;
    ASSERT_TRUE(last.connect(port));
    ASSERT_TRUE(last.send(announcement));
    EXPECT_TRUE(waitUntil(held));
    server->stop();
    server.reset();
    network.flush();
}
} // namespace
