/*
 * Reply bytes arrive in chunks cut at any point; they are paired into two-byte replies, and a pair
 * settles the frame at the front of a queue of sent frames, giving the counts and the latency.
 */
#include "reply_checker.h"

#include <algorithm>

namespace kx::sim {

void ReplyChecker::expect(bool good, qint64 sentNs) { m_waiting.push_back({good, sentNs}); }

void ReplyChecker::feed(const char *data, qint64 len, qint64 nowNs)
{
    for (qint64 i = 0; i < len; ++i) {
        const auto b = static_cast<quint8>(data[i]);
        // m_half outlives the call, so a reply split between two reads is still paired: AC at the
        // end of one chunk waits for the 00 that opens the next.
        if (m_half < 0) {
            m_half = b;
            continue;
        }
        reply(static_cast<quint8>(m_half), b, nowNs);
        m_half = -1;
    }
}

void ReplyChecker::reply(quint8 code, quint8 pad, qint64 nowNs)
{
    m_lastReplyNs = nowNs;
    if (pad == 0 && code == kAccept)
        ++m_accepted;
    else if (pad == 0 && code == kReject)
        ++m_rejected;
    if (m_waiting.empty()) {
        ++m_wrong; // a reply to no frame
        return;
    }
    const Waiting w = m_waiting.front();
    m_waiting.pop_front();
    if (pad != 0 || code != (w.good ? kAccept : kReject))
        ++m_wrong;
    keepLatency(nowNs - w.sentNs);
}

void ReplyChecker::keepLatency(qint64 ns)
{
    ++m_seen;
    if (m_latencies.size() < kMaxLatencies) {
        m_latencies.push_back(ns);
        return;
    }
    // The n-th latency is kept with chance kMaxLatencies / n, so early and late ones are equally
    // likely to remain.
    const std::uint64_t slot = m_rng() % m_seen;
    if (slot < kMaxLatencies)
        m_latencies[slot] = ns;
}

void ReplyChecker::abandonPending()
{
    m_abandoned += qint64(m_waiting.size());
    m_waiting.clear();
    m_half = -1;
}

double ReplyChecker::latencyUs(double q) const
{
    if (m_latencies.empty())
        return 0;
    std::vector<qint64> v = m_latencies;
    // With 200 values q = 0.5 gives k = 100; q = 1 would give 200, one past the end, hence the
    // cap.
    const auto k = std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return double(v[k]) / 1000.0;
}

} // namespace kx::sim
