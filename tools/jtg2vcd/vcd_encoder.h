#pragma once

#include "decimal_time.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace kx::vcd {

// What the dump looks like in time: each sample lasts `period` steps of
// `timescale` (a VCD timescale text such as "1 us").
struct VcdOptions {
    QByteArray timescale = "1 us";
    std::uint64_t period = 1;
};

// Turns capture samples into Value Change Dump text, chunk by chunk, keeping
// only the last sample between calls. The caller owns the output buffer and
// drains it; every call needs at most maxBytesPerSample() bytes per sample.
class VcdEncoder {
public:
    explicit VcdEncoder(const VcdOptions &options);

    // The declarations: version, timescale and the four one-bit wires.
    QByteArray header() const;

    // Encodes samples[0..count) into out, which must hold at least
    // count * maxBytesPerSample() bytes; returns the bytes written. False in
    // *overflow (nothing written) when the time would run past 2^64 - 1.
    std::size_t encode(const unsigned char *samples, std::size_t count, char *out, bool *overflow);

    // The closing time stamp, so that viewers give the last sample its width.
    QByteArray trailer() const;

    static constexpr std::size_t maxBytesPerSample() { return kMaxBytesPerSample; }
    std::uint64_t samplesSeen() const { return m_samples; }

private:
    // A time stamp and four value lines take at most 34 bytes; the fixed-size
    // copy of the value lines may store up to 38.
    static constexpr std::size_t kMaxBytesPerSample = 64;

    char *putFirst(unsigned bits, char *out) const;

    VcdOptions m_options;
    std::uint64_t m_samples = 0;
    unsigned m_last = 0;
    DecimalTime m_stamp;                // the last time stamp written
    std::uint64_t m_stampTime = 0;
};

// Reads a --timescale text ("1us", "10 ns", "100ps") into the VCD form
// ("1 us"); empty when it is not 1, 10 or 100 of s, ms, us, ns, ps or fs.
QByteArray normalizedTimescale(const QByteArray &text);

} // namespace kx::vcd
