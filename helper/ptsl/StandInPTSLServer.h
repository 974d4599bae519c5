#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "helper/ptsl/PTSLTypes.h"

namespace grpc
{
class Server;
}

namespace ptsl
{
// A stand-in for Pro Tools' PTSL service: a gRPC server on the loopback interface that
// speaks the same envelope and JSON bodies, with a session that tests (or a demo) script.
// It can answer in the styles of different Pro Tools releases (enum names of either alias
// family, numbers of either numbering, either error shape), fail chosen commands, answer
// late, or be stopped to give no answer at all. Thread-safe.
class StandInPTSLServer
{
public:
    enum class EnumStyle
    {
        Names,          // "STCR_Fps25", "SR_48000", "SetExplicitly" (2024 releases)
        PrefixedNames,  // "STCRate_Fps25", "SRate_48000", "TAState_SetExplicitly" (2025.6 on)
        Numbers,        // 2024 numbering
        ShiftedNumbers, // 2025.6 numbering ("Unknown" = 0, the rest one up)
        NumericStrings, // 2024 numbering written as strings
    };

    enum class ErrorShape
    {
        ErrorList,    // {"errors":[{...}]} (2024.3 on)
        SingleObject, // {"command_error_type":...} (first releases)
    };

    struct Session
    {
        bool open = true;           // no open session: session commands fail with PT_NoOpenedSession
        int32_t sampleRate = 48000; // hertz
        int32_t timeCodeRate = 3;   // SessionTimeCodeRate, 2024 numbering (STCR_Fps2997)
        std::string startTime = "01:00:00:00.00";
        std::vector<Track> tracks;
    };

    // One received request, as it came off the wire.
    struct ReceivedRequest
    {
        int32_t command = 0;
        int32_t version = 0;
        int32_t versionMinor = 0;
        std::string sessionId;
        std::string body;
    };

    // A fixed answer for one command, replacing the session's.
    struct ScriptedAnswer
    {
        int32_t status = TaskStatus::Completed;
        std::string body;
        std::string errorJson;
    };

    StandInPTSLServer();
    ~StandInPTSLServer();

    // Listens on the address ("127.0.0.1:0" picks a free port); false when it cannot.
    bool start(const std::string& address = "127.0.0.1:0");
    // Stops answering; calls in progress end without an answer. start() may follow again.
    void stop();
    bool isRunning() const;
    int port() const;
    std::string address() const;

    void setSession(const Session& session);
    Session getSession() const;
    void setEnumStyle(EnumStyle style);
    void setErrorShape(ErrorShape shape);
    // Header version and minor reported in every answer (5 = a 2024.10 release, 2025 = 2025.x).
    void setReportedVersion(int32_t version, int32_t minor = 0);
    // Requests with a lower header version fail with SDK_VersionMismatch (0 = accept any);
    // GetPTSLVersion is answered for any version but 0.
    void setMinimumRequestVersion(int32_t version);
    // Every answer is held back this long (a stop() ends the wait).
    void setAnswerDelay(std::chrono::milliseconds delay);
    // Makes a command fail with this status and error message until cleared.
    void failCommand(int32_t command, int32_t status, const std::string& errorType,
                     const std::string& message);
    void scriptAnswer(int32_t command, const ScriptedAnswer& answer);
    void clearScriptedAnswers();
    // Drops the registration, so that session commands are refused until the next one.
    void forgetRegistration();

    std::vector<ReceivedRequest> receivedRequests() const;
    size_t receivedRequestCount() const;
    size_t countRequests(int32_t command) const;
    void clearReceivedRequests();

    // The request handler, public for the gRPC service glue only.
    ScriptedAnswer answer(const ReceivedRequest& request, int32_t& reportedVersion, int32_t& reportedMinor,
                          const std::function<bool()>& cancelled);

private:
    std::string errorJson(const std::string& type, int32_t number, const std::string& message) const;
    std::string sessionBody(int32_t command) const;
    std::string enumValue(const std::string& name, int32_t number2024, int32_t numberShifted) const;

    class Service;
    std::unique_ptr<Service> service_;
    std::unique_ptr<grpc::Server> server_;
    int port_ = 0;
    std::string host_;

    mutable std::mutex mutex_;
    Session session_;
    EnumStyle enumStyle_ = EnumStyle::Names;
    ErrorShape errorShape_ = ErrorShape::ErrorList;
    int32_t reportedVersion_ = 5;
    int32_t reportedMinor_ = 0;
    int32_t minimumRequestVersion_ = 1;
    std::chrono::milliseconds answerDelay_{0};
    std::map<int32_t, ScriptedAnswer> scripted_;
    std::vector<ReceivedRequest> received_;
    std::string registeredSessionId_;
    int registrations_ = 0;
    bool stopping_ = false;
};
} // namespace ptsl
