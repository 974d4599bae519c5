// The TCP client against real loopback peers: connect strategies, ordered sending, the read
// loop's framing and its limits, and the single disconnect notification.

#include <gtest/gtest.h>

#include "foundation/Client.h"
#include "foundation/QVRCommandQueue.h"
#include "foundation/tests/ClientTestSupport.h"
#include "testing/TestSupport.h"

using namespace tcp_test;
using testing_support::waitUntil;

namespace
{
const tcp::endpoint kUnbound(asio::ip::address_v4::any(), 0);
const tcp::endpoint kLoopbackAnyPort(asio::ip::address_v4::loopback(), 0);

class ClientNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        TraceLines::get().clear();
        aliveAtStart_ = PayloadCommand::alive();
    }

    void TearDown() override
    {
        if (client_)
        {
            client_->close();
            network_.flush();
            client_.reset();
        }
        network_.stop();
        drainQueue();
        EXPECT_EQ(PayloadCommand::alive(), aliveAtStart_) << "a command leaked or was freed twice";
    }

    std::shared_ptr<qvr::Client> makeClient(const tcp::endpoint& local, qvr::QVRCommandQueue* queue = nullptr)
    {
        client_ =
            std::make_shared<qvr::Client>(network_.io(), factory_, queue ? *queue : queue_, &handler_, local,
                                          DeviceID::fromString("00112233445566778899AABBCCDDEEFF"));
        return client_;
    }

    // Connects to a fresh listener and returns the peer's socket.
    tcp::socket connectToPeer()
    {
        makeClient(kUnbound);
        EXPECT_TRUE(client_->connect({listener_.endpoint()}));
        auto peer = listener_.accept();
        EXPECT_TRUE(peer.is_open());
        EXPECT_TRUE(waitUntil([&] { return handler_.connected == 1; }));
        return peer;
    }

    std::vector<std::unique_ptr<Command>> popAll(size_t expected)
    {
        std::vector<std::unique_ptr<Command>> commands;
        waitUntil(
            [&]
            {
                qvr::ReceivedCommand command;
                while (queue_.try_pop(command))
                    commands.emplace_back(command.release());
                return commands.size() >= expected;
            });
        return commands;
    }

    void drainQueue()
    {
        qvr::ReceivedCommand command;
        while (queue_.try_pop(command))
        {
        }
    }

    // After the last notification, the client must stay quiet: flush the loop and look again.
    void expectNotifications(int connected, int disconnected)
    {
        EXPECT_TRUE(waitUntil(
            [&] { return handler_.disconnected >= disconnected && handler_.connected >= connected; }));
        network_.flush();
        EXPECT_EQ(handler_.connected, connected);
        EXPECT_EQ(handler_.disconnected, disconnected);
    }

    int aliveAtStart_ = 0;
    NetworkThread network_;
    TestFactory factory_;
    qvr::QVRCommandQueue queue_;
    RecordingHandler handler_;
    RawListener listener_;
    std::shared_ptr<qvr::Client> client_;
};

TEST_F(ClientNetTest, CommandsTravelBothWaysWholeAndInOrder)
{
    auto peer = connectToPeer();

    // Client to peer: sent from another thread, each deleted once written.
    const std::vector<size_t> sizes = {0 + 4, 1000, PROTOCOL_MAX_BODY_SIZE};
    std::thread sender(
        [&]
        {
            for (uint32_t i = 0; i < sizes.size(); ++i)
                client_->send(new PayloadCommand(numberedPayload(i, sizes[i])));
        });
    sender.join();
    for (uint32_t i = 0; i < sizes.size(); ++i)
    {
        ReceivedMessage received;
        ASSERT_EQ(readMessage(peer, received), ReadResult::Complete);
        EXPECT_EQ(received.id, kPayloadId);
        EXPECT_EQ(received.body, numberedPayload(i, sizes[i]));
    }
    EXPECT_TRUE(waitUntil([&] { return PayloadCommand::alive() == aliveAtStart_; }))
        << "sent commands not deleted";

    // Peer to client: the queue receives them in order.
    for (uint32_t i = 0; i < sizes.size(); ++i)
        ASSERT_TRUE(sendAll(peer, payloadMessage(numberedPayload(i, sizes[i]))));
    auto commands = popAll(sizes.size());
    ASSERT_EQ(commands.size(), sizes.size());
    for (uint32_t i = 0; i < sizes.size(); ++i)
    {
        auto* payload = dynamic_cast<PayloadCommand*>(commands[i].get());
        ASSERT_NE(payload, nullptr);
        EXPECT_EQ(payload->payload_, numberedPayload(i, sizes[i]));
    }
}

