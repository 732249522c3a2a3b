/*
 * Turns samples into three-byte frames (header, sample, inverted sample) and picks where a write
 * is cut, drawing from one seeded generator, so the same calls in the same order give the same
 * result.
 */
#include "frame_builder.h"

#include <algorithm>

namespace kx::sim {

bool FrameBuilder::chance(double share)
{
    return share > 0 && std::uniform_real_distribution<double>(0, 1)(m_rng) < share;
}

quint8 FrameBuilder::noiseByte()
{
    // Drawing from 255 values and moving those from 0xAA up by one skips the header evenly: 0xA9
    // stays, 0xAA becomes 0xAB, 254 becomes 255.
    const auto b = static_cast<quint8>(std::uniform_int_distribution<int>(0, 254)(m_rng));
    return b >= kHeader ? quint8(b + 1) : b;
}

bool FrameBuilder::append(QByteArray &out, quint8 sample)
{
    if (chance(m_faults.noise)) {
        const int run = std::uniform_int_distribution<int>(1, kMaxNoiseRun)(m_rng);
        for (int i = 0; i < run; ++i)
            out.append(char(noiseByte()));
    }
    const bool good = !chance(m_faults.badShare);
    quint8 check = static_cast<quint8>(~sample);
    // The mask is never 0, so the byte surely changes: for sample 0x0F, 0xF0 with mask 0x01
    // becomes 0xF1.
    if (!good)
        check ^= static_cast<quint8>(std::uniform_int_distribution<int>(1, 255)(m_rng));
    out.append(char(kHeader));
    out.append(char(sample));
    out.append(char(check));
    return good;
}

std::vector<qsizetype> FrameBuilder::pieceEnds(qsizetype len)
{
    std::vector<qsizetype> ends;
    if (m_faults.split && len >= 2) {
        const int cuts = std::uniform_int_distribution<int>(1, kMaxCuts)(m_rng);
        std::uniform_int_distribution<qsizetype> at(1, len - 1);
        for (int i = 0; i < cuts; ++i)
            ends.push_back(at(m_rng));
        // Cuts at 7 and 3 of 10 bytes give the ends 3, 7, 10; dropping equal cuts keeps empty
        // pieces out.
        std::sort(ends.begin(), ends.end());
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    }
    ends.push_back(len);
    return ends;
}

} // namespace kx::sim
