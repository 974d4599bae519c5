// The TCP server and its connections against real loopback peers: ports, both directions,
// framing limits, per-peer send rings and stop.

#include <gtest/gtest.h>

#include <future>
#include <numeric>

#include "foundation/QVRCommands.h"
#include "foundation/tests/ClientTestSupport.h"
#include "helper/Server.h"
#include "testing/TestSupport.h"

using namespace tcp_test;
using testing_support::waitUntil;

namespace
{
const tcp::endpoint kLoopback(asio::ip::address_v4::loopback(), 0);

class ServerNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testing_support::insideTestNetwork())
            GTEST_SKIP() << "needs the private test network (scripts/netns-run.sh)";
        TraceLines::get().clear();
        aliveAtStart_ = PayloadCommand::alive();
        server_ = std::make_unique<qvr::Server>(network_.io(), kLoopback, &factory_, &queue_);
        port_ = server_->getPort();
    }

    void TearDown() override
    {
        if (server_)
        {
            server_->stop();
            server_.reset();
        }
        network_.stop();
        qvr::ReceivedCommand command;
        while (queue_.try_pop(command))
        {
        }
    }

    tcp::endpoint serverEndpoint() const { return tcp::endpoint(asio::ip::address_v4::loopback(), port_); }

    // A blocking raw peer connected to the server, once the server has taken it.
    tcp::socket connectRawPeer(size_t expectedClients)
    {
        tcp::socket socket(peerIo_);
        socket.connect(serverEndpoint());
        socket.non_blocking(true);
        EXPECT_TRUE(waitUntil([&] { return server_->getConnectedClients().size() == expectedClients; }));
        return socket;
    }

    // Holds the network thread until the returned promise is set: what is sent meanwhile waits.
    std::promise<void> holdNetworkThread()
    {
        std::promise<void> release;
        auto released = release.get_future().share();
        auto holding = std::make_shared<std::atomic<bool>>(false);
        asio::post(network_.io(),
                   [holding, released]
                   {
                       *holding = true;
                       released.wait();
                   });
        EXPECT_TRUE(waitUntil([&] { return holding->load(); }));
        return release;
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

    int aliveAtStart_ = 0;
    NetworkThread network_;
    asio::io_context peerIo_;
    TestFactory factory_;
    qvr::QVRCommandQueue queue_;
    std::unique_ptr<qvr::Server> server_;
    unsigned short port_ = 0;
};

TEST_F(ServerNetTest, ServersGetDifferentSystemChosenPorts)
{
    qvr::Server second(network_.io(), kLoopback, &factory_, &queue_);
    const auto secondPort = second.getPort();
    EXPECT_NE(port_, 0);
    EXPECT_NE(secondPort, 0);
    EXPECT_NE(port_, secondPort);
    EXPECT_TRUE(TraceLines::get().waitFor("Server::getPort - " + std::to_string(secondPort)));
    second.stop();
}

TEST_F(ServerNetTest, SendWithoutConnectionsDoesNothing)
{
    server_->send(std::make_shared<PayloadCommand>(numberedPayload(1, 8)));
    network_.flush();
    EXPECT_TRUE(server_->getConnectedClients().empty());
    EXPECT_FALSE(server_->hasClients());
    EXPECT_EQ(PayloadCommand::alive(), aliveAtStart_);
}

