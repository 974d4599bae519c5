// The advertiser's channel on Linux: one entry group of Avahi, made and changed on the poll
// thread of an AvahiSession, and freed (the service withdrawn) when the channel goes. A new
// request publishes a fresh entry group (the old one goes first, so a request under the same
// name does not collide with itself); after the daemon or the bus went away the service is
// published again as soon as the daemon answers.
#if !defined(__APPLE__)

#include "foundation/dnssd/AvahiSession.h"
#include "foundation/dnssd/DaemonConnection.h"
#include "helper/RegistrationChannel.h"

#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include <deque>
#include <mutex>
#include <optional>

namespace dnssd
{
namespace
{
class AvahiRegistrationChannel final : public RegistrationChannel, private AvahiSession::Owner
{
public:
    AvahiRegistrationChannel() : session_(*this) {}
    // The session ends first: its close frees the entry group.
    ~AvahiRegistrationChannel() override { session_.stop(); }

    bool start() { return session_.start(); }

    DNSServiceErrorType request(const RegistrationRequest& request) override
    {
        const uint64_t generation = nextGeneration();
        session_.post(
            [this, request, generation]
            {
                current_ = request;
                currentGeneration_ = generation;
                publish();
            });
        return kDNSServiceErr_NoError;
    }

    DNSServiceErrorType updateTxt(const std::vector<unsigned char>& txt) override
    {
        session_.post(
            [this, txt]
            {
                if (!current_)
                    return;
                current_->txt = txt;
                if (group_ == nullptr)
                    return; // published with it once the daemon answers
                AvahiStringList* list = toStringList(txt);
                const int error = avahi_entry_group_update_service_txt_strlst(
                    group_, toAvahiInterface(current_->interfaceIndex), AVAHI_PROTO_UNSPEC,
                    AvahiPublishFlags(0), registeredName_.c_str(), current_->type.c_str(), domainOrNull(),
                    list);
                avahi_string_list_free(list);
                // A group the daemon will not update in place is published anew.
                if (error < 0)
                    publish();
            });
        return kDNSServiceErr_NoError;
    }

    std::vector<RegistrationEvent> takeEvents(size_t max) override
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        return takeFrom(events_, max);
    }

private:
    uint64_t nextGeneration()
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        events_.clear();
        return ++generation_;
    }

    // Poll thread from here on.

    void onClientUp(AvahiClient* client) override
    {
        clientDown_ = false;
        client_ = client;
        publish();
    }

    void onClientDown(int) override
    {
        // The daemon dropped the group with the connection; it is published again on return.
        freeGroup();
        clientDown_ = true;
        client_ = nullptr;
        if (current_)
            push(RegistrationEvent::of(RegistrationEvent::Kind::daemonLost, kErrServiceNotRunning));
    }

    void onSessionClosing() override
    {
        freeGroup();
        client_ = nullptr;
    }

    void publish()
    {
        freeGroup();
        if (!current_)
            return;
        if (client_ == nullptr)
        {
            if (clientDown_)
                push(RegistrationEvent::of(RegistrationEvent::Kind::daemonLost, kErrServiceNotRunning));
            return;
        }
        group_ = avahi_entry_group_new(client_, &AvahiRegistrationChannel::onGroupState, this);
        if (group_ == nullptr)
        {
            pushReply(fromAvahiError(avahi_client_errno(client_)));
            return;
        }
        AvahiStringList* list = toStringList(current_->txt);
        const std::string base = current_->hasName ? current_->name : avahi_client_get_host_name(client_);
        int error = AVAHI_OK;
        for (;;)
        {
            registeredName_ = numberedServiceName(base, current_->nameNumber);
            error = avahi_entry_group_add_service_strlst(group_, toAvahiInterface(current_->interfaceIndex),
                                                         AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                         registeredName_.c_str(), current_->type.c_str(),
                                                         domainOrNull(), nullptr, current_->port, list);
            // Avahi refuses at once a name that a registration on this machine holds, where
            // other daemons rename the new service: the name is changed the way they do.
            if (error != AVAHI_ERR_COLLISION || current_->nameNumber >= kMaxServiceRenames)
                break;
            ++current_->nameNumber;
            RegistrationEvent renamed = RegistrationEvent::of(RegistrationEvent::Kind::renamed);
            renamed.name = registeredName_;
            renamed.next = numberedServiceName(base, current_->nameNumber);
            renamed.nextNumber = current_->nameNumber;
            push(std::move(renamed));
        }
        avahi_string_list_free(list);
        if (error == AVAHI_OK)
            error = avahi_entry_group_commit(group_);
        if (error < 0)
        {
            pushReply(fromAvahiError(error));
            freeGroup();
        }
    }

    static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context)
    {
        auto* self = static_cast<AvahiRegistrationChannel*>(context);
        switch (state)
        {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->pushReply(kDNSServiceErr_NoError);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Found while probing: the advertiser asks again under the next name.
            self->pushReply(kDNSServiceErr_NameConflict);
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->pushReply(fromAvahiError(avahi_client_errno(avahi_entry_group_get_client(group))));
            break;
        default:
            break;
        }
    }

    void freeGroup()
    {
        if (group_ != nullptr)
            avahi_entry_group_free(group_);
        group_ = nullptr;
    }

    const char* domainOrNull() const { return current_->domain.empty() ? nullptr : current_->domain.c_str(); }

    static AvahiStringList* toStringList(const std::vector<unsigned char>& txt)
    {
        AvahiStringList* list = nullptr;
        if (!txt.empty() && avahi_string_list_parse(txt.data(), txt.size(), &list) < 0)
            list = nullptr;
        return list;
    }

    void pushReply(DNSServiceErrorType error)
    {
        RegistrationEvent reply = RegistrationEvent::of(RegistrationEvent::Kind::reply, error);
        reply.name = registeredName_;
        push(std::move(reply));
    }

    void push(RegistrationEvent event)
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        if (currentGeneration_ == generation_)
            events_.push_back(std::move(event));
    }

    std::mutex eventsMutex_; // guards events_ and generation_
    std::deque<RegistrationEvent> events_;
    uint64_t generation_ = 0; // counts requests; events of older ones are dropped

    // Poll thread only.
    std::optional<RegistrationRequest> current_;
    uint64_t currentGeneration_ = 0;
    AvahiClient* client_ = nullptr;
    bool clientDown_ = false;
    AvahiEntryGroup* group_ = nullptr;
    std::string registeredName_;

    AvahiSession session_;
};
} // namespace

std::unique_ptr<RegistrationChannel> RegistrationChannel::open()
{
    auto channel = std::make_unique<AvahiRegistrationChannel>();
    if (!channel->start())
        return nullptr;
    return channel;
}
} // namespace dnssd

#endif
