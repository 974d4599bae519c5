/*
 * Refills a system's bucket only when it asks, from the time since its last command, then spends
 * one token or counts a refusal.
 */
#include "bridge/core/SenderBudget.h"

#include <algorithm>

bool SenderBudget::take(const DeviceID& sender, int64_t nowNs)
{
    auto [it, isNew] = buckets_.try_emplace(sender);
    auto& bucket = it->second;
    if (isNew)
        bucket.tokens = burst_;
    else if (nowNs > bucket.lastNs)
        bucket.tokens =
            std::min(burst_, bucket.tokens + static_cast<double>(nowNs - bucket.lastNs) * perSecond_ / 1e9);
    // A time earlier than the last one must not move the mark back, or the same span would be
    // refilled twice.
    bucket.lastNs = std::max(bucket.lastNs, nowNs);
    if (bucket.tokens < 1.0)
    {
        ++refused_;
        return false;
    }
    bucket.tokens -= 1.0;
    return true;
}
