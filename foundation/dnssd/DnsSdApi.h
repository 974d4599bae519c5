#pragma once

// The dns_sd types and values this layer's interfaces are written in. macOS has them in its
// system header; on Linux the daemon (Avahi) has a client interface of its own, so the part
// of the dns_sd interface used here is declared below with the same names and values.

#include <cstddef>
#include <cstdint>

#if defined(__APPLE__)

#include <dns_sd.h>

#else

typedef uint32_t DNSServiceFlags;
typedef int32_t DNSServiceErrorType;
typedef struct _DNSServiceRef_t* DNSServiceRef;

enum
{
    kDNSServiceFlagsMoreComing = 0x1,
    kDNSServiceFlagsAdd = 0x2
};

enum
{
    kDNSServiceErr_NoError = 0,
    kDNSServiceErr_Unknown = -65537,
    kDNSServiceErr_NoSuchName = -65538,
    kDNSServiceErr_NoMemory = -65539,
    kDNSServiceErr_BadParam = -65540,
    kDNSServiceErr_BadReference = -65541,
    kDNSServiceErr_BadState = -65542,
    kDNSServiceErr_BadFlags = -65543,
    kDNSServiceErr_Unsupported = -65544,
    kDNSServiceErr_NotInitialized = -65545,
    kDNSServiceErr_AlreadyRegistered = -65547,
    kDNSServiceErr_NameConflict = -65548,
    kDNSServiceErr_Invalid = -65549,
    kDNSServiceErr_BadInterfaceIndex = -65552,
    kDNSServiceErr_Refused = -65553,
    kDNSServiceErr_NoSuchRecord = -65554
};

typedef void (*DNSServiceBrowseReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                      DNSServiceErrorType errorCode, const char* serviceName,
                                      const char* regtype, const char* replyDomain, void* context);
typedef void (*DNSServiceResolveReply)(DNSServiceRef sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       DNSServiceErrorType errorCode, const char* fullname,
                                       const char* hosttarget, uint16_t port /* network byte order */,
                                       uint16_t txtLen, const unsigned char* txtRecord, void* context);
typedef void (*DNSServiceRegisterReply)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                        DNSServiceErrorType errorCode, const char* name, const char* regtype,
                                        const char* domain, void* context);

#endif

namespace dnssd
{
// The escaped full name of a service instance ("Studio._TesselMeter._tcp.local"), as the
// platform's DNSServiceConstructFullName builds it. The buffer holds kFullNameBufferSize bytes.
DNSServiceErrorType constructFullName(char* buffer, const char* name, const char* type, const char* domain);
} // namespace dnssd
