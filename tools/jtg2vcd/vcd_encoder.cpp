/*
 * Turns sample bytes into VCD text chunk by chunk: a time stamp and the changed wires wherever a
 * sample differs from the one before. The last sample, the sample count and the last stamp are
 * kept between calls, so chunks must come in order, with header() written before the first and a
 * trailer after the last. Times come from timeOf(), by period or by rate. Two free functions
 * supply the timescale text for the options.
 */
#include "vcd_encoder.h"

#include "core/sample_bits.h"

#include <array>
#include <cstring>
#include <limits>

namespace kx::vcd {

namespace {

constexpr unsigned kSampleBits = sample::kLevels;

// The id is the one-character name a change line uses, so it must be unique across both tables
// below.
struct Wire {
    unsigned mask;
    char id;
    const char *name;
};

// Declaration order is the order viewers list the wires in.
constexpr std::array<Wire, 4> kWires{{
    {sample::kTck, 'C', "TCK"},
    {sample::kTms, 'M', "TMS"},
    {sample::kTdi, 'I', "TDI"},
    {sample::kTdo, 'O', "TDO"},
}};

// The wires a capture's side file may add, after the four.
constexpr std::array<Wire, 3> kExtraWires{{
    {sample::kGap, 'L', "lost"},
    {sample::kTrst, 'R', "TRST"},
    {sample::kSrst, 'S', "SRST"},
}};

// The value-change lines from one 4-bit sample to another, ready to copy.
struct Change {
    // Four wires of three bytes need 12; the full 16 are copied at a fixed size, and len tells how
    // many count.
    char text[16];
    std::size_t len;
};
using ChangeTable = std::array<std::array<Change, 16>, 16>;

ChangeTable makeChangeTable()
{
    ChangeTable table{};
    for (unsigned from = 0; from < 16; ++from) {
        for (unsigned to = 0; to < 16; ++to) {
            Change &c = table[from][to];
            for (const Wire &w : kWires) {
                if (((from ^ to) & w.mask) == 0)
                    continue;
                c.text[c.len++] = (to & w.mask) ? '1' : '0';
                c.text[c.len++] = w.id;
                c.text[c.len++] = '\n';
            }
        }
    }
    return table;
}

const ChangeTable &changeTable()
{
    static const ChangeTable table = makeChangeTable();
    return table;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Works from the right, two digits a step: 12345 stores 45, then 23, then the single 1. The 20
// digits hold the largest 64-bit value. No terminating null is written; the return value marks the
// end.
char *putDecimal(std::uint64_t value, char *out)
{
    char digits[20];
    char *end = digits + sizeof digits;
    char *p = end;
    while (value >= 100) {
        const unsigned pair = static_cast<unsigned>(value % 100);
        value /= 100;
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * pair, 2);
    }
    if (value >= 10) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * value, 2);
    } else {
        *--p = static_cast<char>('0' + value);
    }
    const std::size_t n = static_cast<std::size_t>(end - p);
    std::memcpy(out, p, n);
    return out + n;
}

char *putText(const char *text, char *out)
{
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

} // namespace

VcdEncoder::VcdEncoder(const VcdOptions &options) : m_options(options)
{
    if (m_options.period == 0)
        m_options.period = 1;
    // A rate needs both numbers; with one missing both become 0, and timeOf() counts by period
    // instead of dividing by zero.
    if (m_options.rateHz == 0 || m_options.unitsPerSecond == 0)
        m_options.rateHz = m_options.unitsPerSecond = 0;
    // Other bits are dropped, so that samples differing in an undeclared bit alone give no stamp.
    m_options.extraWires &= sample::kGap | sample::kTrst | sample::kSrst;
    m_wireBits = kSampleBits | m_options.extraWires;
}

