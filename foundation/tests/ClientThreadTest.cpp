// The TCP client used from several threads at once: sends and close race with the network
// thread. Run under ThreadSanitizer; the checks also hold without it.

#include <gtest/gtest.h>

#include <map>

#include "foundation/Client.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/tests/ClientTestSupport.h"
#include "testing/TestSupport.h"

using namespace tcp_test;
using testing_support::waitUntil;

namespace
{
// Payload: sender index and sequence number.
std::vector<char> taggedPayload(uint32_t sender, uint32_t sequence)
{
    // Bytes 0 to 3 hold the sender, bytes 4 to 7 the sequence number, and the other 56 stay zero.
    // Both are stored in the machine's own byte order; the reader copies them back from the same
    // offsets in the same process, so no conversion is needed.
    std::vector<char> payload(64, 0);
    std::memcpy(payload.data(), &sender, 4);
    std::memcpy(payload.data() + 4, &sequence, 4);
    return payload;
}

// Each round builds a fresh connection, lets four sender threads race with a thread that closes
// the client, and then checks three things: one disconnect notification, no command left alive,
// and no gap or swap in what each sender got through. How many commands arrive is left open, since
// the close may cut in at any point.
TEST(ClientThreadTest, SendsAndCloseFromManyThreadsKeepOrderAndFreeEveryCommand)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";

    constexpr uint32_t kSenders = 4;
    constexpr uint32_t kPerSender = 400;
    // The live count is shared by the whole process, so the test compares with this starting value
    // instead of zero.
    const int aliveAtStart = PayloadCommand::alive();

    for (int round = 0; round < 3; ++round)
    {
        NetworkThread network;
        TestFactory factory;
        qvr::QVRCommandQueue queue;
        RecordingHandler handler;
        RawListener listener;
        auto client =
            std::make_shared<qvr::Client>(network.io(), factory, queue, &handler,
                                          tcp::endpoint(asio::ip::address_v4::any(), 0), DeviceID());
        ASSERT_TRUE(client->connect({listener.endpoint()}));
        auto peer = listener.accept();
        ASSERT_TRUE(peer.is_open());

        // The peer reads until the connection ends and notes each sender's sequence.
        std::map<uint32_t, std::vector<uint32_t>> seen;
        // Any result other than a complete message, including a 2000 ms wait without one, ends
        // this thread. It alone touches the map until it is joined, so the map needs no lock.
        std::thread reader(
            [&]
            {
                for (;;)
                {
                    ReceivedMessage received;
                    if (readMessage(peer, received, 2000ms) != ReadResult::Complete)
                        return;
                    uint32_t sender = 0;
                    uint32_t sequence = 0;
                    std::memcpy(&sender, received.body.data(), 4);
                    std::memcpy(&sequence, received.body.data() + 4, 4);
                    seen[sender].push_back(sequence);
                }
            });

        // Holds the senders and the closer back until all of them exist, so that they really
        // overlap.
        std::atomic<bool> go{false};
        std::vector<std::thread> senders;
        for (uint32_t s = 0; s < kSenders; ++s)
            senders.emplace_back(
                [&, s]
                {
                    while (!go)
                        std::this_thread::yield();
                    // The test gives up each raw pointer here and does not delete it, even when
                    // the send comes after the close. The live count at the end of the round shows
                    // whether each was freed.
                    for (uint32_t i = 0; i < kPerSender; ++i)
                        client->send(new PayloadCommand(taggedPayload(s, i)));
                });
        std::thread closer(
            [&]
            {
                while (!go)
                    std::this_thread::yield();
                // The delay is 0, 200 and 400 microseconds in rounds 0, 1 and 2, which moves the
                // close to different points among the sends.
                std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
                client->close();
                // Closing twice must not produce a second notification; the exact count below
                // checks that.
                client->close();
            });
        go = true;
        for (auto& sender : senders)
            sender.join();
        closer.join();

        ASSERT_TRUE(waitUntil([&] { return handler.disconnected >= 1; }));
        reader.join();
        // Lets handlers already queued on the network thread run first, so a surplus notification
        // among them would be counted by the next check.
        network.flush();
        EXPECT_EQ(handler.disconnected, 1);
        client.reset();
        // Joins the network thread before the live count is read, and while the factory, queue and
        // handler it may use still exist; they are declared after it and so are destroyed before
        // it.
        network.stop();
        EXPECT_EQ(PayloadCommand::alive(), aliveAtStart);

        // What got through is, per sender, an unbroken run from the first command on.
        for (const auto& [sender, sequences] : seen)
            for (uint32_t i = 0; i < sequences.size(); ++i)
                ASSERT_EQ(sequences[i], i) << "sender " << sender;
    }
}

TEST(ClientThreadTest, OwnerMayDropTheClientWhileOperationsArePending)
{
    if (!testing_support::insideTestNetwork())
        GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
    const int aliveAtStart = PayloadCommand::alive();
    NetworkThread network;
    TestFactory factory;
    qvr::QVRCommandQueue queue;
    RecordingHandler handler;
    RawListener listener;
    for (int i = 0; i < 20; ++i)
    {
        auto client =
            std::make_shared<qvr::Client>(network.io(), factory, queue, &handler,
                                          tcp::endpoint(asio::ip::address_v4::any(), 0), DeviceID());
        ASSERT_TRUE(client->connect({listener.endpoint()}));
        // The lambda copies the shared pointer, so the client outlives the reset below for as long
        // as this thread is sending. The last reference the test holds may therefore go away on
        // either thread.
        std::thread sender(
            [client]
            {
                for (uint32_t n = 0; n < 50; ++n)
                    client->send(new PayloadCommand(taggedPayload(0, n)));
            });
        auto peer = listener.accept();
        client->close();
        client.reset();
        sender.join();
    }
    // One handler serves all 20 clients, so this total means one disconnect for each.
    ASSERT_TRUE(waitUntil([&] { return handler.disconnected == 20; }));
    network.flush();
    // The network thread is still running here, unlike in the test above, so the count is polled
    // instead of read once.
    EXPECT_TRUE(waitUntil([&] { return PayloadCommand::alive() == aliveAtStart; }));
}
} // namespace
