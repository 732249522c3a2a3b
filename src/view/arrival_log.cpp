#include "arrival_log.h"

#include <algorithm>

namespace kx::view {

void ArrivalLog::clear()
{
    m_arrivals.clear();
    m_gap = 0;
}

void ArrivalLog::note(std::int64_t length, double seconds)
{
    if (!m_arrivals.empty() && (length <= m_arrivals.back().length || seconds < m_arrivals.back().seconds))
        return; // nothing came, or a clock that went back: the first moment stands
    if (m_arrivals.size() >= 2 && seconds - m_arrivals.back().seconds < m_gap)
        return; // these samples take the next moment kept
    if (m_arrivals.size() >= kMostArrivals) {
        // Every other arrival goes, and from now on they are kept as far
        // apart as those left: the same resolution over the whole watch.
        std::vector<Arrival> kept;
        kept.reserve(kMostArrivals / 2 + 2);
        kept.push_back(m_arrivals.front());
        for (std::size_t i = 2; i < m_arrivals.size(); i += 2)
            kept.push_back(m_arrivals[i]);
        m_arrivals.swap(kept);
        m_gap = (m_arrivals.back().seconds - m_arrivals.front().seconds) / static_cast<double>(m_arrivals.size());
    }
    m_arrivals.push_back({length, seconds});
}

std::optional<double> ArrivalLog::arrivedAt(std::int64_t sample) const
{
    // The first note only says what the capture held already.
    if (m_arrivals.size() < 2 || sample < m_arrivals.front().length)
        return std::nullopt;
    const auto it = std::upper_bound(m_arrivals.begin() + 1, m_arrivals.end(), sample,
                                     [](std::int64_t s, const Arrival &a) { return s < a.length; });
    if (it == m_arrivals.end())
        return std::nullopt;
    return it->seconds - m_arrivals.front().seconds;
}

QString arrivalText(double seconds)
{
    return QStringLiteral("+%1 s").arg(seconds, 0, 'f', 2);
}

} // namespace kx::view
