/*
 * Runs a gRPC server inside the process that answers PTSL requests from settings held in memory.
 * Each call is copied into a ReceivedRequest by the nested service and handed to answer, which
 * records it, waits out the configured delay and picks a refusal, a scripted answer or a built-in
 * one. Session data is written as JSON in the chosen enum style. Setters and gRPC threads share
 * this state under mutex_; the private JSON builders expect the lock to be held already. The
 * server itself is created by start and ended by stop, outside that lock.
 */
#include "helper/ptsl/StandInPTSLServer.h"

#include <thread>

#include <grpcpp/grpcpp.h>

#include "helper/ptsl/PTSLJson.h"
#include "helper/ptsl/ptsl.grpc.pb.h"

namespace ptsl
{
namespace
{
// Numeric forms of the error types; errorJson sends them in place of the names when the enum style
// is numeric.
constexpr int32_t kNoOpenedSession = 106;
constexpr int32_t kForbidden = 127;
constexpr int32_t kUnsupportedCommand = 133;
constexpr int32_t kVersionMismatch = 401;

// These commands need a registered connection and an open session. A command added here also needs
// a case in sessionBody, or it would be answered as completed with an empty body.
bool isSessionCommand(int32_t command)
{
    return command == CommandId::GetTrackList || command == CommandId::GetSessionSampleRate ||
           command == CommandId::GetSessionTimeCodeRate || command == CommandId::GetSessionStartTime;
}

// JSON needs the words; std::to_string on a bool would write 1 or 0.
std::string boolText(bool value)
{
    return value ? "true" : "false";
}
} // namespace

// Translates between the protobuf messages and the owner's own types. It keeps only a reference,
// so the owner has to outlive every running call; stop takes care of that by waiting for them.
class StandInPTSLServer::Service final : public PTSL::Service
{
public:
    explicit Service(StandInPTSLServer& owner) : owner_(owner) {}

    // Called on gRPC's threads, possibly several at once, so shared state is touched only through
    // owner_.answer. A failed PTSL command still returns an OK gRPC status; the failure is carried
    // in the header status and the error JSON.
    grpc::Status SendGrpcRequest(grpc::ServerContext* context, const Request* request,
                                 Response* response) override
    {
        ReceivedRequest received;
        received.command = request->header().command();
        received.version = request->header().version();
        received.versionMinor = request->header().version_minor();
        received.sessionId = request->header().session_id();
        received.body = request->request_body_json();

        int32_t version = 0;
        int32_t minor = 0;
        // The version pair is filled in by answer under the lock, so it belongs to the same
        // settings as the body. The callback lets the delay end early when the client gives up.
        const ScriptedAnswer answer =
            owner_.answer(received, version, minor, [context] { return context->IsCancelled(); });
        // By now the request has been recorded, and a registration has taken effect, even though
        // the client gets no answer.
        if (context->IsCancelled())
            return grpc::Status::CANCELLED;

        auto* header = response->mutable_header();
        // The task id and command are echoed from the request.
        header->set_task_id(request->header().task_id());
        header->set_command(received.command);
        header->set_status(answer.status);
        header->set_progress(answer.status == TaskStatus::Completed ? 100 : 0);
        header->set_version(version);
        header->set_version_minor(minor);
        response->set_response_body_json(answer.body);
        response->set_response_error_json(answer.errorJson);
        return grpc::Status::OK;
    }

private:
    StandInPTSLServer& owner_;
};

StandInPTSLServer::StandInPTSLServer() = default;

StandInPTSLServer::~StandInPTSLServer()
{
    // Ends all running calls before the members they use are destroyed.
    stop();
}

// Can be called on a running server, which is stopped first. Returns false when the port could not
// be bound, and the object then counts as not running.
bool StandInPTSLServer::start(const std::string& address)
{
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Left set by an earlier stop, the flag would cut every answer delay short after a
        // restart.
        stopping_ = false;
    }
    // A fresh service for every server: gRPC ties a registered service to its server.
    service_ = std::make_unique<Service>(*this);
    grpc::ServerBuilder builder;
    int port = 0;
    // BuildAndStart writes the bound port into this variable. With port 0 in the address the
    // system picks a free one, and the value stays 0 when binding fails.
    builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service_.get());
    server_ = builder.BuildAndStart();
    if (!server_ || port == 0)
    {
        server_.reset();
        return false;
    }
    port_ = port;
    // Only the host is kept, because the real port may differ from the requested one:
    // "localhost:0" leaves "localhost", and address() appends the bound port.
    host_ = address.substr(0, address.rfind(':'));
    return true;
}