TEST_F(ServerNetTest, ClientAndServerExchangeCommandsInOrder)
{
    RecordingHandler handler;
    qvr::QVRCommandQueue clientQueue;
    auto peerClient =
        std::make_shared<qvr::Client>(network_.io(), factory_, clientQueue, &handler,
                                      tcp::endpoint(asio::ip::address_v4::loopback(), 0), DeviceID());
    ASSERT_TRUE(peerClient->connect({serverEndpoint()}));
    ASSERT_TRUE(waitUntil([&] { return server_->hasClients(); }));

    // Client to server, including the peer's identity.
    const auto peerId = DeviceID::fromString("0123456789ABCDEF0123456789ABCDEF");
    auto* info = new UpdateDeviceInfo();
    info->deviceID_ = peerId;
    peerClient->send(info);
    for (uint32_t i = 0; i < 3; ++i)
        peerClient->send(new PayloadCommand(numberedPayload(i, 1000 * i + 4)));
    auto received = popAll(4);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_NE(dynamic_cast<UpdateDeviceInfo*>(received[0].get()), nullptr);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(dynamic_cast<PayloadCommand&>(*received[i + 1]).payload_, numberedPayload(i, 1000 * i + 4));
    EXPECT_EQ(server_->getConnectedClients().at(0)->getPeerDeviceID(), peerId);

    // Server to client: one shared command object written for the peer.
    for (uint32_t i = 0; i < 3; ++i)
        server_->send(std::make_shared<PayloadCommand>(numberedPayload(10 + i, PROTOCOL_MAX_BODY_SIZE - i)));
    std::vector<std::unique_ptr<Command>> atClient;
    ASSERT_TRUE(waitUntil(
        [&]
        {
            qvr::ReceivedCommand command;
            while (clientQueue.try_pop(command))
                atClient.emplace_back(command.release());
            return atClient.size() == 3;
        }));
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(dynamic_cast<PayloadCommand&>(*atClient[i]).payload_,
                  numberedPayload(10 + i, PROTOCOL_MAX_BODY_SIZE - i));

    peerClient->close();
    ASSERT_TRUE(waitUntil([&] { return handler.disconnected == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !server_->hasClients(); }));
}

TEST_F(ServerNetTest, CommandTooLargeForAMessageIsNotSentAndTheNextIs)
{
    auto peer = connectRawPeer(1);
    server_->send(std::make_shared<PayloadCommand>(numberedPayload(1, PROTOCOL_MAX_BODY_SIZE + 1)));
    server_->send(std::make_shared<PayloadCommand>(numberedPayload(2, 8)));
    ReceivedMessage received;
    ASSERT_EQ(readMessage(peer, received), ReadResult::Complete);
    EXPECT_EQ(received.body, numberedPayload(2, 8));
    EXPECT_EQ(server_->getConnectedClients().size(), 1u);
}

TEST_F(ServerNetTest, ReadLoopSkipsUnknownIdsAndDropsOversizeHeaders)
{
    auto peer = connectRawPeer(1);
    std::vector<char> bytes;
    auto append = [&](const std::vector<char>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); };
    append(message(kUnknownId, 5, std::vector<char>(5, 'u')));
    append(message(kPayloadId, 0, {}));
    append(payloadMessage(numberedPayload(7, PROTOCOL_MAX_BODY_SIZE)));
    append(
        message(kPayloadId, PROTOCOL_MAX_BODY_SIZE + 1, std::vector<char>(PROTOCOL_MAX_BODY_SIZE + 1, 'o')));
    ASSERT_TRUE(sendAll(peer, bytes));

    auto received = popAll(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(dynamic_cast<PayloadCommand&>(*received[0]).payload_.empty());
    EXPECT_EQ(dynamic_cast<PayloadCommand&>(*received[1]).payload_,
              numberedPayload(7, PROTOCOL_MAX_BODY_SIZE));
    EXPECT_TRUE(TraceLines::get().waitFor("ClientConnection::do_read_body - failed to create command "));
    EXPECT_TRUE(TraceLines::get().waitFor("Command::read - total size exceeds PROTOCOL_MAX_COMMAND_SIZE"));
    EXPECT_TRUE(waitUntil([&] { return !server_->hasClients(); }));
    EXPECT_TRUE(server_->getConnectedClients().empty());
    network_.flush();
    qvr::ReceivedCommand extra;
    EXPECT_FALSE(queue_.try_pop(extra)) << "the oversize message must not be read";
}

