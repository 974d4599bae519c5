#include "bridge/core/QuestionBackoff.h"

#include <algorithm>

void QuestionBackoff::restart(int64_t nowNs)
{
    running_ = true;
    nextNs_ = nowNs;
    intervalNs_ = kFirstIntervalNs;
}

bool QuestionBackoff::due(int64_t nowNs)
{
    if (!running_ || nowNs < nextNs_)
        return false;
    // Counted from now, not from when it was due: a late question never brings the next
    // one nearer.
    nextNs_ = nowNs + intervalNs_;
    intervalNs_ = std::min(intervalNs_ * 2, kLongestIntervalNs);
    return true;
}
