#include "capture_checks.h"

#include <cstring>

namespace kx::analyzer {

namespace {
constexpr std::uint8_t kTms = 0x01, kTdi = 0x04, kTck = 0x08;
constexpr std::uint64_t kLow = 0x0101010101010101ull;
} // namespace

void CaptureChecks::feed(const std::uint8_t *data, std::size_t count)
{
    std::size_t i = 0;
    // Eight samples a word: a word with no edge that matters and no TMS
    // change while TCK is high needs no walk.
    while (i + 8 <= count) {
        std::uint64_t now;
        std::memcpy(&now, data + i, sizeof now);
        const std::uint64_t before = now << 8 | m_previous;
        const std::uint64_t changed = now ^ before;
        const std::uint64_t rising = (now & ~before) >> 3 & kLow;
        const std::uint64_t levels = (changed | changed >> 2) & kLow; // TMS or TDI changed
        const std::uint64_t tmsInHigh = changed & (now >> 3) & (before >> 3) & kLow;
        if ((rising & levels) == 0 && tmsInHigh == 0) {
            const std::uint64_t falling = (before & ~now) >> 3 & kLow;
            if (falling)
                m_tmsEdgesInHigh = 0;
            m_previous = static_cast<std::uint8_t>(now >> 56);
            m_samples += 8;
            i += 8;
            continue;
        }
        walk(data + i, 8);
        i += 8;
    }
    walk(data + i, count - i);
}

void CaptureChecks::walk(const std::uint8_t *data, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t now = data[i];
        const std::uint8_t before = m_previous;
        m_previous = now;
        ++m_samples;
        const bool tck = (now & kTck) != 0, tckBefore = (before & kTck) != 0;
        if (tck && !tckBefore) {
            m_tmsEdgesInHigh = 0;
            if ((now ^ before) & (kTms | kTdi)) {
                if (m_findings.undersampled++ == 0)
                    m_findings.firstUndersampled = m_samples;
            }
        } else if (!tck) {
            m_tmsEdgesInHigh = 0;
        } else if ((now ^ before) & kTms) {
            if (++m_tmsEdgesInHigh == kCjtagEscapeEdges && m_findings.cjtagEscapes++ == 0)
                m_findings.firstEscape = m_samples;
        }
    }
}

} // namespace kx::analyzer
