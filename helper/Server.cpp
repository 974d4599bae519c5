#include "helper/Server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>
#include <utility>

#include "foundation/AsioGuards.h"
#include "foundation/QVRCommands.h"
#include "foundation/Trace.h"

namespace qvr
{
namespace
{
constexpr unsigned long long kNetwork = kPriority_Medium | kCategory_Network;

// The bridge a bridge/plug-in command speaks for, when it names one; announcement tells
// whether it is the UpdateDeviceInfo that binds a connection. The helper protocol shares ids
// with other classes, so the class decides, not the id.
struct BridgeClaim
{
    DeviceID id;
    bool announcement = false;
};

std::optional<BridgeClaim> bridgeClaimOf(const Command& command)
{
    switch (command.commandType_)
    {
    case UpdateDeviceInfo::kCommandType:
        if (const auto* info = dynamic_cast<const UpdateDeviceInfo*>(&command))
            return BridgeClaim{info->deviceID_, true};
        break;
    case UpdateMeasureMeterTypes::kCommandType:
        if (const auto* types = dynamic_cast<const UpdateMeasureMeterTypes*>(&command))
            return BridgeClaim{types->deviceID_, false};
        break;
    case SendMeterData::kCommandType:
        if (const auto* send = dynamic_cast<const SendMeterData*>(&command))
            return BridgeClaim{send->deviceID_, false};
        break;
    default:
        break;
    }
    return std::nullopt;
}

// A scratch buffer per thread that serialises; cleared before every write, so bytes a
// writer skips go out as zero.
char* serialisingBuffer()
{
    thread_local std::array<char, PROTOCOL_MAX_COMMAND_SIZE> buffer;
    buffer.fill(0);
    return buffer.data();
}
} // namespace

// ---------------------------------------------------------------------------------------------
// WireMessage

std::shared_ptr<const WireMessage> WireMessage::from(const Command& command)
{
    return build(command);
}

std::shared_ptr<WireMessage> WireMessage::build(const Command& command)
{
    char* buffer = serialisingBuffer();
    if (!command.write(buffer, PROTOCOL_MAX_COMMAND_SIZE))
    {
        // Its writer traced why. What is in the buffer is a bare header the peer would take
        // for an empty command of that kind, so nothing goes out.
        TRACE(kNetwork, "ClientConnection::do_write - command %d not sent",
              static_cast<int>(command.commandType_));
        return nullptr;
    }
    auto message = std::make_shared<WireMessage>();
    const size_t total = std::min<size_t>(command.messageSize(), PROTOCOL_MAX_COMMAND_SIZE);
    message->bytes_.assign(buffer, buffer + total);
    message->commandType_ = command.commandType_;
    return message;
}

std::shared_ptr<const WireMessage> WireMessage::lasting(const Command& command, const PluginID& subject)
{
    auto message = build(command);
    if (message != nullptr)
    {
        message->lasting_ = true;
        message->subject_ = subject;
    }
    return message;
}

std::shared_ptr<const WireMessage> WireMessage::perishable(const Command& command, Clock::duration lifetime)
{
    auto message = build(command);
    if (message != nullptr)
        message->staleAfter_ = Clock::now() + lifetime;
    return message;
}

// ---------------------------------------------------------------------------------------------
// Server

Server::Server(asio::io_context& ioContext, const asio::ip::tcp::endpoint& endpoint, CommandFactory* factory,
               QVRCommandQueue* queue, const std::vector<uint16_t>& handledCommands)
    : io_context_(ioContext), factory_(factory), acceptor_(ioContext), queue_(queue),
      life_(std::make_shared<Life>())
{
    if (!handledCommands.empty())
    {
        auto handled = std::make_shared<std::vector<bool>>(65536, false);
        for (auto id : handledCommands)
            (*handled)[id] = true;
        handledCommands_ = std::move(handled);
    }
    // The throwing forms name the failed step in the error; the owner catches it in its start.
    acceptor_.open(endpoint.protocol());
#if defined(SO_NOSIGPIPE)
    // Linux sends with MSG_NOSIGNAL instead; elsewhere the socket itself must be told.
    acceptor_.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_NOSIGPIPE>(true));
#endif
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(128);
    life_->server = this;
    TRACE(kNetwork, "Server::Server");
    do_accept();
}

