// The advertiser's channel on macOS: the dns_sd interface, whose calls go to the daemon's
// local socket. The daemon renames a taken name by itself (flags 0); its replies are read
// without waiting when the owner asks for them.
#if defined(__APPLE__)

#include "helper/RegistrationChannel.h"

#include <arpa/inet.h>
#include <poll.h>

#include <deque>
#include <optional>

namespace dnssd
{
namespace
{
// Runs on the thread of its caller: the daemon's replies reach onReply inside
// DNSServiceProcessResult, which takeEvents calls, so events_ needs no lock. The registration
// holds this object's address as its callback context, so it has to end before the object does.
class DnsSdRegistrationChannel final : public RegistrationChannel
{
public:
    ~DnsSdRegistrationChannel() override { release(); }

    DNSServiceErrorType request(const RegistrationRequest& request) override
    {
        DNSServiceRef ref = nullptr;
        const std::string name = numberedServiceName(request.name, request.nameNumber);
        // The port goes out in network byte order; a null name makes the daemon use the computer's
        // name.
        const DNSServiceErrorType error = DNSServiceRegister(
            &ref, 0, request.interfaceIndex, request.hasName ? name.c_str() : nullptr, request.type.c_str(),
            request.domain.empty() ? nullptr : request.domain.c_str(), nullptr, htons(request.port),
            uint16_t(request.txt.size()), request.txt.data(), &DnsSdRegistrationChannel::onReply, this);
        if (error != kDNSServiceErr_NoError || ref == nullptr)
            return error;
        // The earlier registration goes only once the new request was accepted.
        release();
        ref_ = ref;
        current_ = request;
        // What is still queued answers the earlier registration and must not be taken for a reply
        // to this one.
        events_.clear();
        return kDNSServiceErr_NoError;
    }

    DNSServiceErrorType updateTxt(const std::vector<unsigned char>& txt) override
    {
        if (ref_ == nullptr)
            return kDNSServiceErr_BadReference;
        const DNSServiceErrorType error =
            DNSServiceUpdateRecord(ref_, nullptr, 0, uint16_t(txt.size()), txt.data(), 0);
        // Kept so that a registration asked for again after the daemon was lost carries the new
        // record.
        if (error == kDNSServiceErr_NoError && current_)
            current_->txt = txt;
        return error;
    }

    std::vector<RegistrationEvent> takeEvents(size_t max) override
    {
        // A registration the daemon dropped (it restarted) is asked for again.
        if (ref_ == nullptr && current_)
        {
            // A copy, as request() assigns current_. When the request fails, ref_ stays null,
            // nothing is read below, and the next call tries again.
            const RegistrationRequest again = *current_;
            request(again);
        }
        while (ref_ != nullptr && events_.size() < max)
        {
            pollfd fd{DNSServiceRefSockFD(ref_), POLLIN, 0};
            // The timeout of 0 returns at once, whereas DNSServiceProcessResult would block with
            // no data to read.
            if (poll(&fd, 1, 0) <= 0 || fd.revents == 0)
                break;
            const DNSServiceErrorType error = DNSServiceProcessResult(ref_);
            if (error != kDNSServiceErr_NoError)
            {
                events_.push_back(RegistrationEvent::of(RegistrationEvent::Kind::daemonLost, error));
                // Nulls ref_, which ends the loop; current_ stays, so the next call asks again.
                release();
            }
        }
        return takeFrom(events_, max);
    }

private:
    static void onReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                        const char*, const char*, void* context)
    {
        RegistrationEvent reply = RegistrationEvent::of(RegistrationEvent::Kind::reply, error);
        reply.name = name != nullptr ? name : "";
        static_cast<DnsSdRegistrationChannel*>(context)->events_.push_back(std::move(reply));
    }

    void release()
    {
        if (ref_ != nullptr)
            DNSServiceRefDeallocate(ref_);
        ref_ = nullptr;
    }

    DNSServiceRef ref_ = nullptr;
    // The last accepted request; it outlives ref_ when the daemon is lost.
    std::optional<RegistrationRequest> current_;
    std::deque<RegistrationEvent> events_;
};
} // namespace

std::unique_ptr<RegistrationChannel> RegistrationChannel::open()
{
    // The daemon is not contacted yet; one that cannot be reached shows in the result of
    // request().
    return std::make_unique<DnsSdRegistrationChannel>();
}
} // namespace dnssd

#endif
