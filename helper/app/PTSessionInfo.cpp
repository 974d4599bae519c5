/*
 * Compares two session snapshots field by field; a difference in one makes them unequal.
 */
#include "helper/app/PTSessionInfo.h"

namespace qv
{
bool PTSessionInfo::operator==(const PTSessionInfo& other) const
{
    return sampleRateCode == other.sampleRateCode && timeCodeRateCode == other.timeCodeRateCode &&
           startTime == other.startTime;
}
} // namespace qv
