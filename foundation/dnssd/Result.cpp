/*
 * Turns daemon error codes into fixed texts. The constructor keeps the code and, unless it is 0,
 * wraps the name that errorName finds by its position in the table: -65538 gives "DNSServiceError:
 * (kDNSServiceErr_NoSuchName)". Adding or removing an entry in the middle would shift the text of
 * every code after it.
 */
#include "foundation/dnssd/Result.h"

#include <iterator>

namespace dnssd
{
namespace
{
// Indexed by -65537 - code. The parenthesis of the NoRouter entry is unbalanced on purpose:
// callers and peers match these texts as they are.
const char* const kErrorNames[] = {
    "kDNSServiceErr_Unknown",
    "kDNSServiceErr_NoSuchName",
    "kDNSServiceErr_NoMemory",
    "kDNSServiceErr_BadParam",
    "kDNSServiceErr_BadReference",
    "kDNSServiceErr_BadState",
    "kDNSServiceErr_BadFlags",
    "kDNSServiceErr_Unsupported",
    "kDNSServiceErr_NotInitialized",
    "Unknown error",
    "kDNSServiceErr_AlreadyRegistered",
    "kDNSServiceErr_NameConflict",
    "kDNSServiceErr_Invalid",
    "kDNSServiceErr_Firewall",
    "kDNSServiceErr_Incompatible (client library incompatible with daemon)",
    "kDNSServiceErr_BadInterfaceIndex",
    "kDNSServiceErr_Refused",
    "kDNSServiceErr_NoSuchRecord",
    "kDNSServiceErr_NoAuth",
    "kDNSServiceErr_NoSuchKey",
    "kDNSServiceErr_NATTraversal",
    "kDNSServiceErr_DoubleNAT",
    "kDNSServiceErr_BadTime",
    "kDNSServiceErr_BadSig",
    "kDNSServiceErr_BadKey",
    "kDNSServiceErr_Transient",
    "kDNSServiceErr_ServiceNotRunning (background daemon not running)",
    "kDNSServiceErr_NATPortMappingUnsupported (NAT doesn't support PCP, NAT-PMP or UPnP)",
    "kDNSServiceErr_NATPortMappingDisabled (NAT supports PCP, NAT-PMP or UPnP, but it's disabled by the "
    "administrator)",
    "kDNSServiceErr_NoRouter (No router currently configured (probably no network connectivity)",
    "kDNSServiceErr_PollingMode",
    "kDNSServiceErr_Timeout",
    "kDNSServiceErr_DefunctConnection (connection to daemon returned a SO_ISDEFUNCT error result)",
};
constexpr int32_t kFirstCode = -65537;
} // namespace

const char* Result::errorName(int32_t errorCode)
{
    // -65540 gives index 3, BadParam; -65546 gives 9, the "Unknown error" entry that holds the
    // place of an unnamed code. In 64 bits a large positive code cannot overflow the subtraction;
    // it comes out negative and is rejected below.
    const int64_t index = int64_t(kFirstCode) - errorCode;
    if (index < 0 || index >= int64_t(std::size(kErrorNames)))
        return "Unknown error";
    return kErrorNames[index];
}

Result::Result(int32_t errorCode) : code(errorCode)
{
    // Code 0 leaves the text empty, which isSuccess() requires.
    if (errorCode != 0)
        text = std::string("DNSServiceError: (") + errorName(errorCode) + ")";
}
} // namespace dnssd
