#pragma once

#include <cstdint>
#include <map>

namespace qvr
{
class Client;
}

// Tells a connection that stays up but carries nothing from one that is quiet by right. A
// network that drops every packet while its links stay up ends no TCP connection for
// minutes, and once it lets packets through again the connection's backed-off
// retransmissions bring the data only many seconds later; a system without instances, or
// with its meter stream off, sends nothing either. Each connection gets one latency probe
// when its handshake is done; a system that answers it (a plug-in system answers every
// probe) is probed again whenever the connection has been quiet for `quiet`, and one that
// then answers nothing, with nothing else heard for `silent`, is silent. A peer that never
// answered a probe is never judged: quiet or silent cannot be told apart there. Message
// thread only; the connection's arrival time is read from the client.
class SilenceWatch
{
public:
    enum class Verdict
    {
        Fine,
        Probe,  // send it a latency probe now
        Silent, // give the connection up (the watch has forgotten it)
    };

    // The connection's handshake is done: watched from now on. True the first time (the
    // caller sends the probe that tells whether the peer answers).
    bool watch(const qvr::Client* client, int64_t nowNs);
    // A latency answer came on the connection.
    void answered(const qvr::Client* client);
    // What to do now, given when the peer's bytes last arrived.
    Verdict check(const qvr::Client* client, int64_t heardNs, int64_t nowNs, int64_t quietNs,
                  int64_t silentNs);
    // Whether the peer, known to answer probes, has been sent one at least `forNs` ago and has
    // sent nothing since.
    bool probeUnanswered(const qvr::Client* client, int64_t heardNs, int64_t nowNs, int64_t forNs) const;
    void forget(const qvr::Client* client) { watches_.erase(client); }
    void forgetAll() { watches_.clear(); }

private:
    struct Watch
    {
        int64_t sinceNs = 0;
        int64_t lastProbeNs = 0;
        int64_t unansweredSinceNs = 0; // the first probe sent since the peer was last heard
        bool answersProbes = false;
    };

    std::map<const qvr::Client*, Watch> watches_;
};