TEST_F(ServerNetTest, PeerThatConnectsAndClosesIsRemoved)
{
    {
        auto peer = connectRawPeer(1);
        EXPECT_TRUE(server_->hasClients());
    }
    EXPECT_TRUE(waitUntil([&] { return !server_->hasClients(); }));
    EXPECT_TRUE(server_->getConnectedClients().empty());
    EXPECT_TRUE(TraceLines::get().waitFor("ClientConnection::do_read_header - network error "));
    EXPECT_TRUE(TraceLines::get().waitFor("Server::handleError"));
}

TEST_F(ServerNetTest, SecondReportOfARemovedConnectionLeavesTheListAlone)
{
    auto stays = connectRawPeer(1);
    // This peer reads nothing, so a write to it stays outstanding; then it goes away: the
    // read fails first (removal), the outstanding write fails after (second report).
    tcp::socket leaves(peerIo_);
    leaves.open(tcp::v4());
    leaves.set_option(asio::socket_base::receive_buffer_size(4096));
    leaves.connect(serverEndpoint());
    ASSERT_TRUE(waitUntil([&] { return server_->getConnectedClients().size() == 2; }));
    std::thread drain(
        [&]
        {
            ReceivedMessage received;
            while (readMessage(stays, received, 200ms) == ReadResult::Complete)
            {
            }
        });
    // More than the kernel's send buffer and the ring hold together.
    for (uint32_t i = 0; i < 250; ++i)
        server_->send(std::make_shared<PayloadCommand>(numberedPayload(i, PROTOCOL_MAX_BODY_SIZE)));
    network_.flush();
    // Reset instead of an orderly close, so the pending write fails at once.
    leaves.set_option(asio::socket_base::linger(true, 0));
    leaves.close();

    EXPECT_TRUE(waitUntil([&] { return TraceLines::get().count("Server::handleError") >= 2; }));
    ASSERT_EQ(server_->getConnectedClients().size(), 1u);
    EXPECT_TRUE(server_->hasClients());
    drain.join();
}

TEST_F(ServerNetTest, SlowPeerLosesOnlyItsOwnMessages)
{
    // The slow peer reads nothing until the end; a small receive buffer makes its side fill
    // quickly, so its ring of 100 overflows.
    tcp::socket slow(peerIo_);
    slow.open(tcp::v4());
    slow.set_option(asio::socket_base::receive_buffer_size(4096));
    slow.connect(serverEndpoint());
    slow.non_blocking(true);
    ASSERT_TRUE(waitUntil([&] { return server_->getConnectedClients().size() == 1; }));
    auto fast = connectRawPeer(2);

    constexpr uint32_t kMessages = 600;
    constexpr size_t kBody = 16000;
    std::atomic<uint32_t> fastReceived{0};
    std::atomic<bool> fastInOrder{true};
    std::thread fastReader(
        [&]
        {
            for (uint32_t i = 0; i < kMessages; ++i)
            {
                ReceivedMessage received;
                if (readMessage(fast, received) != ReadResult::Complete ||
                    received.body != numberedPayload(i, kBody))
                {
                    fastInOrder = false;
                    return;
                }
                ++fastReceived;
            }
        });
    for (uint32_t i = 0; i < kMessages; ++i)
    {
        // Keep the fast peer's ring from overflowing: it must get every message.
        ASSERT_TRUE(waitUntil([&] { return !fastInOrder || fastReceived + 50 > i; }));
        server_->send(std::make_shared<PayloadCommand>(numberedPayload(i, kBody)));
    }
    fastReader.join();
    EXPECT_TRUE(fastInOrder);
    EXPECT_EQ(fastReceived, kMessages);

    // The slow peer now reads what it was given: a run in order, with the rest dropped.
    uint32_t slowReceived = 0;
    for (;;)
    {
        ReceivedMessage received;
        if (readMessage(slow, received, 300ms) != ReadResult::Complete)
            break;
        ASSERT_EQ(received.body, numberedPayload(slowReceived, kBody));
        ++slowReceived;
    }
    EXPECT_GT(slowReceived, 100u);
    EXPECT_LT(slowReceived, kMessages);
    EXPECT_EQ(server_->getConnectedClients().size(), 2u) << "dropping messages must not drop the peer";
    EXPECT_TRUE(waitUntil([&] { return PayloadCommand::alive() == aliveAtStart_; }));
}

