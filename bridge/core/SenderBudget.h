#pragma once

#include <cstdint>
#include <map>

#include "foundation/UUID.h"

// How much of the message thread's work each connected system may take: a token bucket per
// system, so that a burst (a system's whole hand-shake) passes at once while a flood is cut
// to the refill rate, and one system's flood never costs the others their share.
// Message thread only.
class SenderBudget
{
public:
    // `burst` commands at once, then `perSecond` a second.
    SenderBudget(double burst, double perSecond) : burst_(burst), perSecond_(perSecond) {}

    // Whether the system may have one more command handled at `nowNs` (steady clock); a
    // refused one is counted.
    bool take(const DeviceID& sender, int64_t nowNs);
    uint64_t refusedCount() const { return refused_; }
    // A system that is gone starts afresh when it comes back.
    void forget(const DeviceID& sender) { buckets_.erase(sender); }

private:
    struct Bucket
    {
        double tokens = 0.0;
        int64_t lastNs = 0;
    };

    double burst_;
    double perSecond_;
    std::map<DeviceID, Bucket> buckets_;
    uint64_t refused_ = 0;
};