TEST_F(ClientNetTest, CommandsSentWhileConnectingGoOutOnceConnected)
{
    makeClient(kUnbound);
    ASSERT_TRUE(client_->connect({listener_.endpoint()}));
    for (uint32_t i = 0; i < 5; ++i)
        client_->send(new PayloadCommand(numberedPayload(i, 16)));
    auto peer = listener_.accept();
    for (uint32_t i = 0; i < 5; ++i)
    {
        ReceivedMessage received;
        ASSERT_EQ(readMessage(peer, received), ReadResult::Complete);
        EXPECT_EQ(numberOf(received.body), i);
    }
}

TEST_F(ClientNetTest, CommandTooLargeForAMessageIsDroppedAndTheNextGoesOut)
{
    auto peer = connectToPeer();
    client_->send(new PayloadCommand(numberedPayload(1, PROTOCOL_MAX_BODY_SIZE + 1)));
    client_->send(new PayloadCommand(numberedPayload(2, 8)));
    ReceivedMessage received;
    ASSERT_EQ(readMessage(peer, received), ReadResult::Complete);
    EXPECT_EQ(received.body, numberedPayload(2, 8)) << "neither a cut-short nor an empty copy may go out";
    EXPECT_TRUE(waitUntil([&] { return PayloadCommand::alive() == aliveAtStart_; }));
    expectNotifications(1, 0);
}

TEST_F(ClientNetTest, StreamStaysInStepAcrossUnknownEmptyAndFullSizeMessages)
{
    auto peer = connectToPeer();
    std::vector<char> bytes;
    auto append = [&](const std::vector<char>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); };
    append(message(kUnknownId, 10, std::vector<char>(10, 'x'))); // skipped
    append(message(kPayloadId, 0, {}));                          // no body
    append(payloadMessage(numberedPayload(1, PROTOCOL_MAX_BODY_SIZE)));
    append(payloadMessage(numberedPayload(2, 8)));
    ASSERT_TRUE(sendAll(peer, bytes));

    auto commands = popAll(3);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_TRUE(dynamic_cast<PayloadCommand&>(*commands[0]).payload_.empty());
    EXPECT_EQ(dynamic_cast<PayloadCommand&>(*commands[1]).payload_,
              numberedPayload(1, PROTOCOL_MAX_BODY_SIZE));
    EXPECT_EQ(dynamic_cast<PayloadCommand&>(*commands[2]).payload_, numberedPayload(2, 8));
    EXPECT_TRUE(TraceLines::get().waitFor("Client::do_read_body - failed to create command 999"));
    expectNotifications(1, 0);
}