// Exactly the ring's capacity waits besides the message being written: with the network
// thread held, the first send goes to the write, the next 100 fill the ring and the 101st
// waiting one is dropped; a send after the ring drained goes out again.
TEST_F(ServerNetTest, TheHundredAndFirstWaitingSendIsDropped)
{
    auto peer = connectRawPeer(1);
    auto release = holdNetworkThread();
    constexpr uint32_t kSent = 1 + qvr::ClientConnection::kSendRingCapacity + 1;
    for (uint32_t i = 0; i < kSent; ++i)
        server_->send(std::make_shared<PayloadCommand>(numberedPayload(i, 100)));
    release.set_value();

    std::vector<uint32_t> numbers;
    for (ReceivedMessage received; readMessage(peer, received, 300ms) == ReadResult::Complete;)
        numbers.push_back(numberOf(received.body));
    std::vector<uint32_t> expected(kSent - 1);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(numbers, expected);

    server_->send(std::make_shared<PayloadCommand>(numberedPayload(500, 100)));
    ReceivedMessage after;
    ASSERT_EQ(readMessage(peer, after), ReadResult::Complete);
    EXPECT_EQ(numberOf(after.body), 500u);
}

// A lasting message (an instance list, an instance's colour) that finds the ring full is not
// lost: the latest of each kind waits aside and goes out, in the order sent, as soon as the
// ring has room, before anything sent later; an ordinary message meanwhile is dropped.
TEST_F(ServerNetTest, LastingMessagesAFullRingHadNoRoomForGoOutOnceItHas)
{
    auto peer = connectRawPeer(1);
    const PluginID first = PluginID::createRandom();
    const PluginID second = PluginID::createRandom();
    auto lasting = [](uint32_t number, const PluginID& subject)
    { return qvr::WireMessage::lasting(PayloadCommand(numberedPayload(number, 100)), subject); };
    {
        auto release = holdNetworkThread();
        for (uint32_t i = 0; i < 1 + qvr::ClientConnection::kSendRingCapacity; ++i)
            server_->send(std::make_shared<PayloadCommand>(numberedPayload(i, 100)));
        server_->send(lasting(200, first));
        server_->send(lasting(201, second));
        server_->send(std::make_shared<PayloadCommand>(numberedPayload(300, 100)));
        server_->send(lasting(202, first)); // replaces 200
        release.set_value();
    }
    std::vector<uint32_t> numbers;
    for (ReceivedMessage received; readMessage(peer, received, 300ms) == ReadResult::Complete;)
        numbers.push_back(numberOf(received.body));
    std::vector<uint32_t> expected(1 + qvr::ClientConnection::kSendRingCapacity);
    std::iota(expected.begin(), expected.end(), 0u);
    expected.push_back(201);
    expected.push_back(202);
    EXPECT_EQ(numbers, expected);

    // Aside again while the ring is full; what is sent once it has room comes after it.
    {
        auto release = holdNetworkThread();
        for (uint32_t i = 0; i < 1 + qvr::ClientConnection::kSendRingCapacity; ++i)
            server_->send(std::make_shared<PayloadCommand>(numberedPayload(400 + i, 100)));
        server_->send(lasting(600, second));
        release.set_value();
    }
    numbers.clear();
    for (ReceivedMessage received; readMessage(peer, received, 300ms) == ReadResult::Complete;)
        numbers.push_back(numberOf(received.body));
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 600u);
    EXPECT_EQ(numbers.size(), 2 + qvr::ClientConnection::kSendRingCapacity);
    server_->send(std::make_shared<PayloadCommand>(numberedPayload(700, 100)));
    ReceivedMessage after;
    ASSERT_EQ(readMessage(peer, after), ReadResult::Complete);
    EXPECT_EQ(numberOf(after.body), 700u);
}