Server::~Server()
{
    TRACE(kNetwork, "Server::~Server");
    hasClients_ = false;
    stopping_ = true;
    // Also when the owner skipped stop(): no connection may report to a deleted server, and the
    // acceptor is touched on the network thread only.
    runOnNetworkThread(
        [this]
        {
            std::vector<std::shared_ptr<ClientConnection>> connections;
            std::vector<std::weak_ptr<ClientConnection>> removed;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connections = clients_;
                removed = removedClients_;
            }
            for (auto& connection : connections)
                connection->detach();
            for (auto& weak : removed)
                if (auto connection = weak.lock())
                    connection->detach();
            if (acceptor_.is_open())
            {
                asio::error_code ignored;
                acceptor_.cancel(ignored);
                acceptor_.close(ignored);
            }
        });
    std::lock_guard<std::mutex> lock(life_->mutex);
    life_->server = nullptr;
}

unsigned short Server::getPort()
{
    const unsigned short port = acceptor_.local_endpoint().port();
    TRACE(kNetwork, "Server::getPort - %d", static_cast<int>(port));
    return port;
}

void Server::do_accept()
{
    auto life = life_;
    acceptor_.async_accept(io_context_,
                           [life](const asio::error_code& ec, asio::ip::tcp::socket socket)
                           {
                               std::lock_guard<std::mutex> lock(life->mutex);
                               if (life->server == nullptr)
                               {
                                   asio::error_code ignored;
                                   socket.close(ignored);
                                   return;
                               }
                               Server* server = life->server;
                               runGuarded([&] { server->onAccept(ec, std::move(socket)); },
                                          [&]
                                          {
                                              TRACE(kNetwork, "ClientConnection::do_accept - error %d %s", -1,
                                                    "exception");
                                              if (!server->stopping_)
                                                  server->do_accept();
                                          });
                           });
}

void Server::onAccept(const asio::error_code& ec, asio::ip::tcp::socket socket)
{
    if (ec)
    {
        TRACE(kNetwork, "ClientConnection::do_accept - error %d %s", ec.value(), ec.message().c_str());
    }
    else
    {
        std::lock_guard<std::mutex> lock(mutex_);
        asio::error_code endpointError;
        socket.remote_endpoint(endpointError);
        if (!endpointError)
            socket.local_endpoint(endpointError);
        if (stopping_)
        {
            // stop() has already taken its list: a connection made now would never be closed.
            asio::error_code ignored;
            socket.close(ignored);
        }
        else if (endpointError)
        {
            TRACE(kNetwork, "ClientConnection::do_accept - error %d %s", endpointError.value(),
                  endpointError.message().c_str());
            asio::error_code ignored;
            socket.close(ignored);
        }
        else
        {
            auto connection = std::make_shared<ClientConnection>(std::move(socket), this, io_context_,
                                                                 factory_, queue_, handledCommands_);
            clients_.push_back(connection);
            hasClients_ = true;
            connection->start();
            closeOldestUnannouncedBeyondLimit();
        }
    }
    if (!stopping_)
        do_accept();
}

void Server::closeOldestUnannouncedBeyondLimit()
{
    const size_t limit = unannouncedLimit_.load();
    size_t unannounced = 0;
    for (const auto& connection : clients_)
        if (!connection->hasAnnounced())
            ++unannounced;
    // clients_ is in order of acceptance, so the first ones found are the oldest.
    for (auto it = clients_.begin(); unannounced > limit && it != clients_.end(); ++it)
        if (!(*it)->hasAnnounced())
        {
            if (unannouncedClosed_++ % 1000 == 0)
                TRACE(kNetwork,
                      "Server - more than %d connections never announced themselves, closing the oldest (%d)",
                      static_cast<int>(limit), static_cast<int>(unannouncedClosed_));
            (*it)->close();
            --unannounced;
        }
}

void Server::send(std::shared_ptr<Command> command)
{
    if (command)
        send(WireMessage::from(*command));
}

void Server::send(SharedWireMessage message)
{
    if (!message)
        return;
    std::vector<std::shared_ptr<ClientConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections = clients_;
    }
    sendToEach(std::move(connections), std::move(message));
}

