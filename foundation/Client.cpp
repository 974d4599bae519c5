/*
 * Runs one TCP connection over asio: it connects, cuts the received bytes into messages for a
 * command queue and writes outgoing commands one at a time. A connect that succeeds ends in
 * onConnected, which starts the read chain do_read, onRead and handOnAndReadOn; there
 * frameMessages decides whether to read on, wait for room in the queue or stop. send and close
 * only post work to the io_context, where the write queue is handled. Pending handlers each hold a
 * shared_ptr to the client, so a shared_ptr must own it before connect, send or close is called.
 * However many operations fail, notifyDisconnected tells the error handlers once.
 */
#include "foundation/Client.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/AsioGuards.h"
#include "foundation/Clock.h"
#include "foundation/Trace.h"
#include "foundation/UpdateMeterData.h"

namespace qvr
{
namespace
{
constexpr unsigned long long kNetwork = kPriority_Medium | kCategory_Network;

// The format must take a string and then an int, as "%s %d" does: the address text and the port
// are passed in that order.
void traceEndpoint(const char* format, const asio::ip::tcp::endpoint& endpoint)
{
    TRACE(kNetwork, format, addressText(endpoint).c_str(), static_cast<int>(endpoint.port()));
}
} // namespace

// Opens nothing: the socket stays closed until connect. errorHandler may be null, which is why the
// notify loops skip null entries.
Client::Client(asio::io_context& ioContext, CommandFactory& factory, QVRCommandQueue& queue,
               ErrorHandler* errorHandler, const asio::ip::tcp::endpoint& localEndpoint, const DeviceID& id)
    : deviceID(id), io_context_(ioContext), socket_(ioContext), factory_(factory), queue_(queue),
      localEndpoint_(localEndpoint), errorHandlers_{errorHandler}, meterDataPool_(MeterDataPool::create()),
      queueRoomTimer_(ioContext)
{
    TRACE(kNetwork, "Client::Client");
}

// Runs only when no pending handler holds the client any more, so no write can still be using the
// write buffer or the front command.
Client::~Client()
{
    TRACE(kNetwork, "Client::~Client");
    // The queue holds raw pointers that queueForWriting took over; what was never sent, or failed
    // while being sent, is freed here.
    for (auto* command : writeQueue_)
        delete command;
    writeQueue_.clear();
    if (socket_.is_open())
    {
        // The error_code form of close keeps a failure from throwing out of the destructor.
        asio::error_code ignored;
        socket_.close(ignored);
    }
}

bool Client::isBound() const
{
    return !(localEndpoint_.address().is_v4() && localEndpoint_.address().to_v4().is_unspecified());
}

// Each step runs only if the one before it succeeded, so ec holds the first error. The reuse
// option has to be set before bind to have an effect on it. On failure the socket is left closed.
bool Client::openAndBind(asio::error_code& ec)
{
    socket_.open(asio::ip::tcp::v4(), ec);
    if (!ec)
        socket_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        socket_.bind(localEndpoint_, ec);
    if (ec && socket_.is_open())
    {
        // A separate code, so that closing does not overwrite the reason the caller gets in ec.
        asio::error_code ignored;
        socket_.close(ignored);
    }
    return !ec;
}

// True means only that an attempt has begun; how it ends is told through the error handlers. False
// means nothing was started, and then no handler is called.
bool Client::connect(std::vector<asio::ip::tcp::endpoint> iDestinationEndpoints)
{
    traceEndpoint("Client::connect - Local Endpoint - %s %d", localEndpoint_);
    if (iDestinationEndpoints.empty())
    {
        traceEndpoint(
            "Client::connect - Local Endpoint - %s %d - no iDestinationEndpoints - exiting early return "
            "false",
            localEndpoint_);
        return false;
    }
    for (const auto& endpoint : iDestinationEndpoints)
        traceEndpoint("Client::connect - iDestinationEndpoints - %s %d", endpoint);

    // A bound client opens its socket here, so that an unusable local endpoint is told by the
    // return value. An unbound one leaves the opening to asio.
    if (isBound())
    {
        asio::error_code ec;
        if (!openAndBind(ec))
        {
            TRACE(kNetwork, "Client::connect - failed to bind");
            return false;
        }
    }
    state_ = State::Connecting;
    do_connect(std::move(iDestinationEndpoints));
    return true;
}

// An unbound client hands asio the whole list. A bound one tries a single endpoint per call and
// comes back here from onBoundConnect for the next, because asio's connect over a list closes the
// socket before each try and would lose the binding.
void Client::do_connect(std::vector<asio::ip::tcp::endpoint> endpoints)
{
    TRACE(kNetwork, "Client::do_connect");
    if (endpoints.empty())
    {
        TRACE(kNetwork, "Client::do_connect - iDestinationEndpoints is empty");
        return;
    }

    auto self = shared_from_this();
    if (isBound())
    {
        for (const auto& endpoint : endpoints)
            traceEndpoint("Client::connect - iDestinationEndpoints - %s %d", endpoint);
        const asio::ip::tcp::endpoint endpointToUse = endpoints.front();
        // With endpoints A, B and C, A is tried now while B and C travel with the handler. The
        // list is one shorter each round, so the retries come to an end.
        std::vector<asio::ip::tcp::endpoint> additionalEndpoints(endpoints.begin() + 1, endpoints.end());
        for (const auto& endpoint : additionalEndpoints)
            traceEndpoint("Client::connect - additionalEndpoints - %s %d", endpoint);
        traceEndpoint("Client::connect - endpointToUse - %s %d", endpointToUse);

        asio::error_code openError;
        // connect and onBoundConnect open and bind the socket before they come here, so normally
        // it is open already.
        if (!socket_.is_open())
            socket_.open(endpointToUse.protocol(), openError);
        if (openError)
        {
            // Posted, not called, so that the error handlers do not run inside the caller of
            // do_connect and an open error takes the same route as a failed connect.
            asio::post(io_context_,
                       [self, openError, additionalEndpoints]() mutable
                       {
                           runGuarded(
                               [&] { self->onBoundConnect(openError, std::move(additionalEndpoints)); },
                               [&]
                               {
                                   self->failConnection("Client::do_connect - failed error info - %d %s",
                                                        "Client::do_connect - catch error", {});
                               });
                       });
            return;
        }
        socket_.async_connect(
            endpointToUse,
            [self, additionalEndpoints](const asio::error_code& ec) mutable
            {
                runGuarded([&] { self->onBoundConnect(ec, std::move(additionalEndpoints)); },
                           [&]
                           {
                               self->failConnection("Client::do_connect - failed error info - %d %s",
                                                    "Client::do_connect - catch error", {});
                           });
            });
        return;
    }

    asio::async_connect(socket_, endpoints,
                        [self](const asio::error_code& ec, const asio::ip::tcp::endpoint& endpoint)
                        {
                            runGuarded(
                                [&]
                                {
                                    if (!ec)
                                    {
                                        self->onConnected();
                                        return;
                                    }
                                    // When every endpoint has failed, ec is the error of the last
                                    // one tried and asio passes a default-constructed endpoint, so
                                    // the trace below names none of those in the list.
                                    self->noteConnectError(ec);
                                    TRACE(kNetwork, "Client::do_connect - failed %s %d error info - %d %s",
                                          addressText(endpoint).c_str(), static_cast<int>(endpoint.port()),
                                          ec.value(), ec.message().c_str());
                                    self->shutdownAndClose("Client::do_connect - failed error info - %d %s",
                                                           "Client::do_connect - catch error");
                                    self->notifyDisconnected();
                                },
                                [&]
                                {
                                    self->failConnection("Client::do_connect - failed error info - %d %s",
                                                         "Client::do_connect - catch error", {});
                                });
                        });
}

// Ends one try of a bound client in one of three ways: connected, given up with the handlers told,
// or on to the next endpoint over a new socket.
void Client::onBoundConnect(const asio::error_code& ec,
                            std::vector<asio::ip::tcp::endpoint> additionalEndpoints)
{
    if (!ec)
    {
        onConnected();
        return;
    }
    TRACE(kNetwork, "Client::do_connect - failed error info - %d %s", ec.value(), ec.message().c_str());
    // Noted before any retry, so a refusal counts even if a later endpoint accepts.
    noteConnectError(ec);
    // After close() no further endpoint is tried: the owner has given this client up.
    if (additionalEndpoints.empty() || closeRequested_)
    {
        shutdownAndClose("Client::do_connect - failed error info - %d %s",
                         "Client::do_connect - catch error");
        notifyDisconnected();
        return;
    }
    TRACE(kNetwork, "Client::do_connect - failed - trying again with additional end points");
    // On Linux a socket whose connect was refused fails every further connect at once
    // (ECONNABORTED), so each further endpoint gets a fresh socket bound to the same
    // local endpoint.
    asio::error_code ignored;
    socket_.close(ignored);
    asio::error_code bindError;
    // A failed bind ends the attempt even with endpoints left, as each of them needs the same
    // local endpoint. openAndBind has closed the socket already, so only the state and the report
    // remain.
    if (!openAndBind(bindError))
    {
        TRACE(kNetwork, "Client::connect - failed to bind");
        state_ = State::Disconnected;
        notifyDisconnected();
        return;
    }
    do_connect(std::move(additionalEndpoints));
}

// Both connect routes end here on success. The state and the receive time are set before the
// handlers are told, so a handler that looks at the client finds it connected.
void Client::onConnected()
{
    if (closeRequested_)
    {
        // close() ran while the connect was completing; the socket is already closed.
        shutdownAndClose("Client::do_connect - failed error info - %d %s",
                         "Client::do_connect - catch error");
        notifyDisconnected();
        return;
    }
    state_ = State::Connected;
    // The connection itself counts as a sign of the peer, so the time is a current one before the
    // first bytes arrive.
    lastReceivedNs_.store(steadyNanoseconds(), std::memory_order_relaxed);
    // Meter messages are latency-bound; Nagle would hold small answers back.
    asio::error_code ec;
    // An error is let pass: the connection works without the option, only with more delay.
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    notifyConnected();
    // Commands sent while the connect was under way were only queued; without the check after this
    // read is started they would wait for a later one to set the writer going.
    do_read();
    if (!writeQueue_.empty() && !writing_)
        do_write();
}

// The bytes from rxBegin_ up to rxEnd_ are received but not yet handed on, and a read adds behind
// them. Were the largest message 100 bytes and the buffer 250, a message begun at 160 with 40
// bytes received would have only 90 left, so it moves to 0 and rxEnd_ becomes 40.
void Client::do_read()
{
    // The message begun must fit from where it starts: when less than the largest message is
    // left after it, it moves to the front.
    if (rxBegin_ > 0 && readBuffer_.size() - rxBegin_ < kMaxMessageSize)
    {
        // memmove, as the old and new places may overlap. rxBegin_ is cleared last because the
        // length and the new rxEnd_ are both worked out from it.
        std::memmove(readBuffer_.data(), readBuffer_.data() + rxBegin_, rxEnd_ - rxBegin_);
        rxEnd_ -= rxBegin_;
        rxBegin_ = 0;
    }
    auto self = shared_from_this();
    // There must be room behind rxEnd_ here: asio completes a read into an empty buffer at once
    // with zero bytes, and the message begun would never be finished.
    socket_.async_read_some(asio::buffer(readBuffer_.data() + rxEnd_, readBuffer_.size() - rxEnd_),
                            [self](const asio::error_code& ec, size_t bytes)
                            {
                                runGuarded([&] { self->onRead(ec, bytes); },
                                           [&]
                                           {
                                               self->failConnection("Client::do_read_header - error %d %s",
                                                                    "Client::do_read_header - catch error",
                                                                    {});
                                           });
                            });
}

void Client::onRead(const asio::error_code& ec, size_t bytes)
{
    if (ec)
    {
        // Told apart by whether a message had begun: between messages it is the header read
        // that failed, inside one the body read.
        if (rxEnd_ == rxBegin_)
            failConnection("Client::do_read_header - error %d %s", "Client::do_read_header - catch error",
                           ec);
        else
            failConnection("Client::do_read_body - error %d %s", "Client::do_read_body - catch error", ec);
        return;
    }
    // Any bytes count as a sign of the peer, even a part of a message.
    lastReceivedNs_.store(steadyNanoseconds(), std::memory_order_relaxed);
    rxEnd_ += std::min(bytes, readBuffer_.size() - rxEnd_);
    handOnAndReadOn();
}

// Shared by onRead and retryWaitingCommand: after a wait the buffer may already hold further whole
// messages, which must be handed on before more is read.
void Client::handOnAndReadOn()
{
    const Framing framing = frameMessages();
    if (framing == Framing::ended)
        return;
    // With nothing left over, the next read gets the whole buffer and do_read has nothing to move.
    if (rxBegin_ == rxEnd_)
        rxBegin_ = rxEnd_ = 0;
    if (framing == Framing::waitForRoom)
    {
        // No read is started while a command waits. Unread bytes then fill the system's receive
        // buffer, and TCP slows the peer down.
        waitForQueueRoom();
        return;
    }
    do_read();
}

// The handler ignores its error code on purpose: handleClose cancels the timer, and the early
// wake-up must still reach retryWaitingCommand, which then reports the end.
void Client::waitForQueueRoom()
{
    auto self = shared_from_this();
    queueRoomTimer_.expires_after(kQueueRoomRetry);
    queueRoomTimer_.async_wait(
        [self](const asio::error_code&)
        {
            runGuarded([&] { self->retryWaitingCommand(); },
                       [&] {
                           self->failConnection("Client::do_read_body - error %d %s",
                                                "Client::do_read_body - catch error", {});
                       });
        });
}

void Client::retryWaitingCommand()
{
    // The state is checked as well as the close request, since a failed write may have ended the
    // connection during the wait.
    if (closeRequested_ || state_ != State::Connected)
    {
        // Closed while it waited: no read is pending to report the end, so it is reported here.
        waiting_.reset();
        failConnection("Client::do_read_body - error %d %s", "Client::do_read_body - closed while waiting",
                       {});
        return;
    }
    // Taken only when it was queued.
    if (!queue_.addCommand(std::move(waiting_), false))
    {
        waitForQueueRoom();
        return;
    }
    // frameMessages had already stepped past the bytes of this command, so framing goes on with
    // the message after it.
    handOnAndReadOn();
}

// Hands on every whole message in the buffer and leaves a part one for later. Were the header 8
// bytes, 30 received bytes of two messages with 12-byte bodies would give one message of 20; the
// other 10 hold a header but not its full 20, so they stay and that header is read again after the
// next read.
Client::Framing Client::frameMessages()
{
    while (rxEnd_ - rxBegin_ >= kHeaderSize)
    {
        const char* message = readBuffer_.data() + rxBegin_;
        // Command::read traces an oversize body ("total size exceeds PROTOCOL_MAX_COMMAND_SIZE").
        header_.read(message, kHeaderSize);
        // Checked before the total is worked out and waited for. A body of exactly kMaxBodySize is
        // still accepted.
        if (header_.bodySize_ > kMaxBodySize)
        {
            // The body would not fit a message and the stream cannot be resynchronised: end
            // the connection like a read error.
            shutdownAndClose("Client::do_read_header - error %d %s", "Client::do_read_header - catch error");
            state_ = State::Disconnected;
            notifyDisconnected();
            return Framing::ended;
        }
        const size_t total = kHeaderSize + header_.bodySize_;
        if (rxEnd_ - rxBegin_ < total)
            break; // the rest of it is still on its way
        TRACE(kNetwork, "Client::do_read_header - commandType - %d", static_cast<int>(header_.commandType_));
        handleMessage(message, total);
        // Stepped past even when the command has to wait: it is then held in waiting_, and its
        // bytes must not be framed a second time.
        rxBegin_ += total;
        if (waiting_)
            return Framing::waitForRoom;
    }
    return Framing::readOn;
}

// A message that is dropped here returns like one that was queued, so the stream stays in step and
// the connection goes on. Only a full queue sets waiting_, which makes frameMessages stop.
void Client::handleMessage(const char* message, size_t size)
{
    if (factory_.isMeterData(header_.commandType_))
    {
        receiveMeterData(message, size);
        return;
    }
    // Checked before anything is built: this peer already holds its share of the queue.
    if (queued_->queued.load(std::memory_order_relaxed) >= kQueueShare)
    {
        // fetch_add gives the count before this drop, so one is added. Drops 1, 1000, 2000 and so
        // on are traced, which keeps a flood of them from flooding the trace.
        const auto dropped = droppedOverShare_.fetch_add(1) + 1;
        if (dropped == 1 || dropped % 1000 == 0)
            TRACE(kNetwork, "Client::do_read_body - queue share used up, command %d dropped (%llu)",
                  static_cast<int>(header_.commandType_), static_cast<unsigned long long>(dropped));
        return;
    }
    ReceivedCommand command(factory_.createCommand(header_.commandType_));
    if (!command)
    {
        // Without a command for this type the message is skipped; its size is known from the
        // header, so the next one is still found.
        TRACE(kNetwork, "Client::do_read_body - failed to create command %d",
              static_cast<int>(header_.commandType_));
        return;
    }
    command->read(message, static_cast<unsigned>(size));
    command->senderID_ = deviceID;
    // The sender and the share are set before addCommand, because a command that was accepted
    // belongs to the queue and may no longer be touched here.
    command->queueShare_.take(queued_);
    // Refused only for want of room (traced once): it waits, and this peer with it.
    if (!queue_.addCommand(std::move(command)))
        waiting_ = std::move(command);
}

// Meter data stands outside the queue share and never holds up reading: it is dropped when it is
// not wanted, when the pool has no free message or when the queue refuses it.
void Client::receiveMeterData(const char* bytes, size_t size)
{
    // Checked before a table is touched: meter data nobody wants costs no copy.
    if (!queue_.acceptMeterData_.load())
        return;
    UpdateMeterData* message = meterDataPool_->takeForRefill();
    if (message == nullptr)
    {
        // The message thread holds every pooled message: drop the newest data, keep the
        // connection and the memory bounded.
        const auto dropped = droppedMeterData_.fetch_add(1) + 1;
        if (dropped == 1 || dropped % 100 == 0)
            TRACE(kNetwork, "Client::do_read_body - no free meter message, %llu dropped",
                  static_cast<unsigned long long>(dropped));
        return;
    }
    message->readReplacing(bytes, static_cast<unsigned>(size));
    message->senderID_ = deviceID;
    // Refused, it goes back to the pool.
    queue_.addCommand(ReceivedCommand(message));
}

// Takes ownership at the call, so the caller must not use the command afterwards. A command that
// is later dropped or cannot be sent is not reported back to the caller.
void Client::send(Command* command)
{
    // Wrapped before anything else, so the command is freed even if shared_from_this or the post
    // throws.
    std::unique_ptr<Command> owned(command);
    auto self = shared_from_this();
    // The task owns the command until it runs: if the loop never runs it, the command goes
    // with the task.
    asio::post(io_context_,
               [self, owned = std::move(owned)]() mutable
               {
                   runGuarded([&] { self->queueForWriting(std::move(owned)); },
                              [&] {
                                  self->failConnection("Client::do_write - error %d %s",
                                                       "Client::do_write - catch error", {});
                              });
               });
}

// Runs on the io_context. Commands are taken in before the connection stands too, and onConnected
// then starts writing them.
void Client::queueForWriting(std::unique_ptr<Command> command)
{
    if (writeQueue_.size() >= kMaxQueuedWrites)
    {
        // Dropped (with the task's pointer): the peer has not read for a long while.
        const auto dropped = droppedWrites_.fetch_add(1) + 1;
        if (dropped == 1 || dropped % 1000 == 0)
            TRACE(kNetwork, "Client::send - %zu commands wait for the peer, command %d dropped (%llu)",
                  writeQueue_.size(), static_cast<int>(command->commandType_),
                  static_cast<unsigned long long>(dropped));
        // Only a standing connection is ended for this. While still connecting, the surplus
        // command is dropped and the attempt goes on.
        if (state_ == State::Connected)
            failConnection("Client::do_write - error %d %s", "Client::do_write - peer does not read", {});
        return;
    }
    // Pushed before it is released: should push_back throw, the unique_ptr still frees the
    // command.
    writeQueue_.push_back(command.get());
    command.release();
    // Only the first command of an idle, connected client starts the writer; the others
    // wait their turn. Before the connection stands, the connect completion starts it.
    if (state_ == State::Connected && !writing_ && writeQueue_.size() == 1)
        do_write();
}

// Starts at most one write; the loop goes round again only to pass over commands that cannot be
// sent. Callers must make sure no write is pending, as all of them share writeBuffer_, which has
// to stay unchanged until onWritten.
void Client::do_write()
{
    while (!writeQueue_.empty())
    {
        // Bytes a command's writer leaves untouched go out as zeros, not as remains of the command
        // before it.
        writeBuffer_.fill(0);
        Command* front = writeQueue_.front();
        const bool written = front->write(writeBuffer_.data(), static_cast<unsigned>(writeBuffer_.size()));
        // Read after write(), so that a body size set by the writer is the one used.
        const size_t total = kHeaderSize + front->bodySize_;
        if (!written || total > kMaxMessageSize)
        {
            // A command that does not fit (its writer traced why) must not go out cut short or
            // as a bare header the peer would take for an empty command; drop it so the
            // commands behind it still go out.
            TRACE(kNetwork, "Client::do_write - command %d too large, not sent",
                  static_cast<int>(front->commandType_));
            delete front;
            writeQueue_.pop_front();
            continue;
        }
        writing_ = true;
        auto self = shared_from_this();
        // The handler runs once, after all the bytes have gone out or on an error. Until then the
        // command stays at the front, so queueForWriting sees more than one entry and starts no
        // second write.
        asio::async_write(socket_, asio::buffer(writeBuffer_.data(), total), asio::transfer_all(),
                          [self](const asio::error_code& ec, size_t)
                          {
                              runGuarded([&] { self->onWritten(ec); },
                                         [&] {
                                             self->failConnection("Client::do_write - error %d %s",
                                                                  "Client::do_write - catch error", {});
                                         });
                          });
        return;
    }
}

void Client::onWritten(const asio::error_code& ec)
{
    writing_ = false;
    if (ec)
    {
        // The unsent commands stay queued and go with the client.
        failConnection("Client::do_write - error %d %s", "Client::do_write - catch error", ec);
        return;
    }
    // The front is still the command just sent, since queueForWriting only adds at the back.
    delete writeQueue_.front();
    writeQueue_.pop_front();
    // A failed read may have ended the connection while this write was under way; the rest then
    // stays queued.
    if (state_ == State::Connected && !writeQueue_.empty())
        do_write();
}

// Returns before the socket is closed; the closing itself happens in handleClose on the
// io_context.
void Client::close()
{
    TRACE(kNetwork, "Client::close");
    auto self = shared_from_this();
    asio::post(io_context_,
               [self] {
                   runGuarded([&] { self->handleClose(); },
                              [&] { TRACE(kNetwork, "Client::close - catch error"); });
               });
    TRACE(kNetwork, "Client::close - exiting close");
}

// Uses the error_code form, so a socket that is not connected gives an empty string, not an
// exception.
std::string Client::connectedAddress() const
{
    asio::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    return ec ? std::string() : peer.address().to_string();
}

// Does not tell the handlers itself: the read, connect or queue wait it breaks off completes and
// reports the end. closeRequested_ is set first, so those completions find it set and neither try
// a further endpoint nor go on with the connection.
void Client::handleClose()
{
    TRACE(kNetwork, "Client::close - handling close");
    closeRequested_ = true;
    queueRoomTimer_.cancel();
    asio::error_code ec;
    // Cancelling on a socket that is already closed is an error in asio, so a second close ends
    // here.
    socket_.cancel(ec);
    if (ec)
    {
        TRACE(kNetwork, "Client::close - catch error");
        return;
    }
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    if (ec)
        TRACE(kNetwork, "Client::close - error %d %s", ec.value(), ec.message().c_str());
    socket_.close(ec);
    if (ec)
        TRACE(kNetwork, "Client::close - catch error");
}

// The common end of a failed operation. An empty ec means there is no socket error to show, so
// catchMessage is traced. errorFormat must take an int and then a string. A second call for the
// same connection does no harm: closing again is only traced and the handlers are not told twice.
void Client::failConnection(const char* errorFormat, const char* catchMessage, const asio::error_code& ec)
{
    if (ec)
        TRACE(kNetwork, errorFormat, ec.value(), ec.message().c_str());
    else
        TRACE(kNetwork, "%s", catchMessage);
    shutdownAndClose(errorFormat, catchMessage);
    state_ = State::Disconnected;
    notifyDisconnected();
}

// Touches only the socket; changing the state and telling the handlers is left to the caller. A
// failed shutdown, as on a socket that never connected, is traced and the close still follows.
void Client::shutdownAndClose(const char* errorFormat, const char* catchMessage)
{
    asio::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    if (ec)
        TRACE(kNetwork, errorFormat, ec.value(), ec.message().c_str());
    socket_.close(ec);
    if (ec)
        TRACE(kNetwork, "%s", catchMessage);
}

// Keeps only a refusal; other connect errors, such as a timeout, leave the flag as it was.
void Client::noteConnectError(const asio::error_code& ec)
{
    if (ec == asio::error::connection_refused)
        connectRefused_.store(true, std::memory_order_release);
}

// The handlers run inside the connect completion, before the first read is started, so a slow one
// delays reading.
void Client::notifyConnected()
{
    for (auto* handler : errorHandlers_)
        if (handler != nullptr)
            handler->notifiy_connected(this);
}

void Client::notifyDisconnected()
{
    // A failed write and a failed read can both end the same connection; the owner hears
    // about it once.
    state_ = State::Disconnected;
    if (disconnectReported_)
        return;
    // Set before the loop, so that a handler whose call leads back here does not start a second
    // round.
    disconnectReported_ = true;
    for (auto* handler : errorHandlers_)
        if (handler != nullptr)
            handler->notifiy_disconnected(this);
}
} // namespace qvr