void StandInPTSLServer::stop()
{
    // Makes repeated calls harmless, including the ones from start and the destructor.
    if (!server_)
        return;
    {
        // The lock is released before Shutdown, because running calls need it to finish; holding
        // it while waiting for them would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // Calls still running after 100 ms are cancelled. Wait then blocks until the handlers have
    // returned, and only after that may the server be destroyed.
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(100));
    server_->Wait();
    server_.reset();
}

bool StandInPTSLServer::isRunning() const
{
    return server_ != nullptr;
}

// Keeps its last value after stop, so isRunning tells whether the port is in use by this server.
int StandInPTSLServer::port() const
{
    return port_;
}

std::string StandInPTSLServer::address() const
{
    return host_ + ":" + std::to_string(port_);
}

// Applies to requests whose answer has not been built yet. The registration is kept, so clients
// stay registered when the session changes.
void StandInPTSLServer::setSession(const Session& session)
{
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = session;
}

StandInPTSLServer::Session StandInPTSLServer::getSession() const
{
    // The copy is made while the lock is held, so the caller gets one consistent session.
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
}

// Affects enum values in session bodies and also whether built-in errors carry a number or a name.
void StandInPTSLServer::setEnumStyle(EnumStyle style)
{
    std::lock_guard<std::mutex> lock(mutex_);
    enumStyle_ = style;
}

void StandInPTSLServer::setErrorShape(ErrorShape shape)
{
    std::lock_guard<std::mutex> lock(mutex_);
    errorShape_ = shape;
}

// Sets the response header and the GetPTSLVersion body, but not the enum style. To imitate a
// release the two have to be set to match, since usesShiftedEnums judges the numbering by the
// header version.
void StandInPTSLServer::setReportedVersion(int32_t version, int32_t minor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reportedVersion_ = version;
    reportedMinor_ = minor;
}

// Requests with a lower header version are refused; an equal one is accepted.
void StandInPTSLServer::setMinimumRequestVersion(int32_t version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    minimumRequestVersion_ = version;
}

void StandInPTSLServer::setAnswerDelay(std::chrono::milliseconds delay)
{
    // A request copies the delay on arrival, so one already waiting keeps its old delay.
    std::lock_guard<std::mutex> lock(mutex_);
    answerDelay_ = delay;
}

void StandInPTSLServer::failCommand(int32_t command, int32_t status, const std::string& errorType,
                                    const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Number 0 tells errorJson that there is no numeric form, so the type is sent as text in every
    // enum style. The JSON is built now, under the lock, and a later change of the error shape
    // does not alter it.
    scripted_[command] = ScriptedAnswer{status, {}, errorJson(errorType, 0, message)};
}

void StandInPTSLServer::scriptAnswer(int32_t command, const ScriptedAnswer& answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces an earlier script for the same command and stays in force until cleared. A scripted
    // RegisterConnection skips the built-in one, so it registers nothing.
    scripted_[command] = answer;
}

void StandInPTSLServer::clearScriptedAnswers()
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripted_.clear();
}

void StandInPTSLServer::forgetRegistration()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Session commands are then refused with PT_Forbidden until a client registers again.
    registeredSessionId_.clear();
}

