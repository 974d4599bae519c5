/*
 * Judges each watched connection by when it was last heard, last probed and first probed without
 * hearing anything since. Repeated checks turn quiet into probes, and a probe left unanswered long
 * enough into silence.
 */
#include "bridge/core/SilenceWatch.h"

#include <algorithm>

bool SilenceWatch::watch(const qvr::Client* client, int64_t nowNs)
{
    const auto [at, added] = watches_.try_emplace(client);
    if (!added)
        return false;
    at->second.sinceNs = nowNs;
    at->second.lastProbeNs = nowNs;
    // The caller sends the first probe on true, so it counts as outstanding from here.
    at->second.unansweredSinceNs = nowNs;
    return true;
}

void SilenceWatch::answered(const qvr::Client* client)
{
    if (auto at = watches_.find(client); at != watches_.end())
        at->second.answersProbes = true;
}

SilenceWatch::Verdict SilenceWatch::check(const qvr::Client* client, int64_t heardNs, int64_t nowNs,
                                          int64_t quietNs, int64_t silentNs)
{
    const auto at = watches_.find(client);
    if (at == watches_.end())
        return Verdict::Fine;
    auto& watch = at->second;
    // Anything received after the probe clears it, not just an answer to it.
    if (watch.unansweredSinceNs != 0 && heardNs > watch.unansweredSinceNs)
        watch.unansweredSinceNs = 0;
    if (!watch.answersProbes)
        return Verdict::Fine;
    const int64_t quietFor = nowNs - std::max(heardNs, watch.sinceNs);
    if (quietFor < quietNs)
        return Verdict::Fine;
    // Silent only with a probe out long enough to have been answered: a bridge whose own
    // message thread was held up has sent none meanwhile, and judges nobody by that.
    if (watch.unansweredSinceNs != 0 && nowNs - watch.unansweredSinceNs >= silentNs - quietNs &&
        quietFor >= silentNs)
    {
        watches_.erase(at);
        return Verdict::Silent;
    }
    if (nowNs - watch.lastProbeNs < quietNs)
        return Verdict::Fine;
    watch.lastProbeNs = nowNs;
    if (watch.unansweredSinceNs == 0)
        watch.unansweredSinceNs = nowNs;
    return Verdict::Probe;
}

bool SilenceWatch::probeUnanswered(const qvr::Client* client, int64_t heardNs, int64_t nowNs,
                                   int64_t forNs) const
{
    const auto at = watches_.find(client);
    if (at == watches_.end() || !at->second.answersProbes)
        return false;
    // Zero means that no probe is outstanding.
    const int64_t since = at->second.unansweredSinceNs;
    return since != 0 && heardNs <= since && nowNs - since >= forNs;
}