// A peer that stops reading for a while (its socket full, the ring full of meter data that
// goes stale) is sent a new instance list meanwhile: once it reads again it ends with that
// list, not with the one before, and the meter data that waited too long is not replayed.
TEST_F(ServerNetTest, AStalledPeerEndsWithTheLastStateItWasSent)
{
    tcp::socket stalled(peerIo_);
    stalled.open(tcp::v4());
    stalled.set_option(asio::socket_base::receive_buffer_size(4096));
    stalled.connect(serverEndpoint());
    stalled.non_blocking(true);
    ASSERT_TRUE(waitUntil([&] { return server_->getConnectedClients().size() == 1; }));

    constexpr size_t kBody = 8000;
    server_->send(qvr::WireMessage::lasting(PayloadCommand(numberedPayload(1000, kBody))));
    // Far more meter data than the socket and the ring hold, the new state in the middle.
    for (uint32_t i = 0; i < 400; ++i)
    {
        if (i == 200)
            server_->send(qvr::WireMessage::lasting(PayloadCommand(numberedPayload(1001, kBody))));
        server_->send(qvr::WireMessage::perishable(PayloadCommand(numberedPayload(i, kBody)), 100ms));
    }
    std::this_thread::sleep_for(300ms);

    std::vector<uint32_t> states;
    uint32_t meterMessages = 0;
    for (ReceivedMessage received; readMessage(stalled, received, 300ms) == ReadResult::Complete;)
    {
        const auto number = numberOf(received.body);
        if (number >= 1000)
            states.push_back(number);
        else
            ++meterMessages;
    }
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), 1001u);
    EXPECT_LT(meterMessages, 100u) << "stale meter data was replayed";
    EXPECT_EQ(server_->getConnectedClients().size(), 1u);
}

// A perishable message that has waited past its lifetime for its peer is dropped unwritten;
// an ordinary one that waited as long, and a perishable one still fresh, are written in order.
TEST_F(ServerNetTest, PerishableMessagesThatWaitedPastTheirLifetimeAreDroppedOthersAreWritten)
{
    auto peer = connectRawPeer(1);
    auto release = holdNetworkThread();
    for (uint32_t i = 0; i < 6; ++i)
    {
        const PayloadCommand command(numberedPayload(i, 100));
        server_->send(i % 2 == 0 ? qvr::WireMessage::perishable(command, 50ms)
                                 : qvr::WireMessage::from(command));
    }
    std::this_thread::sleep_for(100ms);
    server_->send(qvr::WireMessage::perishable(PayloadCommand(numberedPayload(6, 100)), 5s));
    release.set_value();

    std::vector<uint32_t> numbers;
    for (ReceivedMessage received; readMessage(peer, received, 300ms) == ReadResult::Complete;)
        numbers.push_back(numberOf(received.body));
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 3, 5, 6}));
    EXPECT_EQ(server_->getConnectedClients().size(), 1u);
}

// A peer holds at most its share of the owner's receive queue: beyond it its own commands
// are dropped, another peer's still get in, and the share frees as the owner handles them.
TEST_F(ServerNetTest, APeerBeyondItsQueueShareLosesOnlyItsOwnCommands)
{
    auto flooder = connectRawPeer(1);
    auto other = connectRawPeer(2);
    for (uint32_t i = 0; i < 200; ++i)
        ASSERT_TRUE(sendAll(flooder, payloadMessage(numberedPayload(i, 20))));
    ASSERT_TRUE(waitUntil([&] { return TraceLines::get().count("queue share used up") >= 1; }));
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(sendAll(other, payloadMessage(numberedPayload(1000 + i, 20))));

    // Nothing is handled yet: the queue holds the flooder's share and the other's three.
    const auto expected = static_cast<int64_t>(qvr::ClientConnection::kQueueShare + 3);
    ASSERT_TRUE(waitUntil([&] { return queue_.size() == expected; }));
    std::vector<uint32_t> fromFlooder, fromOther;
    for (int64_t i = 0; i < expected; ++i)
    {
        qvr::ReceivedCommand owned;
        ASSERT_TRUE(queue_.try_pop(owned));
        const auto number = numberOf(dynamic_cast<PayloadCommand&>(*owned).payload_);
        (number >= 1000 ? fromOther : fromFlooder).push_back(number);
    }
    EXPECT_EQ(fromFlooder.size(), static_cast<size_t>(qvr::ClientConnection::kQueueShare));
    EXPECT_EQ(fromOther, (std::vector<uint32_t>{1000, 1001, 1002}));

    // Handled and deleted: the flooder has its share again. Flood messages the server had not
    // read yet may take the freed share first, so the owner goes on handling while the flooder
    // sends until one of its new commands gets in.
    bool arrived = false;
    waitUntil(
        [&]
        {
            if (!sendAll(flooder, payloadMessage(numberedPayload(300, 20))))
                return false;
            qvr::ReceivedCommand owned;
            while (!arrived && queue_.try_pop(owned))
            {
                arrived = numberOf(dynamic_cast<PayloadCommand&>(*owned).payload_) == 300;
            }
            return arrived;
        });
    EXPECT_TRUE(arrived);
}

