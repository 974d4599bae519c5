#pragma once

// macOS only: on Linux the daemon connection holds Avahi objects instead.
#if defined(__APPLE__)

#include <dns_sd.h>

namespace dnssd
{
// Owns one DNSServiceRef exclusively. Only references that a call filled are deallocated:
// some platform libraries abort on a null reference.
class ScopedDnsServiceRef
{
public:
    ScopedDnsServiceRef() = default;
    explicit ScopedDnsServiceRef(DNSServiceRef ref) : ref_(ref) {}
    ~ScopedDnsServiceRef() { reset(); }

    ScopedDnsServiceRef(ScopedDnsServiceRef&& other) noexcept : ref_(other.release()) {}
    ScopedDnsServiceRef& operator=(ScopedDnsServiceRef&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ScopedDnsServiceRef(const ScopedDnsServiceRef&) = delete;
    ScopedDnsServiceRef& operator=(const ScopedDnsServiceRef&) = delete;

    DNSServiceRef get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }

    void reset(DNSServiceRef ref = nullptr)
    {
        if (ref_ != nullptr)
            DNSServiceRefDeallocate(ref_);
        ref_ = ref;
    }
    DNSServiceRef release()
    {
        DNSServiceRef ref = ref_;
        ref_ = nullptr;
        return ref;
    }

private:
    DNSServiceRef ref_ = nullptr;
};
} // namespace dnssd

#endif
