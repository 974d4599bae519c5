/*
 * Drives a BonjourBrowser without a daemon and keeps what it reports. ReplyFeeder calls the reply
 * functions directly, on the caller's thread, passing the browser as the context of browse replies
 * and the Service found by its full name as the context of the later ones. A name therefore has to
 * be known to the browser, normally through announce(), before resolve(), address() or timeout()
 * can deliver anything; until then they return false. RecordingBrowser turns the resulting reports
 * into lines that a test collects with takeEvents().
 */
#pragma once

// Feeding daemon replies into a browser by hand, and recording what it reports.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/dnssd/BonjourBrowser.h"
#include "foundation/tests/FakeDaemonConnection.h"

namespace dnssd_test
{
constexpr const char* kType = "_TesselMeter._tcp.";
constexpr const char* kDomain = "local.";

// Builds the TXT wire form: each entry is preceded by one byte holding its length, so {"A=1"}
// becomes 3, 'A', '=', '1'. An entry must stay within 255 bytes, since only the low byte of its
// size is kept.
inline std::vector<unsigned char> txtBytes(std::initializer_list<std::string> entries)
{
    std::vector<unsigned char> bytes;
    for (const auto& entry : entries)
    {
        bytes.push_back(static_cast<unsigned char>(entry.size()));
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    return bytes;
}

// Builds the key for findService(), from the same type and domain that announce() sends.
inline std::string fullnameOf(const std::string& name)
{
    char buffer[dnssd::kFullNameBufferSize] = {};
    dnssd::constructFullName(buffer, name.c_str(), kType, kDomain);
    return buffer;
}

// Replies as the daemon would send them, for the browser's own reply functions.
struct ReplyFeeder
{
    // Only a reference, so the browser has to outlive the feeder.
    dnssd::BonjourBrowser& browser;

    void announce(const std::string& name, uint32_t interfaceIndex)
    {
        dnssd::browseReply2(nullptr, kDNSServiceFlagsAdd, interfaceIndex, 0, name.c_str(), kType, kDomain,
                            &browser);
    }
    void withdraw(const std::string& name, uint32_t interfaceIndex)
    {
        // Without the Add flag a browse reply means that the service went.
        dnssd::browseReply2(nullptr, 0, interfaceIndex, 0, name.c_str(), kType, kDomain, &browser);
    }
    bool resolve(const std::string& name, uint32_t interfaceIndex, uint16_t port,
                 const std::vector<unsigned char>& txt, const char* host = "host-1.local.")
    {
        dnssd::Service* service = browser.findService(fullnameOf(name));
        if (service == nullptr)
            return false;
        // The port goes in network byte order, as the DNS-SD API delivers it, so tests can pass
        // the plain number.
        dnssd::resolveCallBack(nullptr, 0, interfaceIndex, 0, fullnameOf(name).c_str(), host, htons(port),
                               static_cast<uint16_t>(txt.size()), txt.data(), service);
        return true;
    }
    // With an error given, the reply still carries the address and the Add flag, so a test can
    // check that the error decides.
    bool address(const std::string& name, uint32_t interfaceIndex, const std::string& text,
                 DNSServiceErrorType error = 0)
    {
        return addressReply(name, interfaceIndex, text, error, kDNSServiceFlagsAdd);
    }
    // The host's record of the address went.
    bool addressGone(const std::string& name, uint32_t interfaceIndex, const std::string& text)
    {
        return addressReply(name, interfaceIndex, text, 0, 0);
    }
    bool addressReply(const std::string& name, uint32_t interfaceIndex, const std::string& text,
                      DNSServiceErrorType error, DNSServiceFlags flags)
    {
        dnssd::Service* service = browser.findService(fullnameOf(name));
        if (service == nullptr)
            return false;
        // Large enough for either address family, and zeroed so that the fields not set below hold
        // no stray values.
        sockaddr_storage storage{};
        if (text.find(':') != std::string::npos)
        {
            auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
            address->sin6_family = AF_INET6;
            inet_pton(AF_INET6, text.c_str(), &address->sin6_addr);
        }
        else
        {
            auto* address = reinterpret_cast<sockaddr_in*>(&storage);
            address->sin_family = AF_INET;
            inet_pton(AF_INET, text.c_str(), &address->sin_addr);
        }
        dnssd::getAddrInfoCallBack(nullptr, flags, interfaceIndex, error, "host-1.local.",
                                   reinterpret_cast<const sockaddr*>(&storage), 120, service);
        return true;
    }
    bool timeout(const std::string& name, uint32_t interfaceIndex)
    {
        dnssd::Service* service = browser.findService(fullnameOf(name));
        if (service == nullptr)
            return false;
        // The address is null here, so the callback has to look at the error before it reads an
        // address.
        dnssd::getAddrInfoCallBack(nullptr, 0, interfaceIndex, dnssd::kErrTimeout, "host-1.local.", nullptr,
                                   0, service);
        return true;
    }
};

// A browser that writes down every report as one line.
class RecordingBrowser : public dnssd::BonjourBrowser
{
public:
    using dnssd::BonjourBrowser::BonjourBrowser;
    // Browsing has to stop while this class is still whole. In the base destructor the overrides
    // and the event list would already be gone, and a late report could not be recorded.
    ~RecordingBrowser() override { stopBrowsing(); }

    void onServiceDiscoveredAsync(const dnssd::ServiceDescription& d) override
    {
        add("discovered " + d.name);
    }
    void onServiceRemovedAsync(const dnssd::ServiceDescription& d) override { add("removed " + d.name); }
    // Gives, for example, "resolved Studio 4 host-1.local.:50123 Availability=true", with each
    // further TXT entry appended after a space.
    void onServiceResolvedAsync(const dnssd::ServiceDescription& d, unsigned int index) override
    {
        std::string txt;
        for (const auto& [key, value] : d.txtRecord)
            txt += " " + key + "=" + value;
        add("resolved " + d.name + " " + std::to_string(index) + " " + d.hostTarget + ":" +
            std::to_string(d.port) + txt);
    }
    void onAddressAddedAsync(const dnssd::ServiceDescription& d, const std::string& a,
                             unsigned int index) override
    {
        add("address+ " + d.name + " " + a + " " + std::to_string(index));
    }
    void onAddressRemovedAsync(const dnssd::ServiceDescription& d, const std::string& a,
                               unsigned int index) override
    {
        add("address- " + d.name + " " + a + " " + std::to_string(index));
    }
    void onBrowserErrorAsync(const dnssd::Result& r) override
    {
        add("error " + std::to_string(r.code) + " " + r.text);
    }

    // Empties the list as it returns it, so each call gives only the events since the one before.
    std::vector<std::string> takeEvents()
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        std::vector<std::string> out;
        out.swap(events_);
        return out;
    }

private:
    void add(std::string line)
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        events_.push_back(std::move(line));
    }

    // Guards events_, as reports may arrive on the browsing thread while the test takes them.
    std::mutex eventsMutex_;
    std::vector<std::string> events_;
};
} // namespace dnssd_test