bool VcdEncoder::timeOf(std::uint64_t n, std::uint64_t *time) const
{
    __extension__ typedef unsigned __int128 Wide;
    // Computed afresh from n, so rounding does not add up. At 3000000 Hz with 10^10 units a
    // second, samples 1, 2 and 3 fall at 3333, 6667 and 10000.
    const Wide t = m_options.rateHz == 0
                       ? Wide(n) * m_options.period
                       : (Wide(n) * m_options.unitsPerSecond + m_options.rateHz / 2) / m_options.rateHz;
    if (t > std::numeric_limits<std::uint64_t>::max())
        return false;
    *time = static_cast<std::uint64_t>(t);
    return true;
}

char *VcdEncoder::putExtraChanges(unsigned from, unsigned to, char *out) const
{
    for (const Wire &w : kExtraWires) {
        if (((from ^ to) & w.mask & m_options.extraWires) == 0)
            continue;
        *out++ = (to & w.mask) ? '1' : '0';
        *out++ = w.id;
        *out++ = '\n';
    }
    return out;
}

QByteArray VcdEncoder::header() const
{
    QByteArray h;
    h += "$version kestrix-jtg2vcd " KX_VERSION " $end\n";
    h += "$timescale " + m_options.timescale + " $end\n";
    h += "$scope module jtag $end\n";
    for (const Wire &w : kWires)
        h += QByteArray("$var wire 1 ") + w.id + ' ' + w.name + " $end\n";
    for (const Wire &w : kExtraWires) {
        if (m_options.extraWires & w.mask)
            h += QByteArray("$var wire 1 ") + w.id + ' ' + w.name + " $end\n";
    }
    h += "$upscope $end\n";
    h += "$enddefinitions $end\n";
    return h;
}

// Gives a starting value for the declared wires, high or low, since later text lists changes
// alone.
char *VcdEncoder::putFirst(unsigned bits, char *out) const
{
    out = putText("#0\n$dumpvars\n", out);
    for (const Wire &w : kWires) {
        *out++ = (bits & w.mask) ? '1' : '0';
        *out++ = w.id;
        *out++ = '\n';
    }
    for (const Wire &w : kExtraWires) {
        if (m_options.extraWires & w.mask) {
            *out++ = (bits & w.mask) ? '1' : '0';
            *out++ = w.id;
            *out++ = '\n';
        }
    }
    return putText("$end\n", out);
}

// On overflow the state stays untouched and no text is produced. Origins, if given, must rise from
// sample to sample, as the stamp can only move forward.
std::size_t VcdEncoder::encode(const unsigned char *samples, std::size_t count, char *out,
                               bool *overflow, const std::uint64_t *origins)
{
    *overflow = false;
    if (count == 0)
        return 0;
    const std::uint64_t end = m_samples + count;
    std::uint64_t lastTime = 0;
    // The trailer stamps the time after the last sample, the largest this
    // chunk leads to (for a reduced capture, at least its last origin + 1).
    if (end < m_samples || !timeOf(origins ? origins[count - 1] + 1 : end, &lastTime) ||
        (origins && origins[count - 1] == std::numeric_limits<std::uint64_t>::max())) {
        *overflow = true;
        return 0;
    }
    char *p = out;
    std::size_t i = 0;
    unsigned last = m_last;
    if (m_samples == 0) {
        last = samples[0] & m_wireBits;
        p = putFirst(last, p);
        i = 1;
    }
    const ChangeTable &changes = changeTable();
    if (!origins && m_options.rateHz == 0 && m_options.extraWires == 0) {
        // The common dump: four wires, evenly spaced samples.
        const std::uint64_t period = m_options.period;
        // The time after the last sample was found to fit, so this product and the additions that
        // follow cannot wrap.
        std::uint64_t time = (m_samples + i) * period;
        for (; i < count; ++i, time += period) {
            const unsigned bits = samples[i] & kSampleBits;
            if (bits == last)
                continue;
            // The stamp holds decimal digits, so the difference is added to it; samples come in
            // order, which keeps the difference from going below zero.
            m_stamp.advance(time - m_stampTime);
            m_stampTime = time;
            *p++ = '#';
            p = m_stamp.put(p);
            *p++ = '\n';
            const Change &c = changes[last][bits];
            // The bytes past len are overwritten by the next text or lie beyond the returned
            // length.
            std::memcpy(p, c.text, sizeof c.text);
            p += c.len;
            last = bits;
        }
    } else {
        for (; i < count; ++i) {
            const unsigned bits = samples[i] & m_wireBits;
            if (bits == last)
                continue;
            std::uint64_t time = 0;
            timeOf(origins ? origins[i] : m_samples + i, &time); // no later than lastTime, checked above
            // At a rate above the units per second, two samples can round to the same time; the
            // difference is then 0 and the same stamp is written again.
            m_stamp.advance(time - m_stampTime);
            m_stampTime = time;
            *p++ = '#';
            p = m_stamp.put(p);
            *p++ = '\n';
            const Change &c = changes[last & kSampleBits][bits & kSampleBits];
            std::memcpy(p, c.text, sizeof c.text);
            p += c.len;
            p = putExtraChanges(last, bits, p);
            last = bits;
        }
    }
    m_last = last;
    m_samples = end;
    return static_cast<std::size_t>(p - out);
}

