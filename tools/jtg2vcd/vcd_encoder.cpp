#include "vcd_encoder.h"

#include "core/sample_bits.h"

#include <array>
#include <cstring>
#include <limits>

namespace kx::vcd {

namespace {

constexpr unsigned kSampleBits = sample::kLevels;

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

// The value-change lines from one 4-bit sample to another, ready to copy.
struct Change {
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
}

QByteArray VcdEncoder::header() const
{
    QByteArray h;
    h += "$version kestrix-jtg2vcd " KX_VERSION " $end\n";
    h += "$timescale " + m_options.timescale + " $end\n";
    h += "$scope module jtag $end\n";
    for (const Wire &w : kWires)
        h += QByteArray("$var wire 1 ") + w.id + ' ' + w.name + " $end\n";
    h += "$upscope $end\n";
    h += "$enddefinitions $end\n";
    return h;
}

char *VcdEncoder::putFirst(unsigned bits, char *out) const
{
    out = putText("#0\n$dumpvars\n", out);
    for (const Wire &w : kWires) {
        *out++ = (bits & w.mask) ? '1' : '0';
        *out++ = w.id;
        *out++ = '\n';
    }
    return putText("$end\n", out);
}

std::size_t VcdEncoder::encode(const unsigned char *samples, std::size_t count, char *out,
                               bool *overflow)
{
    *overflow = false;
    if (count == 0)
        return 0;
    const std::uint64_t period = m_options.period;
    const std::uint64_t end = m_samples + count;
    // The trailer stamps end * period, the largest time this chunk leads to.
    if (end < m_samples || end > std::numeric_limits<std::uint64_t>::max() / period) {
        *overflow = true;
        return 0;
    }
    char *p = out;
    std::size_t i = 0;
    unsigned last = m_last;
    if (m_samples == 0) {
        last = samples[0] & kSampleBits;
        p = putFirst(last, p);
        i = 1;
    }
    const ChangeTable &changes = changeTable();
    std::uint64_t time = (m_samples + i) * period;
    for (; i < count; ++i, time += period) {
        const unsigned bits = samples[i] & kSampleBits;
        if (bits == last)
            continue;
        m_stamp.advance(time - m_stampTime);
        m_stampTime = time;
        *p++ = '#';
        p = m_stamp.put(p);
        *p++ = '\n';
        const Change &c = changes[last][bits];
        std::memcpy(p, c.text, sizeof c.text);
        p += c.len;
        last = bits;
    }
    m_last = last;
    m_samples = end;
    return static_cast<std::size_t>(p - out);
}

QByteArray VcdEncoder::trailer() const
{
    if (m_samples == 0)
        return {};
    char text[24];
    char *p = text;
    *p++ = '#';
    p = putDecimal(m_samples * m_options.period, p);
    *p++ = '\n';
    return QByteArray(text, static_cast<int>(p - text));
}

QByteArray normalizedTimescale(const QByteArray &text)
{
    const QByteArray t = text.simplified().replace(' ', "");
    static const char *const kUnits[] = {"s", "ms", "us", "ns", "ps", "fs"};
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
