/*
 * Compares two tracks by tying their fields into tuples of references.
 */
#include "helper/PTTrackInfo.h"

#include <tuple>

namespace
{
// A field left out here is ignored by == and !=.
auto fieldsOf(const PTTrackInfo& t)
{
    return std::tie(t.id, t.index, t.name, t.colour, t.recordEnabled, t.recordSafe, t.inputMonitoringOn,
                    t.soloed, t.soloSafe, t.muted);
}
} // namespace

bool PTTrackInfo::operator==(const PTTrackInfo& other) const
{
    return fieldsOf(*this) == fieldsOf(other);
}