void Server::sendToPeer(const DeviceID& peer, SharedWireMessage message)
{
    if (!message)
        return;
    std::shared_ptr<ClientConnection> target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto bound = peers_.find(peer);
        if (bound == peers_.end())
            return;
        for (auto& connection : clients_)
            if (connection.get() == bound->second)
                target = connection;
    }
    if (target)
        target->send(std::move(message));
}

void Server::sendToEach(std::vector<std::shared_ptr<ClientConnection>> connections, SharedWireMessage message)
{
    if (!message || connections.empty())
        return;
    // One step for all peers: with many connections a post per peer and message is most of
    // the cost of sending.
    asio::post(io_context_,
               [connections = std::move(connections), message = std::move(message)]
               {
                   for (const auto& connection : connections)
                       runGuarded([&] { connection->queueForWriting(message); }, [] {});
               });
}

bool Server::claimPeerID(ClientConnection* connection, const DeviceID& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto bound = peers_.find(id);
    if (bound != peers_.end() && bound->second != connection)
    {
        const auto holder = std::find_if(clients_.begin(), clients_.end(),
                                         [&](const auto& entry) { return entry.get() == bound->second; });
        if (holder != clients_.end())
        {
            // The holder may be a process that no longer runs (a bridge restarted before its
            // old connection ended) or a host gone from the network: it must show it is there.
            if (makeProbe_)
                (*holder)->probe(makeProbe_(), probeAnswerTime_);
            return false;
        }
    }
    peers_[id] = connection;
    return true;
}

void Server::setTakeoverProbe(std::function<SharedWireMessage()> makeProbe,
                              std::chrono::milliseconds answerTime)
{
    std::lock_guard<std::mutex> lock(mutex_);
    makeProbe_ = std::move(makeProbe);
    probeAnswerTime_ = answerTime;
}

std::vector<std::shared_ptr<ClientConnection>> Server::getConnectedClients()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clients_;
}

void Server::handleError(ClientConnection* connection)
{
    TRACE(kNetwork, "Server::handleError");
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = std::find_if(clients_.begin(), clients_.end(),
                              [connection](const auto& entry) { return entry.get() == connection; });
    if (found != clients_.end())
    {
        removedClients_.erase(std::remove_if(removedClients_.begin(), removedClients_.end(),
                                             [](const auto& weak) { return weak.expired(); }),
                              removedClients_.end());
        removedClients_.push_back(*found);
        clients_.erase(found);
    }
    for (auto it = peers_.begin(); it != peers_.end();)
        it = it->second == connection ? peers_.erase(it) : std::next(it);
    if (clients_.empty())
        hasClients_ = false;
}

