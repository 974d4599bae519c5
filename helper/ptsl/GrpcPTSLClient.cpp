/*
 * Performs PTSL calls over one gRPC channel and turns each reply into a typed answer. A public
 * call builds a JSON body, passes it through send() and sendOnce(), and hands the raw reply to
 * decode(). The version fields and the session id are shared state: send() may replace the version
 * after a mismatch, and a completed registration stores the id that later calls carry, so
 * registration comes first. These fields have no lock, so calls must be made one at a time; only
 * cancel() is meant to come in from another thread.
 */
#include "helper/ptsl/GrpcPTSLClient.h"

#include <grpcpp/grpcpp.h>

#include "foundation/Trace.h"
#include "helper/ptsl/PTSLJson.h"

namespace ptsl
{
namespace
{
constexpr unsigned long long kTraceWord = kPriority_Medium | kCategory_Scripting;

// gRPC's own reconnect back-off grows to two minutes; Pro Tools coming back should be
// noticed within a few polls. (The "minimum" back-off is left alone: gRPC also takes it as
// the time a connection attempt may last.)
constexpr int kInitialReconnectBackoffMs = 250;
constexpr int kMaxReconnectBackoffMs = 1000;
} // namespace

GrpcPTSLClient::GrpcPTSLClient() : GrpcPTSLClient(Config{}) {}

// version_ is read from config_, not from the parameter, which has been moved from by then. This
// relies on config_ being declared before version_ in the class.
GrpcPTSLClient::GrpcPTSLClient(Config config) : config_(std::move(config)), version_(config_.headerVersion)
{
    grpc::ChannelArguments arguments;
    // Pro Tools listens on the loopback interface: a proxy named in the environment must
    // never see these calls.
    arguments.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    arguments.SetMaxReceiveMessageSize(config_.maxReceiveBytes);
    // A client replacing a failed one must not inherit the connection its predecessor is
    // tearing down.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, kInitialReconnectBackoffMs);
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, kMaxReconnectBackoffMs);
    // Creating the channel does not connect. The connection is attempted with the first call, so
    // construction works while Pro Tools is not running.
    channel_ = grpc::CreateCustomChannel(config_.address, grpc::InsecureChannelCredentials(), arguments);
    stub_ = PTSL::NewStub(channel_);
}

GrpcPTSLClient::~GrpcPTSLClient() = default;

void GrpcPTSLClient::cancel()
{
    // The flag is set before the lock is taken, so no call slips through: one that has already
    // published its context is cancelled below, and one that has not finds the flag set when it
    // gets the lock. Nothing resets the flag, so a cancelled client stays unusable and has to be
    // replaced.
    cancelled_.store(true);
    std::lock_guard<std::mutex> lock(callMutex_);
    if (activeContext_ != nullptr)
        activeContext_->TryCancel();
}

// Makes exactly one attempt. An empty result means that gRPC delivered no reply; a command that
// Pro Tools itself refused still comes back as a RawAnswer with its status and error JSON.
std::optional<GrpcPTSLClient::RawAnswer> GrpcPTSLClient::sendOnce(int32_t command, const std::string& body,
                                                                  std::chrono::milliseconds deadline)
{
    Request request;
    auto* header = request.mutable_header();
    header->set_command(command);
    header->set_version(version_);
    header->set_version_minor(versionMinor_);
    header->set_version_revision(versionRevision_);
    // Registration goes out without a session id; every later call carries the one it returned.
    if (command != CommandId::RegisterConnection)
        header->set_session_id(sessionId_);
    request.set_request_body_json(body);

    grpc::ClientContext context;
    // gRPC takes a point in time, so the duration starts to count here and a repeated call gets
    // its full deadline again.
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    {
        std::lock_guard<std::mutex> lock(callMutex_);
        if (cancelled_.load())
            return std::nullopt;
        // Published under the same lock as the check above, so cancel() cannot fall between the
        // two. The lock is released before the blocking call; otherwise cancel() would have to
        // wait for the very call it should end.
        activeContext_ = &context;
    }
    Response response;
    const grpc::Status status = stub_->SendGrpcRequest(&context, request, &response);
    {
        std::lock_guard<std::mutex> lock(callMutex_);
        // Cleared before the status is looked at, so that every way out leaves no pointer to the
        // local context behind.
        activeContext_ = nullptr;
    }
    if (!status.ok())
    {
        Singleton<Trace>::getInstance()->writeTrace(
            kTraceWord, "GrpcPTSLClient::send - command %d - no answer (%d %s)", command,
            static_cast<int>(status.error_code()), status.error_message().c_str());
        return std::nullopt;
    }
    RawAnswer raw;
    raw.status = response.header().status();
    raw.headerVersion = response.header().version();
    raw.body = response.response_body_json();
    raw.errorJson = response.response_error_json();
    return raw;
}

bool GrpcPTSLClient::learnVersion()
{
    // Set before the call, so the version is asked for at most once per client, even if this
    // attempt fails.
    versionLearned_ = true;
    // Uses sendOnce() because send() is the caller and holds the retry logic. The query itself
    // still goes out with the old version; the fields change only after a completed, readable
    // answer.
    const auto raw = sendOnce(CommandId::GetPTSLVersion, {}, config_.callDeadline);
    json::PTSLVersion version;
    if (!raw || raw->status != TaskStatus::Completed || !json::decodePTSLVersion(raw->body, version))
        return false;
    version_ = version.major;
    versionMinor_ = version.minor;
    versionRevision_ = version.revision;
    Singleton<Trace>::getInstance()->writeTrace(kTraceWord, "GrpcPTSLClient::learnVersion - %d.%d.%d",
                                                version_, versionMinor_, versionRevision_);
    return true;
}

