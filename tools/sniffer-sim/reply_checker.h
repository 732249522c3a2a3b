#pragma once

#include <QtGlobal>
#include <deque>
#include <random>
#include <vector>

namespace kx::sim {

// Matches every two-byte reply against the oldest frame still waiting for
// one: AC 00 for a good check byte, ED 00 for a bad one.
class ReplyChecker {
public:
    static constexpr quint8 kAccept = 0xAC;
    static constexpr quint8 kReject = 0xED;
    // Latencies kept for the percentiles; beyond it a fair sample is kept.
    static constexpr std::size_t kMaxLatencies = 1 << 20;

    // A frame whose last byte went out at sentNs.
    void expect(bool good, qint64 sentNs);
    void feed(const char *data, qint64 len, qint64 nowNs);
    // The frames waiting now will never be answered (the listener went away).
    void abandonPending();

    qint64 pending() const { return qint64(m_waiting.size()); }
    qint64 accepted() const { return m_accepted; }
    qint64 rejected() const { return m_rejected; }
    qint64 wrong() const { return m_wrong; }
    qint64 abandoned() const { return m_abandoned; }
    qint64 lastReplyNs() const { return m_lastReplyNs; }

    // The q-quantile (0..1) of the reply latency, in microseconds; 0 when none.
    double latencyUs(double q) const;

private:
    struct Waiting {
        bool good;
        qint64 sentNs;
    };
    void reply(quint8 code, quint8 pad, qint64 nowNs);
    void keepLatency(qint64 ns);

    std::deque<Waiting> m_waiting;
    std::vector<qint64> m_latencies;
    std::uint64_t m_seen = 0;
    std::mt19937_64 m_rng{7};
    int m_half = -1; // first byte of a reply whose second has not come yet
    qint64 m_accepted = 0;
    qint64 m_rejected = 0;
    qint64 m_wrong = 0;
    qint64 m_abandoned = 0;
    qint64 m_lastReplyNs = 0;
};

} // namespace kx::sim