// The client reads whatever has arrived and frames the messages from its buffer: a burst
// three times the receive buffer, with messages of every size lying across read and buffer
// boundaries, comes out whole and in order, and so does a message trickled byte by byte.
TEST_F(ClientNetTest, ABurstAcrossBufferBoundariesAndATrickledMessageArriveWholeAndInOrder)
{
    auto peer = connectToPeer();
    const std::vector<size_t> sizes = {8,     1000, PROTOCOL_MAX_BODY_SIZE,     3,
                                       20000, 0,    PROTOCOL_MAX_BODY_SIZE - 1, 77};
    constexpr uint32_t kBurst = 96;
    std::vector<char> bytes;
    for (uint32_t i = 0; i < kBurst; ++i)
    {
        const auto one = payloadMessage(numberedPayload(i, std::max<size_t>(sizes[i % sizes.size()], 4)));
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    ASSERT_GT(bytes.size(), 3 * qvr::Client::kReceiveBufferSize);
    ASSERT_TRUE(sendAll(peer, bytes));

    const auto trickled = payloadMessage(numberedPayload(kBurst, 60));
    for (char byte : trickled)
    {
        ASSERT_TRUE(sendAll(peer, std::vector<char>{byte}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    auto commands = popAll(kBurst + 1);
    ASSERT_EQ(commands.size(), kBurst + 1);
    for (uint32_t i = 0; i < kBurst; ++i)
    {
        auto* payload = dynamic_cast<PayloadCommand*>(commands[i].get());
        ASSERT_NE(payload, nullptr);
        EXPECT_EQ(payload->payload_, numberedPayload(i, std::max<size_t>(sizes[i % sizes.size()], 4))) << i;
    }
    EXPECT_EQ(dynamic_cast<PayloadCommand&>(*commands[kBurst]).payload_, numberedPayload(kBurst, 60));
    expectNotifications(1, 0);
}

class ClientOversizeTest : public ClientNetTest, public ::testing::WithParamInterface<uint16_t>
{
};

TEST_P(ClientOversizeTest, HeaderAnnouncingMoreThanTheBufferEndsTheConnection)
{
    auto peer = connectToPeer();
    // The announced body follows in part; none of it may be read or stored.
    ASSERT_TRUE(sendAll(peer, message(kPayloadId, GetParam(), std::vector<char>(40000, 'z'))));
    expectNotifications(1, 1);
    EXPECT_TRUE(TraceLines::get().waitFor("Command::read - total size exceeds PROTOCOL_MAX_COMMAND_SIZE"));
    qvr::ReceivedCommand command;
    EXPECT_FALSE(queue_.try_pop(command));
    char byte = 0;
    EXPECT_EQ(readExactly(peer, &byte, 1), ReadResult::EndOfFile);
}

INSTANTIATE_TEST_SUITE_P(BodySizes, ClientOversizeTest,
                         ::testing::Values(uint16_t(PROTOCOL_MAX_BODY_SIZE + 1), uint16_t(40000),
                                           uint16_t(65535)));

// A full receive queue loses nothing: the connection stops reading (TCP holds the peer back)
// until the owner has made room, and its commands arrive whole and in order; it is told
// once. A client closed while it waits still reports its end.
TEST_F(ClientNetTest, FullReceiveQueueHoldsThePeerBackAndLosesNothing)
{
    qvr::QVRCommandQueue smallQueue(2);
    auto peer = [&]
    {
        makeClient(kUnbound, &smallQueue);
        EXPECT_TRUE(client_->connect({listener_.endpoint()}));
        return listener_.accept();
    }();
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(sendAll(peer, payloadMessage(numberedPayload(i, 8))));
    EXPECT_TRUE(TraceLines::get().waitFor("QVRCommandQueue::addCommand - failed to push"));
    // Two queued, the third waiting at the client, the fourth still in the socket.
    EXPECT_TRUE(waitUntil([&] { return PayloadCommand::alive() == aliveAtStart_ + 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(TraceLines::get().count("QVRCommandQueue::addCommand - failed to push"), 1)
        << "a wait for room is traced once, not at every try";
    EXPECT_EQ(PayloadCommand::alive(), aliveAtStart_ + 3);

    std::vector<uint32_t> received;
    auto takeOne = [&]
    {
        qvr::ReceivedCommand command;
        if (!smallQueue.try_pop(command))
            return false;
        received.push_back(numberOf(dynamic_cast<PayloadCommand*>(command.get())->payload_));
        return true;
    };
    ASSERT_TRUE(takeOne());
    ASSERT_TRUE(sendAll(peer, payloadMessage(numberedPayload(9, 8))));
    EXPECT_TRUE(waitUntil(
        [&]
        {
            takeOne();
            return received.size() == 5;
        }));
    EXPECT_EQ(received, (std::vector<uint32_t>{0, 1, 2, 3, 9}));
    EXPECT_EQ(handler_.disconnected, 0);

    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(sendAll(peer, payloadMessage(numberedPayload(20 + i, 8))));
    EXPECT_TRUE(waitUntil([&] { return PayloadCommand::alive() == aliveAtStart_ + 3; }));
    client_->close();
    expectNotifications(1, 1);
    for (qvr::ReceivedCommand command; smallQueue.try_pop(command);)
        command.reset();
    EXPECT_TRUE(waitUntil([&] { return PayloadCommand::alive() == aliveAtStart_; }))
        << "the waiting command goes with the closed connection";
}

struct ConnectCase
{
    const char* name;
    bool bound;
    bool fixedLocalPort;
};

class ClientConnectTest : public ClientNetTest, public ::testing::WithParamInterface<ConnectCase>
{
protected:
    // A fixed local port must differ from every destination: a socket connecting from a port
    // to the same port on loopback connects to itself.
    tcp::endpoint localEndpoint(const std::vector<tcp::endpoint>& destinations)
    {
        if (!GetParam().bound)
            return kUnbound;
        if (!GetParam().fixedLocalPort)
            return kLoopbackAnyPort;
        for (;;)
        {
            const auto port = refusingEndpoint().port();
            if (std::none_of(destinations.begin(), destinations.end(),
                             [port](const tcp::endpoint& destination) { return destination.port() == port; }))
                return tcp::endpoint(asio::ip::address_v4::loopback(), port);
        }
    }
};

TEST_P(ClientConnectTest, RefusingEndpointIsSkippedForTheLiveOne)
{
    const std::vector<tcp::endpoint> destinations = {refusingEndpoint(), listener_.endpoint()};
    const auto local = localEndpoint(destinations);
    makeClient(local);
    ASSERT_TRUE(client_->connect(destinations));
    auto peer = listener_.accept();
    ASSERT_TRUE(peer.is_open());
    if (GetParam().fixedLocalPort)
    {
        EXPECT_EQ(peer.remote_endpoint().port(), local.port()) << "re-bound to another local port";
    }
    expectNotifications(1, 0);
    if (GetParam().bound)
    {
        EXPECT_TRUE(TraceLines::get().waitFor("Client::do_connect - failed error info - "));
        EXPECT_TRUE(TraceLines::get().waitFor(
            "Client::do_connect - failed - trying again with additional end points"));
    }
    // The connection works.
    client_->send(new PayloadCommand(numberedPayload(5, 10)));
    ReceivedMessage received;
    ASSERT_EQ(readMessage(peer, received), ReadResult::Complete);
    EXPECT_EQ(numberOf(received.body), 5u);
}

TEST_P(ClientConnectTest, AllEndpointsRefusingGiveOneDisconnect)
{
    const std::vector<tcp::endpoint> destinations = {refusingEndpoint(), refusingEndpoint()};
    makeClient(localEndpoint(destinations));
    ASSERT_TRUE(client_->connect(destinations));
    expectNotifications(0, 1);
    if (!GetParam().bound)
    {
        EXPECT_TRUE(TraceLines::get().waitFor("Client::do_connect - failed 0.0.0.0 0 error info - "));
    }
}

INSTANTIATE_TEST_SUITE_P(LocalEndpoints, ClientConnectTest,
                         ::testing::Values(ConnectCase{"Unbound", false, false},
                                           ConnectCase{"BoundAnyPort", true, false},
                                           ConnectCase{"BoundFixedPort", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientNetTest, EmptyEndpointListStartsNothing)
{
    makeClient(kUnbound);
    EXPECT_FALSE(client_->connect({}));
    expectNotifications(0, 0);
}

TEST_F(ClientNetTest, PeerCloseWhileBothDirectionsAreBusyGivesOneDisconnect)
{
    auto peer = connectToPeer();
    // Keep writes outstanding so that the write and the read both fail.
    for (uint32_t i = 0; i < 200; ++i)
        client_->send(new PayloadCommand(numberedPayload(i, PROTOCOL_MAX_BODY_SIZE)));
    peer.close();
    expectNotifications(1, 1);
    for (uint32_t i = 0; i < 20; ++i)
        client_->send(new PayloadCommand(numberedPayload(i, 8)));
    expectNotifications(1, 1);
}

TEST_F(ClientNetTest, PeerClosingMidMessageQueuesNothing)
{
    auto peer = connectToPeer();
    auto partial = payloadMessage(numberedPayload(1, 100));
    partial.resize(PROTOCOL_HEADER_SIZE + 50);
    ASSERT_TRUE(sendAll(peer, partial));
    peer.close();
    expectNotifications(1, 1);
    EXPECT_TRUE(TraceLines::get().waitFor("Client::do_read_body - error "));
    qvr::ReceivedCommand command;
    EXPECT_FALSE(queue_.try_pop(command));
}

TEST_F(ClientNetTest, CloseOnConnectedClientAbortsTheReadAndNotifiesOnce)
{
    auto peer = connectToPeer();
    client_->close();
    expectNotifications(1, 1);
    EXPECT_TRUE(TraceLines::get().waitFor("Client::do_read_header - error "));
    char byte = 0;
    EXPECT_EQ(readExactly(peer, &byte, 1), ReadResult::EndOfFile);
}

TEST_F(ClientNetTest, CloseOnNeverOpenedClientOnlyTraces)
{
    makeClient(kUnbound);
    client_->close();
    EXPECT_TRUE(TraceLines::get().waitFor("Client::close - handling close"));
    EXPECT_TRUE(TraceLines::get().waitFor("Client::close - catch error"));
    expectNotifications(0, 0);
}

TEST_F(ClientNetTest, CloseWhileTryingFurtherEndpointsStopsTheWalk)
{
    makeClient(kLoopbackAnyPort);
    {
        // close() must be queued before the loop sees the first attempt's outcome: on a free
        // loop the refusal and the connect to the second endpoint can both complete before
        // close() is called at all, and the client is then rightly connected when it comes.
        LoopHold hold(network_.io());
        ASSERT_TRUE(client_->connect({refusingEndpoint(), listener_.endpoint()}));
        client_->close();
    }
    // The first attempt was aborted, or its refusal was handled after close() and the walk
    // stopped there: no connection is made behind the owner's back. A connection made on the
    // way would have been accepted by the listener's system before the disconnect.
    expectNotifications(0, 1);
    EXPECT_FALSE(listener_.accept(200ms).is_open()) << "the second endpoint was tried after close()";
}

TEST_F(ClientNetTest, CommandsLeftUnsentAreDeletedWithTheClient)
{
    auto peer = connectToPeer();
    client_->close();
    expectNotifications(1, 1);
    for (uint32_t i = 0; i < 10; ++i)
        client_->send(new PayloadCommand(numberedPayload(i, 8)));
    network_.flush();
    EXPECT_EQ(PayloadCommand::alive(), aliveAtStart_ + 10);
    client_.reset();
    EXPECT_EQ(PayloadCommand::alive(), aliveAtStart_);
}
} // namespace

namespace
{
// A peer that never reads: the commands waiting for it are bounded, and its connection ends
// once they reach the bound. Without the bound the client kept every command it was given.
TEST_F(ClientNetTest, APeerThatNeverReadsIsCutOffAtTheWriteBound)
{
    auto peer = connectToPeer();
    asio::error_code ignored;
    peer.set_option(asio::socket_base::receive_buffer_size(4096), ignored);
    const uint32_t limit = 4 * static_cast<uint32_t>(qvr::Client::kMaxQueuedWrites);
    uint32_t sent = 0;
    for (; sent < limit && handler_.disconnected == 0; ++sent)
    {
        client_->send(new PayloadCommand(numberedPayload(sent, 1000)));
        if (sent % 1000 == 999)
            network_.flush();
        ASSERT_LE(PayloadCommand::alive() - aliveAtStart_,
                  static_cast<int>(qvr::Client::kMaxQueuedWrites) + 1000);
    }
    network_.flush();
    EXPECT_EQ(handler_.disconnected, 1) << sent << " commands queued for a peer that never reads";
    EXPECT_GE(client_->droppedWritesCount(), 1u);
    EXPECT_TRUE(TraceLines::get().waitFor("commands wait for the peer"));
    for (uint32_t i = 0; i < 100; ++i)
        client_->send(new PayloadCommand(numberedPayload(i, 8)));
    network_.flush();
    EXPECT_LE(PayloadCommand::alive() - aliveAtStart_, static_cast<int>(qvr::Client::kMaxQueuedWrites))
        << "nothing more piles up once the connection is gone";
}

// One peer holds at most its share of the owner's queue; once the owner handled some, its
// next commands get in again.
TEST_F(ClientNetTest, APeerHoldsAtMostItsShareOfTheReceiveQueue)
{
    auto peer = connectToPeer();
    const int share = qvr::Client::kQueueShare;
    std::vector<char> burst;
    for (int i = 0; i < share + 10; ++i)
    {
        const auto message = payloadMessage(numberedPayload(static_cast<uint32_t>(i), 8));
        burst.insert(burst.end(), message.begin(), message.end());
    }
    ASSERT_TRUE(sendAll(peer, burst));
    ASSERT_TRUE(waitUntil([&] { return client_->droppedOverShareCount() == 10; }));
    EXPECT_EQ(queue_.size(), share);

    qvr::ReceivedCommand command;
    ASSERT_TRUE(queue_.try_pop(command));
    EXPECT_EQ(numberOf(dynamic_cast<PayloadCommand*>(command.get())->payload_), 0u);
    command.reset();
    ASSERT_TRUE(sendAll(peer, payloadMessage(numberedPayload(7777, 8))));
    ASSERT_TRUE(waitUntil([&] { return queue_.size() == share; }));
    EXPECT_EQ(client_->droppedOverShareCount(), 10u);
}
} // namespace
