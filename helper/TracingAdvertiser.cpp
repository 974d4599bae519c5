/*
 * Each callback only formats and traces what it is given; none keeps state or steers the
 * registration, so the next name after a conflict is already chosen when it arrives here.
 */
#include "helper/TracingAdvertiser.h"

#include "foundation/Trace.h"

namespace dnssd
{
namespace
{
// Shared by all three callbacks, so a trace filter shows or hides errors together with successes.
constexpr auto kRegistrationTrace = kPriority_Medium | kCategory_Basic;
}

void TracingAdvertiser::onAdvertiserRegisteredAsync(const std::string& name)
{
    TRACE(kRegistrationTrace, "%s - registered as \"%s\"", owner_.c_str(), name.c_str());
}

void TracingAdvertiser::onAdvertiserNameConflictAsync(const std::string& taken, const std::string& next)
{
    TRACE(kRegistrationTrace, "%s - name conflict - \"%s\" is taken, trying \"%s\"", owner_.c_str(),
          taken.c_str(), next.c_str());
}

void TracingAdvertiser::onAdvertiserErrorAsync(const Result& result)
{
    // describe() goes to %s as it is, so it must return a C string.
    TRACE(kRegistrationTrace, "%s - registration ERROR - %s", owner_.c_str(), result.describe());
}
} // namespace dnssd