// An owner names the commands it handles; the others are skipped on the network thread
// without building an object, and the stream stays in step.
TEST_F(ServerNetTest, CommandsTheOwnerDoesNotHandleAreDroppedBeforeAnyObjectIsBuilt)
{
    struct CountingFactory : TestFactory
    {
        Command* createCommand(unsigned short commandType) override
        {
            ++created;
            return TestFactory::createCommand(commandType);
        }
        std::atomic<int> created{0};
    } counting;
    qvr::QVRCommandQueue queue;
    qvr::Server server(network_.io(), kLoopback, &counting, &queue, {UpdateDeviceInfo::kCommandType});
    tcp::socket peer(peerIo_);
    peer.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server.getPort()));
    for (uint32_t i = 0; i < 50; ++i)
        ASSERT_TRUE(sendAll(peer, payloadMessage(numberedPayload(i, 2000))));
    UpdateDeviceInfo info;
    info.deviceID_ = DeviceID::createRandom();
    std::vector<char> bytes(PROTOCOL_MAX_COMMAND_SIZE);
    ASSERT_TRUE(info.write(bytes.data(), PROTOCOL_MAX_COMMAND_SIZE));
    bytes.resize(info.messageSize());
    ASSERT_TRUE(sendAll(peer, bytes));

    qvr::ReceivedCommand owned;
    ASSERT_TRUE(waitUntil([&] { return queue.try_pop(owned); }));
    EXPECT_EQ(owned->commandType_, UpdateDeviceInfo::kCommandType);
    EXPECT_EQ(counting.created.load(), 1);
    server.stop();
}

TEST_F(ServerNetTest, StopClosesEveryConnectionAndTheAcceptor)
{
    RecordingHandler handler;
    std::vector<std::shared_ptr<qvr::Client>> clients;
    for (int i = 0; i < 3; ++i)
    {
        clients.push_back(std::make_shared<qvr::Client>(network_.io(), factory_, queue_, &handler,
                                                        tcp::endpoint(asio::ip::address_v4::any(), 0),
                                                        DeviceID()));
        ASSERT_TRUE(clients.back()->connect({serverEndpoint()}));
    }
    ASSERT_TRUE(
        waitUntil([&] { return server_->getConnectedClients().size() == 3 && handler.connected == 3; }));
    server_->send(std::make_shared<PayloadCommand>(numberedPayload(1, 100)));

    const auto started = std::chrono::steady_clock::now();
    server_->stop();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    EXPECT_TRUE(waitUntil([&] { return handler.disconnected == 3; }));
    EXPECT_TRUE(TraceLines::get().waitFor("ClientConnection::stop - socket is open"));

    // Nobody is listening any more.
    tcp::socket late(peerIo_);
    asio::error_code ec;
    late.connect(serverEndpoint(), ec);
    EXPECT_EQ(ec, asio::error::connection_refused);
    server_.reset();
    network_.flush();
    for (auto& client : clients)
        client->close();
    network_.flush();
}
} // namespace