std::vector<StandInPTSLServer::ReceivedRequest> StandInPTSLServer::receivedRequests() const
{
    // Requests are recorded on arrival, so the copy can include some that are still waiting for
    // their answer.
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

size_t StandInPTSLServer::receivedRequestCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
}

size_t StandInPTSLServer::countRequests(int32_t command) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& request : received_)
        if (request.command == command)
            ++count;
    return count;
}

void StandInPTSLServer::clearReceivedRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

// Checks run in a fixed order: version, scripted answer, commands that need no session, supported
// command, registration, open session. The first that applies decides the answer.
StandInPTSLServer::ScriptedAnswer StandInPTSLServer::answer(const ReceivedRequest& request,
                                                            int32_t& reportedVersion, int32_t& reportedMinor,
                                                            const std::function<bool()>& cancelled)
{
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the delay, so a request that is cancelled or refused is counted as well.
        received_.push_back(request);
        delay = answerDelay_;
    }
    const auto until = std::chrono::steady_clock::now() + delay;
    // The wait is cut into 2 ms steps so that a cancelled call or a stop is noticed quickly. With
    // no delay the loop is skipped.
    while (std::chrono::steady_clock::now() < until && !cancelled())
    {
        {
            // Held only for the flag and released before sleeping, so setters and other calls are
            // not blocked during the delay.
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // Held until the answer is built, because errorJson and sessionBody read the settings without
    // locking; mutex_ is not recursive. Settings changed during the delay are therefore used.
    std::lock_guard<std::mutex> lock(mutex_);
    reportedVersion = reportedVersion_;
    reportedMinor = reportedMinor_;
    // Asking for the version is allowed with any version header but none.
    const bool versionQuery = request.command == CommandId::GetPTSLVersion && request.version > 0;
    // Comes before the scripted answers, so a client that is too old gets the mismatch even for a
    // scripted command.
    if (request.version < minimumRequestVersion_ && !versionQuery)
        return {TaskStatus::Failed,
                {},
                errorJson("SDK_VersionMismatch", kVersionMismatch, "client version is not supported")};

    const auto scripted = scripted_.find(request.command);
    if (scripted != scripted_.end())
        return scripted->second;

    switch (request.command)
    {
    case CommandId::HostReadyCheck:
        return {TaskStatus::Completed, "{\"is_host_ready\":true}", {}};
    case CommandId::GetPTSLVersion:
        return {TaskStatus::Completed,
                "{\"version\":" + std::to_string(reportedVersion_) +
                    ",\"version_minor\":" + std::to_string(reportedMinor_) + ",\"version_revision\":0}",
                {}};
    case CommandId::RegisterConnection:
        // Every registration gets a new id, and only the latest is valid: a client still using an
        // earlier one is refused as unregistered.
        registeredSessionId_ = "stand-in-session-" + std::to_string(++registrations_);
        return {TaskStatus::Completed, "{\"session_id\":" + json::quote(registeredSessionId_) + "}", {}};
    default:
        break;
    }
    if (!isSessionCommand(request.command))
        return {TaskStatus::Failed,
                {},
                errorJson("PT_UnsupportedCommand", kUnsupportedCommand, "unsupported command")};
    // The empty check is needed because a request without a session id would otherwise match the
    // empty id left by forgetRegistration.
    if (registeredSessionId_.empty() || request.sessionId != registeredSessionId_)
        return {
            TaskStatus::Failed, {}, errorJson("PT_Forbidden", kForbidden, "connection is not registered")};
    if (!session_.open)
        return {TaskStatus::Failed, {}, errorJson("PT_NoOpenedSession", kNoOpenedSession, "No open session")};
    return {TaskStatus::Completed, sessionBody(request.command), {}};
}

// The caller must hold mutex_. With number 106 a numeric style writes 106 without quotes; the
// other styles, NumericStrings included, write the name.
std::string StandInPTSLServer::errorJson(const std::string& type, int32_t number,
                                         const std::string& message) const
{
    const bool numeric =
        number != 0 && (enumStyle_ == EnumStyle::Numbers || enumStyle_ == EnumStyle::ShiftedNumbers);
    const std::string error =
        "{\"command_error_type\":" + (numeric ? std::to_string(number) : json::quote(type)) +
        ",\"command_error_message\":" + json::quote(message) + ",\"is_warning\":false}";
    // decodeErrors reads both shapes: the list under "errors" and the bare object.
    return errorShape_ == ErrorShape::ErrorList ? "{\"errors\":[" + error + "]}" : error;
}

// Gives the JSON text for one enum value; the caller must hold mutex_. Fps25 comes out as 2, as 3
// when shifted, as "2" for NumericStrings, which uses the 2024 numbering, and as its name
// otherwise.
std::string StandInPTSLServer::enumValue(const std::string& name, int32_t number2024,
                                         int32_t numberShifted) const
{
    switch (enumStyle_)
    {
    case EnumStyle::Numbers:
        return std::to_string(number2024);
    case EnumStyle::ShiftedNumbers:
        return std::to_string(numberShifted);
    case EnumStyle::NumericStrings:
        return json::quote(std::to_string(number2024));
    default:
        return json::quote(name);
    }
}

// Expects mutex_ to be held and the checks in answer to have passed; it does not look at
// session_.open itself.
std::string StandInPTSLServer::sessionBody(int32_t command) const
{
    const bool prefixed = enumStyle_ == EnumStyle::PrefixedNames;
    switch (command)
    {
    case CommandId::GetSessionTimeCodeRate:
    {
        const int32_t rate = session_.timeCodeRate;
        return "{\"current_setting\":" +
               enumValue(json::timeCodeRateName(rate, prefixed), json::timeCodeRateNumber(rate, false),
                         json::timeCodeRateNumber(rate, true)) +
               "}";
    }
    case CommandId::GetSessionStartTime:
        return "{\"session_start_time\":" + json::quote(session_.startTime) + "}";
    case CommandId::GetSessionSampleRate:
    {
        const int32_t rate = session_.sampleRate;
        return "{\"sample_rate\":" +
               enumValue(json::sampleRateName(rate, prefixed), json::sampleRateNumber(rate, false),
                         json::sampleRateNumber(rate, true)) +
               "}";
    }
    case CommandId::GetTrackList:
    {
        std::string list;
        // The request body is not consulted, so the filter and paging a client asks for have no
        // effect: all tracks of the session are listed in their stored order.
        for (const auto& track : session_.tracks)
        {
            const auto& a = track.trackAttributes;
            const int32_t monitoring = a.isInputMonitoringOn;
            if (!list.empty())
                list += ",";
            list += "{\"name\":" + json::quote(track.name) +
                    ",\"type\":\"TT_Audio\",\"id\":" + json::quote(track.id) +
                    ",\"index\":" + std::to_string(track.index) + ",\"color\":" + json::quote(track.color) +
                    ",\"track_attributes\":{\"is_record_enabled\":" + boolText(a.isRecordEnabled) +
                    ",\"is_record_enabled_safe\":" + boolText(a.isRecordEnabledSafe) +
                    ",\"is_input_monitoring_on\":" +
                    enumValue(json::trackAttributeStateName(monitoring, prefixed),
                              json::trackAttributeStateNumber(monitoring, false),
                              json::trackAttributeStateNumber(monitoring, true)) +
                    ",\"is_soloed\":" + boolText(a.isSoloed) +
                    ",\"is_soloed_safe\":" + boolText(a.isSoloedSafe) +
                    ",\"is_muted\":" + boolText(a.isMuted) + "}}";
        }
        // Everything goes out as one page, so the total and the limit are both the number of
        // tracks.
        const std::string count = std::to_string(session_.tracks.size());
        return "{\"track_list\":[" + list + "],\"pagination_response\":{\"total\":" + count +
               ",\"offset\":0,\"limit\":" + count + "}}";
    }
    default:
        return {};
    }
}
} // namespace ptsl
