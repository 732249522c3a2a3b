#pragma once

#include "readout.h"
#include "sample_reader.h"

#include <QString>

#include <cstdint>
#include <optional>

// Pulse width, period and frequency of one trace at a sample, and the edges
// markers snap to: plain logic over the capture's bytes.
namespace kx::view {

// The run of one level of bit that holds a sample: [start, end) 0-based,
// bounded by edges (or by the capture's ends, or by the search's reach).
struct Pulse {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool high = false;
    bool startIsEdge = false; // a level change begins it
    bool endIsEdge = false;   // a level change ends it
    // The next run of the same level begins here: start to it is a period.
    std::optional<std::int64_t> nextStart;

    std::int64_t width() const { return end - start; }
    std::optional<std::int64_t> period() const
    {
        if (!startIsEdge || !nextStart)
            return std::nullopt;
        return *nextStart - start;
    }
};

// Reads at most reach samples each way from sample.
std::optional<Pulse> pulseAt(const SampleReader &reader, std::int64_t length, std::int64_t sample, std::uint8_t bit,
                             std::int64_t reach = std::int64_t(1) << 20);

// The sample that begins the edge of bit nearest to sample within radius
// samples each way (the later one on a tie), or none.
std::optional<std::int64_t> nearestEdge(const SampleReader &reader, std::int64_t length, std::int64_t sample,
                                        std::uint8_t bit, std::int64_t radius);

// "TCK 高 12 样本 (1.2 µs)  周期 24 样本 (2.4 µs)  416.667 kHz"
QString pulseText(const QString &signal, const Pulse &pulse, const TimeBase &time);

// "1.5 MHz", "416.667 kHz": six significant digits.
QString frequencyText(double hertz);

} // namespace kx::view
