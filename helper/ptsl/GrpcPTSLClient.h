#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helper/ptsl/PTSLClient.h"
#include "helper/ptsl/ptsl.grpc.pb.h"

namespace ptsl
{
// PTSLClient over gRPC: one insecure channel to the PTSL service and one synchronous
// unary call at a time. Every call carries a deadline, so no call outlives its caller's
// patience; a closed port, a passed deadline or a cancel are all "no answer".
class GrpcPTSLClient : public PTSLClient
{
public:
    struct Config
    {
        std::string address = "localhost:31416";
        // Registration may wait for the user to allow the connection in Pro Tools.
        std::chrono::milliseconds registerDeadline{5000};
        std::chrono::milliseconds callDeadline{2000};
        // Header version sent until Pro Tools tells us its own: 5 is accepted by the
        // 2024 and 2025 releases.
        int32_t headerVersion = 5;
        // Largest answer accepted; a longer one is "no answer".
        int maxReceiveBytes = 4 * 1024 * 1024;
    };

    GrpcPTSLClient();
    explicit GrpcPTSLClient(Config config);
    ~GrpcPTSLClient() override;

    std::optional<RegisterConnectionAnswer> registerConnection(const std::string& companyName,
                                                               const std::string& applicationName) override;
    std::optional<TimeCodeRateAnswer> getSessionTimeCodeRate() override;
    std::optional<StartTimeAnswer> getSessionStartTime() override;
    std::optional<SampleRateAnswer> getSessionSampleRate() override;
    std::optional<TrackListAnswer> getTrackList() override;
    void cancel() override;

    const std::string& getSessionId() const { return sessionId_; }

private:
    struct RawAnswer
    {
        int32_t status = 0;
        int32_t headerVersion = 0;
        std::string body;
        std::string errorJson;
    };

    std::optional<RawAnswer> send(int32_t command, const std::string& body,
                                  std::chrono::milliseconds deadline);
    std::optional<RawAnswer> sendOnce(int32_t command, const std::string& body,
                                      std::chrono::milliseconds deadline);
    bool learnVersion();
    bool shiftedEnums(const RawAnswer& raw) const;

    // Fills the common part of an answer; false when the body could not be read, in which
    // case the answer's status says so.
    template <typename AnswerType, typename Decode>
    std::optional<AnswerType> decode(const char* operation, const std::optional<RawAnswer>& raw,
                                     Decode decodeBody);

    Config config_;
    std::shared_ptr<grpc::Channel> channel_;
    std::unique_ptr<PTSL::Stub> stub_;
    std::string sessionId_;
    int32_t version_ = 0;
    int32_t versionMinor_ = 0;
    int32_t versionRevision_ = 0;
    bool versionLearned_ = false;

    std::mutex callMutex_; // guards activeContext_ against cancel() from another thread
    grpc::ClientContext* activeContext_ = nullptr;
    std::atomic<bool> cancelled_{false};
};
} // namespace ptsl