QByteArray VcdEncoder::trailer() const
{
    return trailer(m_samples);
}

// Takes a sample number, not a time, and stamps the end so that the last level keeps its width.
// Empty when no sample was encoded or the time does not fit 64 bits.
QByteArray VcdEncoder::trailer(std::uint64_t end) const
{
    std::uint64_t time = 0;
    if (m_samples == 0 || !timeOf(end, &time))
        return {};
    char text[24];
    char *p = text;
    *p++ = '#';
    p = putDecimal(time, p);
    *p++ = '\n';
    return QByteArray(text, static_cast<int>(p - text));
}

RateScale timescaleForRate(std::uint64_t rateHz)
{
    // 10^k steps a second for k = 0 (1 s) to 15 (1 fs).
    static const char *const kScales[] = {"1 s",    "100 ms", "10 ms", "1 ms",   "100 us", "10 us",
                                          "1 us",   "100 ns", "10 ns", "1 ns",   "100 ps", "10 ps",
                                          "1 ps",   "100 fs", "10 fs", "1 fs"};
    constexpr int kFinest = 15;
    constexpr std::uint64_t kStepsPerSampleWhenRounded = 1000;
    RateScale r;
    if (rateHz == 0)
        return r;
    std::uint64_t steps = 1;
    int fallback = -1;
    // An exact step wins even after a fallback was noted: 64 Hz notes 10 us, then takes 1 us with
    // 15625 steps a sample. 3000000 Hz has no exact step and settles for 100 ps, about 3333 steps
    // a sample.
    for (int k = 0; k <= kFinest; ++k, steps *= 10) {
        if (steps % rateHz == 0) {
            r.timescale = kScales[k];
            r.unitsPerSecond = steps;
            r.exact = true;
            return r;
        }
        if (fallback < 0 && steps / rateHz >= kStepsPerSampleWhenRounded)
            fallback = k;
    }
    if (fallback < 0)
        fallback = kFinest;
    r.timescale = kScales[fallback];
    r.unitsPerSecond = 1;
    for (int k = 0; k < fallback; ++k)
        r.unitsPerSecond *= 10;
    return r;
}

QByteArray normalizedTimescale(const QByteArray &text)
{
    const QByteArray t = text.simplified().replace(' ', "");
    static const char *const kUnits[] = {"s", "ms", "us", "ns", "ps", "fs"};
    // Longest first, since 1 begins the other two: 10us must not be read as 1 with the unit 0us.
    static const char *const kMagnitudes[] = {"100", "10", "1"};
    for (const char *magnitude : kMagnitudes) {
        if (!t.startsWith(magnitude))
            continue;
        const QByteArray unit = t.mid(static_cast<int>(std::strlen(magnitude)));
        for (const char *u : kUnits) {
            if (unit == u)
                return QByteArray(magnitude) + ' ' + unit;
        }
        return {};
    }
    return {};
}

} // namespace kx::vcd
