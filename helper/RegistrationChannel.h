#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/dnssd/DnsSdApi.h"

namespace dnssd
{
// Names tried after a refused one: "name (2)" up to this number. Every plug-in system
// registers the same name, so a studio network with ten of them needs "name (10)".
constexpr int kMaxServiceRenames = 64;

// "name (n)": the name tried after n - 1 refusals, the way the daemons rename.
inline std::string numberedServiceName(const std::string& name, int n)
{
    return n <= 1 ? name : name + " (" + std::to_string(n) + ")";
}

// One service as an advertiser asks the daemon to publish it.
struct RegistrationRequest
{
    std::string type;
    bool hasName = false; // without a name the daemon takes the machine's
    std::string name;
    int nameNumber = 1;          // the first name tried is numberedServiceName(name, nameNumber)
    std::string domain;          // empty: the default domain
    uint32_t interfaceIndex = 0; // 0 every interface, 0xFFFFFFFF the local machine only
    uint16_t port = 0;           // host order
    std::vector<unsigned char> txt;
};

// What the daemon made of the current registration, read on the owner's thread.
struct RegistrationEvent
{
    enum class Kind
    {
        reply,     // the daemon's answer: registered under `name`, or `error`
        renamed,   // `name` is taken on this machine; `next` (number `nextNumber`) is asked for
        daemonLost // the daemon cannot be reached (`error`); the service is published again
                   // once it can
    };
    Kind kind = Kind::reply;
    DNSServiceErrorType error = kDNSServiceErr_NoError;
    std::string name;
    std::string next;
    int nextNumber = 1;

    static RegistrationEvent of(Kind kind, DNSServiceErrorType error = kDNSServiceErr_NoError)
    {
        RegistrationEvent event;
        event.kind = kind;
        event.error = error;
        return event;
    }
};

// Moves up to `max` events from the front of a channel's queue, oldest first.
inline std::vector<RegistrationEvent> takeFrom(std::deque<RegistrationEvent>& events, size_t max)
{
    std::vector<RegistrationEvent> out;
    while (!events.empty() && out.size() < max)
    {
        out.push_back(std::move(events.front()));
        events.pop_front();
    }
    return out;
}

// The advertiser's way to the daemon: one registration at a time, asked for and changed
// without waiting for the daemon, and withdrawn when the channel goes. What the daemon
// answers waits until the owner reads it (takeEvents); a new request drops what the earlier
// one left unread. On Linux a client of Avahi on a thread of its own makes every call to the
// daemon (the channel's end waits for that thread, so for a call under way); on macOS the
// calls go to the daemon's local socket on the owner's thread.
class RegistrationChannel
{
public:
    virtual ~RegistrationChannel() = default;

    // Null when the channel cannot be made at all.
    static std::unique_ptr<RegistrationChannel> open();

    // Replaces the registration asked for before; the result tells whether the request
    // could be made, not what the daemon answers.
    virtual DNSServiceErrorType request(const RegistrationRequest& request) = 0;
    virtual DNSServiceErrorType updateTxt(const std::vector<unsigned char>& txt) = 0;
    // Up to `max` events of the current registration, without waiting.
    virtual std::vector<RegistrationEvent> takeEvents(size_t max) = 0;
};
} // namespace dnssd
