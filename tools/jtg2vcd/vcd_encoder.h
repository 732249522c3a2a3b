#pragma once

#include "decimal_time.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace kx::vcd {

// What the dump looks like in time and which wires it has. Sample n (its
// original number, for a capture reduced to its changes) is at n * period
// steps of `timescale` (a VCD timescale text such as "1 us"); with a rate,
// at n * unitsPerSecond / rateHz steps, rounded to the nearest.
struct VcdOptions {
    QByteArray timescale = "1 us";
    std::uint64_t period = 1;
    std::uint64_t rateHz = 0;         // 0: period decides
    std::uint64_t unitsPerSecond = 0; // steps of the timescale in a second
    // Bits 4-6 drawn as wires besides the four JTAG levels: the gap mark as
    // `lost`, TRST and SRST (active low, as the capture holds them).
    std::uint8_t extraWires = 0;
};

// The timescale for a sample rate: the coarsest whose steps fall exactly on
// every sample, or, for a rate no power of ten divides into (24 MHz, say),
// one fine enough that rounding moves no sample by more than a thousandth
// of its period.
struct RateScale {
    QByteArray timescale;
    std::uint64_t unitsPerSecond = 0;
    bool exact = false;
};
RateScale timescaleForRate(std::uint64_t rateHz);

// Turns capture samples into Value Change Dump text, chunk by chunk, keeping
// only the last sample between calls. The caller owns the output buffer and
// drains it; every call needs at most maxBytesPerSample() bytes per sample.
class VcdEncoder {
public:
    explicit VcdEncoder(const VcdOptions &options);

    // The declarations: version, timescale and the four one-bit wires.
    QByteArray header() const;

    // Encodes samples[0..count) into out, which must hold at least
    // count * maxBytesPerSample() bytes; returns the bytes written. origins,
    // when given, holds each sample's original number (rising). False in
    // *overflow (nothing written) when the time would run past 2^64 - 1.
    std::size_t encode(const unsigned char *samples, std::size_t count, char *out, bool *overflow,
                       const std::uint64_t *origins = nullptr);

    // The closing time stamp, so that viewers give the last sample its width:
    // the time of sample `end` (the sample count, or for a reduced capture
    // the count of original samples).
    QByteArray trailer() const;
    QByteArray trailer(std::uint64_t end) const;

    static constexpr std::size_t maxBytesPerSample() { return kMaxBytesPerSample; }
    std::uint64_t samplesSeen() const { return m_samples; }

private:
    // A time stamp and seven value lines take at most 49 bytes; the
    // fixed-size copy of the four levels' lines may store up to 4 more.
    static constexpr std::size_t kMaxBytesPerSample = 64;

    char *putFirst(unsigned bits, char *out) const;
    char *putExtraChanges(unsigned from, unsigned to, char *out) const;
    // The time of original sample n; false when it passes 2^64 - 1.
    bool timeOf(std::uint64_t n, std::uint64_t *time) const;

    VcdOptions m_options;
    unsigned m_wireBits; // the bits the dump draws
    std::uint64_t m_samples = 0;
    unsigned m_last = 0;
    DecimalTime m_stamp;                // the last time stamp written
    std::uint64_t m_stampTime = 0;
};

// Reads a --timescale text ("1us", "10 ns", "100ps") into the VCD form
// ("1 us"); empty when it is not 1, 10 or 100 of s, ms, us, ns, ps or fs.
QByteArray normalizedTimescale(const QByteArray &text);

} // namespace kx::vcd