void Server::stop()
{
    TRACE(kNetwork, "Server::stop");
    stopping_ = true;
    // The sockets are closed on the network thread, where every other socket step runs.
    runOnNetworkThread([this] { closeAll(); });

    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    for (int step = 0; acceptor_.is_open(); ++step)
    {
        TRACE(kNetwork, "Server::stop - closing the acceptor - %d", step);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Server::closeAll()
{
    std::vector<std::shared_ptr<ClientConnection>> connections;
    std::vector<std::weak_ptr<ClientConnection>> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections = clients_;
        removed = removedClients_;
    }
    for (auto& connection : connections)
        connection->stop();
    // Dropped connections may still have a chain that would report to this server.
    for (auto& weak : removed)
        if (auto connection = weak.lock())
            connection->detach();

    if (!acceptor_.is_open())
    {
        TRACE(kNetwork, "Server::stop - acceptor_ is not open");
        return;
    }
    asio::error_code ec;
    acceptor_.cancel(ec);
    asio::error_code closeError;
    acceptor_.close(closeError);
    if (ec || closeError)
        TRACE(kNetwork, "Server::stop - catch");
}

void Server::runOnNetworkThread(const std::function<void()>& step)
{
    if (io_context_.get_executor().running_in_this_thread() || io_context_.stopped())
    {
        step();
        return;
    }

    // Whoever claims the step runs it: normally the network thread; the caller takes it back
    // when the loop has stopped (or never runs), so stop() cannot hang.
    struct Handover
    {
        std::mutex mutex;
        std::condition_variable done;
        bool claimed = false;
        bool finished = false;
    };
    auto handover = std::make_shared<Handover>();
    auto claim = [handover]
    {
        std::lock_guard<std::mutex> lock(handover->mutex);
        if (handover->claimed)
            return false;
        handover->claimed = true;
        return true;
    };
    auto finish = [handover]
    {
        std::lock_guard<std::mutex> lock(handover->mutex);
        handover->finished = true;
        handover->done.notify_all();
    };

    asio::post(io_context_,
               [claim, finish, step]
               {
                   if (!claim())
                       return;
                   runGuarded([&] { step(); }, [] { TRACE(kNetwork, "Server::stop - catch"); });
                   finish();
               });

    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::unique_lock<std::mutex> lock(handover->mutex);
    while (!handover->finished)
    {
        handover->done.wait_for(lock, std::chrono::milliseconds(20));
        if (handover->finished || handover->claimed)
            continue;
        if (io_context_.stopped() || std::chrono::steady_clock::now() > giveUpAt)
        {
            handover->claimed = true;
            lock.unlock();
            runGuarded([&] { step(); }, [] { TRACE(kNetwork, "Server::stop - catch"); });
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// ClientConnection

ClientConnection::ClientConnection(asio::ip::tcp::socket socket, ClientNotificationHandler* handler,
                                   asio::io_context& ioContext, CommandFactory* factory,
                                   QVRCommandQueue* queue,
                                   std::shared_ptr<const std::vector<bool>> handledCommands)
    : handler_(handler), io_context_(ioContext), socket_(std::move(socket)), factory_(factory), queue_(queue),
      handledCommands_(std::move(handledCommands)), messageDeadline_(ioContext), probeDeadline_(ioContext)
{
    asio::error_code ec;
    const auto local = socket_.local_endpoint(ec);
    const auto remote = socket_.remote_endpoint(ec);
    TRACE(kNetwork, "ClientConnection::ClientConnection - Local %s, %d - Remote - %s, %d",
          addressText(local).c_str(), static_cast<int>(local.port()), addressText(remote).c_str(),
          static_cast<int>(remote.port()));
    // Meter messages are latency-bound; Nagle would hold small answers back.
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
#if defined(TCP_NOTSENT_LOWAT)
    // The socket takes more only once the network has taken what it holds, so the send ring,
    // where stale meter messages are dropped, is where the rest waits.
    socket_.set_option(
        asio::detail::socket_option::integer<IPPROTO_TCP, TCP_NOTSENT_LOWAT>(kUnsentBytesLimit), ec);
    if (ec)
        TRACE(kNetwork, "ClientConnection - unsent limit not set: %s", ec.message().c_str());
#endif
}

ClientConnection::~ClientConnection()
{
    TRACE(kNetwork, "ClientConnection::~ClientConnection");
    markGone();
    asio::error_code ignored;
    socket_.close(ignored);
}

void ClientConnection::start()
{
    TRACE(kNetwork, "ClientConnection::start");
    // Called by the thread that frees a place in this peer's share while it waits.
    std::weak_ptr<ClientConnection> weak = shared_from_this();
    queued_->resume = [weak]
    {
        if (auto self = weak.lock())
            asio::post(self->io_context_,
                       [self] { runGuarded([&] { self->resumeReading(); }, [&] { self->reportError(); }); });
    };
    do_read_header();
}

DeviceID ClientConnection::getPeerDeviceID()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return peerDeviceID_;
}

void ClientConnection::reportError()
{
    // Reading or writing failed: the peer is gone, and so is what it asked for.
    markGone();
    std::lock_guard<std::mutex> lock(mutex_);
    if (handler_ != nullptr)
        handler_->handleError(this);
    else
        TRACE(kNetwork, "ClientConnection::do_read_header - network error");
}

void ClientConnection::do_read_header()
{
    // Wait until the peer begins a message: an idle connection costs nothing, and the time
    // limit of a message runs from its first byte.
    auto self = shared_from_this();
    socket_.async_wait(asio::ip::tcp::socket::wait_read, [self](const asio::error_code& ec)
                       { runGuarded([&] { self->onReadable(ec); }, [&] { self->reportError(); }); });
}

void ClientConnection::onReadable(const asio::error_code& ec)
{
    if (ec)
    {
        onHeader(ec);
        return;
    }
    armMessageDeadline();
    if (!readBuffer_)
        readBuffer_ = std::make_unique<std::array<char, PROTOCOL_MAX_COMMAND_SIZE>>();
    readBuffer_->fill(0);
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(readBuffer_->data(), PROTOCOL_HEADER_SIZE), asio::transfer_all(),
                     [self](const asio::error_code& ec, size_t)
                     { runGuarded([&] { self->onHeader(ec); }, [&] { self->reportError(); }); });
}

void ClientConnection::armMessageDeadline()
{
    const uint64_t serial = ++messageSerial_;
    messageDeadline_.expires_after(kMessageTimeLimit);
    auto self = shared_from_this();
    messageDeadline_.async_wait([self, serial](const asio::error_code& ec)
                                { runGuarded([&] { self->onMessageDeadline(ec, serial); }, [] {}); });
}

void ClientConnection::onMessageDeadline(const asio::error_code& ec, uint64_t serial)
{
    // A later message or the completion of this one has moved the deadline on.
    if (ec || serial != messageSerial_)
        return;
    TRACE(kNetwork, "ClientConnection - message not complete within %d s, closing",
          static_cast<int>(kMessageTimeLimit.count()));
    // The pending read then fails and reports the connection to its server.
    asio::error_code ignored;
    socket_.cancel(ignored);
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

void ClientConnection::probe(SharedWireMessage message, std::chrono::milliseconds answerTime)
{
    if (!message)
        return;
    auto self = shared_from_this();
    asio::post(io_context_, [self, message = std::move(message), answerTime]() mutable
               { runGuarded([&] { self->startProbe(std::move(message), answerTime); }, [] {}); });
}

void ClientConnection::startProbe(SharedWireMessage message, std::chrono::milliseconds answerTime)
{
    if (probing_ || !socket_.is_open())
        return;
    TRACE(kNetwork, "ClientConnection - its DeviceID %s is claimed by another connection, probing",
          getPeerDeviceID().toString().c_str());
    probing_ = true;
    const uint64_t serial = ++probeSerial_;
    queueForWriting(std::move(message));
    probeDeadline_.expires_after(answerTime);
    auto self = shared_from_this();
    probeDeadline_.async_wait([self, serial](const asio::error_code& ec)
                              { runGuarded([&] { self->onProbeDeadline(ec, serial); }, [] {}); });
}

void ClientConnection::onProbeDeadline(const asio::error_code& ec, uint64_t serial)
{
    if (ec || serial != probeSerial_ || !probing_)
        return;
    TRACE(kNetwork, "ClientConnection - no answer to the probe for DeviceID %s, closing",
          getPeerDeviceID().toString().c_str());
    // The pending read then fails and reports the connection, which frees its id.
    asio::error_code ignored;
    socket_.cancel(ignored);
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

void ClientConnection::onHeader(const asio::error_code& ec)
{
    if (ec)
    {
        ++messageSerial_;
        messageDeadline_.cancel();
        TRACE(kNetwork, "ClientConnection::do_read_header - network error %d %s", ec.value(),
              ec.message().c_str());
        reportError();
        return;
    }
    // Command::read traces an oversize body ("total size exceeds PROTOCOL_MAX_COMMAND_SIZE").
    header_.read(readBuffer_->data(), PROTOCOL_HEADER_SIZE);
    if (header_.bodySize_ > PROTOCOL_MAX_BODY_SIZE)
    {
        // The body cannot fit the buffer and the stream cannot be resynchronised.
        ++messageSerial_;
        messageDeadline_.cancel();
        reportError();
        return;
    }
    do_read_body();
}

void ClientConnection::do_read_body()
{
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(readBuffer_->data() + PROTOCOL_HEADER_SIZE, header_.bodySize_),
                     asio::transfer_all(),
                     [self](const asio::error_code& ec, size_t)
                     { runGuarded([&] { self->onBody(ec); }, [&] { self->reportError(); }); });
}

void ClientConnection::onBody(const asio::error_code& ec)
{
    ++messageSerial_;
    messageDeadline_.cancel();
    if (ec)
    {
        TRACE(kNetwork, "ClientConnection::do_read_body - error %d %s", ec.value(), ec.message().c_str());
        reportError();
        return;
    }
    if (probing_)
    {
        // Anything the peer sends shows it is there.
        probing_ = false;
        ++probeSerial_;
        probeDeadline_.cancel();
    }
    const uint16_t id = header_.commandType_;
    if (handledCommands_ && !(*handledCommands_)[id])
    {
        // Nothing here acts on it: no object is built (an UpdateMeterData would be 786 KB).
        if (dropNotice(notHandled_))
            TRACE(kNetwork, "ClientConnection::do_read_body - command %d is not handled here, dropped (%d)",
                  static_cast<int>(id), static_cast<int>(notHandled_));
    }
    else
    {
        std::unique_ptr<Command> command(factory_->createCommand(id));
        if (!command)
        {
            TRACE(kNetwork, "ClientConnection::do_read_body - failed to create command ");
        }
        else
        {
            command->read(readBuffer_->data(), PROTOCOL_HEADER_SIZE + header_.bodySize_);
            if (admit(*command))
            {
                command->queueShare_.take(queued_);
                queue_->addCommand(ReceivedCommand(command.release()));
            }
        }
    }
    readNextOrWait();
}

void ClientConnection::readNextOrWait()
{
    if (queued_->queued.load() < kQueueShare)
    {
        do_read_header();
        return;
    }
    // This peer holds its whole share of the owner's queue: it is not read again until the
    // owner has handled one of its commands. Its further messages wait in TCP (a flood only
    // holds itself up) and none is lost: a bridge's handshake may come in a burst bigger than
    // the share, and a lost SendMeterData would leave its meters silent.
    if (dropNotice(overShare_))
        TRACE(kNetwork, "ClientConnection::do_read_body - queue share used up, reading paused (%d)",
              static_cast<int>(overShare_));
    queued_->waiting.store(true);
    // The owner may have handled one meanwhile; whoever clears the flag reads on.
    if (queued_->queued.load() < kQueueShare && queued_->waiting.exchange(false))
        do_read_header();
}

void ClientConnection::resumeReading()
{
    // Closed while it waited (by the limit on unannounced connections, or stopped): no read
    // is pending to report it, so it reports itself.
    if (queued_->gone.load())
    {
        reportError();
        return;
    }
    do_read_header();
}

bool ClientConnection::dropNotice(uint64_t& counter)
{
    // The first of a run and then every 1000th: a flood must not flood the trace file too.
    return counter++ % 1000 == 0;
}

bool ClientConnection::admit(const Command& command)
{
    const auto claim = bridgeClaimOf(command);
    if (!claim)
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (claim->announcement)
    {
        if (claim->id.isNull())
        {
            if (dropNotice(refused_))
                TRACE(kNetwork, "ClientConnection - UpdateDeviceInfo with the null DeviceID refused");
            return false;
        }
        if (peerDeviceID_.isNull())
        {
            if (handler_ != nullptr && !handler_->claimPeerID(this, claim->id))
            {
                if (dropNotice(refused_))
                    TRACE(kNetwork, "ClientConnection - DeviceID %s is bound to another connection, refused",
                          claim->id.toString().c_str());
                return false;
            }
            peerDeviceID_ = claim->id;
            announced_ = true;
            return true;
        }
    }
    // A bridge speaks only for itself: its connection is bound to the id it announced.
    if (claim->id != peerDeviceID_)
    {
        if (dropNotice(refused_))
            TRACE(kNetwork,
                  "ClientConnection - command %d names DeviceID %s, connection speaks for %s, refused",
                  static_cast<int>(command.commandType_), claim->id.toString().c_str(),
                  peerDeviceID_.toString().c_str());
        return false;
    }
    return true;
}

void ClientConnection::send(std::shared_ptr<Command> command)
{
    if (command)
        send(WireMessage::from(*command));
}

void ClientConnection::send(SharedWireMessage message)
{
    if (!message)
        return;
    auto self = shared_from_this();
    asio::post(io_context_, [self, message = std::move(message)]() mutable
               { runGuarded([&] { self->queueForWriting(std::move(message)); }, [] {}); });
}

void ClientConnection::queueForWriting(SharedWireMessage message)
{
    // A full ring drops the message for this peer only: a slow peer must not hold up the
    // sender or the other peers. What waits aside goes first, so nothing newer overtakes it.
    if (!moveAsideIntoRing() || !sendQueue_.try_push(message))
    {
        if (message->isLasting())
            putAside(std::move(message));
    }
    if (!writing_ && !writeFailed_)
        do_write();
}

bool ClientConnection::moveAsideIntoRing()
{
    size_t moved = 0;
    while (moved < aside_.size() && sendQueue_.try_push(aside_[moved]))
        ++moved;
    aside_.erase(aside_.begin(), aside_.begin() + static_cast<std::ptrdiff_t>(moved));
    return aside_.empty();
}

void ClientConnection::putAside(SharedWireMessage message)
{
    // Only the latest of a kind matters; the kinds are few (one per instance at most).
    aside_.erase(std::remove_if(aside_.begin(), aside_.end(),
                                [&](const SharedWireMessage& waiting)
                                { return waiting->statesSameAs(*message); }),
                 aside_.end());
    if (putAside_++ % 1000 == 0)
        TRACE(kNetwork, "ClientConnection - send ring full, command %d kept aside until it has room (%d)",
              static_cast<int>(message->commandType()), static_cast<int>(putAside_));
    aside_.push_back(std::move(message));
}

void ClientConnection::do_write()
{
    SharedWireMessage message;
    const auto now = WireMessage::Clock::now();
    for (;;)
    {
        const bool taken = sendQueue_.try_pop(message);
        // The room just made goes to what waits aside.
        moveAsideIntoRing();
        if (!taken)
        {
            if (sendQueue_.empty())
                return;
            continue;
        }
        if (!message->isStale(now))
            break;
        // Waited out a stall of its peer: what it showed is past.
        if (staleDropped_++ % 1000 == 0)
            TRACE(kNetwork, "ClientConnection::do_write - command %d waited too long, dropped (%d)",
                  static_cast<int>(message->commandType()), static_cast<int>(staleDropped_));
        message.reset();
    }
    if (message == nullptr)
        return;
    // The shared bytes are written as they are; the write keeps them alive.
    writing_ = std::move(message);
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(writing_->data(), writing_->size()), asio::transfer_all(),
                      [self](const asio::error_code& ec, size_t)
                      {
                          runGuarded([&] { self->onWritten(ec); },
                                     [&]
                                     {
                                         self->writeFailed_ = true;
                                         self->reportError();
                                     });
                      });
}

void ClientConnection::onWritten(const asio::error_code& ec)
{
    writing_.reset();
    if (ec)
    {
        TRACE(kNetwork, "ClientConnection::do_write - error %d %s", ec.value(), ec.message().c_str());
        writeFailed_ = true;
        reportError();
        return;
    }
    do_write();
}

void ClientConnection::stop()
{
    TRACE(kNetwork, "ClientConnection::stop");
    markGone();
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = nullptr;
    ++messageSerial_;
    messageDeadline_.cancel();
    ++probeSerial_;
    probeDeadline_.cancel();
    if (!socket_.is_open())
        return;
    TRACE(kNetwork, "ClientConnection::stop - socket is open");
    asio::error_code ec;
    socket_.cancel(ec);
    if (ec)
    {
        TRACE(kNetwork, "ClientConnection::stop - catch");
        return;
    }
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    if (ec)
        TRACE(kNetwork, "ClientConnection::stop - error %d %s", ec.value(), ec.message().c_str());
    socket_.close(ec);
    if (ec)
        TRACE(kNetwork, "ClientConnection::stop - catch");
}

void ClientConnection::close()
{
    markGone();
    asio::error_code ignored;
    socket_.cancel(ignored);
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

void ClientConnection::detach()
{
    markGone();
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = nullptr;
    ++messageSerial_;
    messageDeadline_.cancel();
    ++probeSerial_;
    probeDeadline_.cancel();
    asio::error_code ignored;
    socket_.cancel(ignored);
    socket_.close(ignored);
}
} // namespace qvr