std::optional<GrpcPTSLClient::RawAnswer> GrpcPTSLClient::send(int32_t command, const std::string& body,
                                                              std::chrono::milliseconds deadline)
{
    auto raw = sendOnce(command, body, deadline);
    // A release that refuses our header version is asked for its own once, and the call is
    // repeated with it.
    if (raw && raw->status == TaskStatus::Failed && !versionLearned_)
    {
        std::vector<CommandError> errors;
        // The order matters: the version is queried only if the errors can be read and name a
        // version mismatch. If the query fails, the first refusal is returned unchanged. The worst
        // case is three calls with a deadline each: with the defaults, 5000 + 2000 + 5000 ms for a
        // registration and 6000 ms for the others.
        if (json::decodeErrors(raw->errorJson, errors) && json::hasVersionMismatch(errors) && learnVersion())
            raw = sendOnce(command, body, deadline);
    }
    return raw;
}

bool GrpcPTSLClient::shiftedEnums(const RawAnswer& raw) const
{
    // Either the version in the reply's header or the one now being sent is enough to select the
    // shifted enum values.
    return json::usesShiftedEnums(raw.headerVersion) || json::usesShiftedEnums(version_);
}

// Keeps three outcomes apart: no reply gives an empty result, a refused command gives an answer
// with its status and errors, and a completed one also has its body decoded. Unreadable error JSON
// is only traced and leaves the status as it was.
template <typename AnswerType, typename Decode>
std::optional<AnswerType> GrpcPTSLClient::decode(const char* operation, const std::optional<RawAnswer>& raw,
                                                 Decode decodeBody)
{
    if (!raw)
        return std::nullopt;
    AnswerType answer;
    answer.status = raw->status;
    if (!raw->errorJson.empty() && !json::decodeErrors(raw->errorJson, answer.errors))
        Singleton<Trace>::getInstance()->writeTrace(
            kTraceWord, "GrpcPTSLClient::%s - unreadable error answer", operation);
    if (answer.status == TaskStatus::Completed && !decodeBody(raw->body, answer))
    {
        Singleton<Trace>::getInstance()->writeTrace(kTraceWord, "GrpcPTSLClient::%s - unreadable answer body",
                                                    operation);
        // Replaces Completed so that a caller checking the status does not use fields that were
        // never filled or only partly filled.
        answer.status = TaskStatus::CompletedWithBadResponse;
    }
    return answer;
}

std::optional<RegisterConnectionAnswer> GrpcPTSLClient::registerConnection(const std::string& companyName,
                                                                           const std::string& applicationName)
{
    const auto raw =
        send(CommandId::RegisterConnection, json::registerConnectionBody(companyName, applicationName),
             config_.registerDeadline);
    auto answer = decode<RegisterConnectionAnswer>("registerConnection", raw,
                                                   [](const std::string& body, RegisterConnectionAnswer& a)
                                                   { return json::decodeRegisterConnection(body, a); });
    // decode() has already downgraded an unreadable body, so only an id that was really read is
    // stored; after a failure the previous one stays.
    if (answer && answer->status == TaskStatus::Completed)
        sessionId_ = answer->sessionId;
    return answer;
}

std::optional<TimeCodeRateAnswer> GrpcPTSLClient::getSessionTimeCodeRate()
{
    const auto raw = send(CommandId::GetSessionTimeCodeRate, {}, config_.callDeadline);
    // Worked out after send(), which may have changed version_ on the way. Testing raw first
    // avoids dereferencing an empty result.
    const bool shifted = raw && shiftedEnums(*raw);
    return decode<TimeCodeRateAnswer>("getSessionTimeCodeRate", raw,
                                      [shifted](const std::string& body, TimeCodeRateAnswer& a)
                                      { return json::decodeTimeCodeRate(body, shifted, a); });
}

std::optional<StartTimeAnswer> GrpcPTSLClient::getSessionStartTime()
{
    const auto raw = send(CommandId::GetSessionStartTime, {}, config_.callDeadline);
    return decode<StartTimeAnswer>("getSessionStartTime", raw,
                                   [](const std::string& body, StartTimeAnswer& a)
                                   { return json::decodeStartTime(body, a); });
}

std::optional<SampleRateAnswer> GrpcPTSLClient::getSessionSampleRate()
{
    const auto raw = send(CommandId::GetSessionSampleRate, {}, config_.callDeadline);
    const bool shifted = raw && shiftedEnums(*raw);
    return decode<SampleRateAnswer>("getSessionSampleRate", raw,
                                    [shifted](const std::string& body, SampleRateAnswer& a)
                                    { return json::decodeSampleRate(body, shifted, a); });
}

std::optional<TrackListAnswer> GrpcPTSLClient::getTrackList()
{
    const auto raw = send(CommandId::GetTrackList, json::getTrackListBody(), config_.callDeadline);
    const bool shifted = raw && shiftedEnums(*raw);
    return decode<TrackListAnswer>("getTrackList", raw,
                                   [shifted](const std::string& body, TrackListAnswer& a)
                                   { return json::decodeTrackList(body, shifted, a); });
}
} // namespace ptsl
