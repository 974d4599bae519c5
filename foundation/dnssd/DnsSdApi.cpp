#include "foundation/dnssd/DnsSdApi.h"

#if !defined(__APPLE__)
#include <avahi-common/domain.h>

#include "foundation/dnssd/DaemonConnection.h"
#endif

namespace dnssd
{
DNSServiceErrorType constructFullName(char* buffer, const char* name, const char* type, const char* domain)
{
#if defined(__APPLE__)
    return DNSServiceConstructFullName(buffer, name, type, domain);
#else
    // Avahi builds the same escaped name (checked against its dns_sd compatibility library).
    return avahi_service_name_join(buffer, kFullNameBufferSize, name, type, domain) < 0
               ? kDNSServiceErr_BadParam
               : kDNSServiceErr_NoError;
#endif
}
} // namespace dnssd
