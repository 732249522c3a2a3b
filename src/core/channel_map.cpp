/*
 * Turns a wire-to-channel text into the numbers and tables that repack captured logic data into
 * one sample byte per unit. ChannelMap::parse() only reads the text; resolve() and resolveResets()
 * look the names up in an input's channel list and give each line its position there, the form in
 * which SampleMapper takes its bit numbers. SampleMapper builds its lookup tables once, in the
 * constructor, and map() then only reads them. A wire's number serves throughout as array index
 * and as its bit in the output sample, so these orders must agree. Parsing and resolving report
 * failure by their return value, with an optional message.
 */
#include "channel_map.h"

#include "core/sample_bits.h"

#include <QtEndian>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kx {

namespace {

// Indexed by Wire, and the index is also the wire's bit in a mapped sample: TMS is bit 0, TCK bit
// 3.
constexpr std::array<const char *, kWireCount> kWireNames = {"TMS", "TDO", "TDI", "TCK"};
// Given in place of a channel name, it says the line is not in the input, so no lookup is made and
// no error raised.
const QString kAbsentName = QStringLiteral("-");

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// SWD runs on two of the same pins: SWCLK on TCK, SWDIO on TMS.
constexpr std::array<const char *, kWireCount> kSwdNames = {"SWDIO", nullptr, nullptr, "SWCLK"};

// Takes the JTAG or the SWD name in any case, so "swclk" and "TCK" both give Wire::Tck. The null
// entries of kSwdNames must be tested before they are compared.
std::optional<Wire> wireNamed(const QString &name)
{
    for (int w = 0; w < kWireCount; ++w) {
        const char *swd = kSwdNames[std::size_t(w)];
        if (name.compare(QLatin1String(kWireNames[std::size_t(w)]), Qt::CaseInsensitive) == 0 ||
            (swd && name.compare(QLatin1String(swd), Qt::CaseInsensitive) == 0))
            return Wire(w);
    }
    return std::nullopt;
}

// An exact match wins; otherwise a single match in any case.
int findChannel(const QStringList &channels, const QString &name)
{
    const int exact = int(channels.indexOf(name));
    if (exact >= 0)
        return exact;
    int found = -1;
    for (int i = 0; i < channels.size(); ++i) {
        if (channels[i].compare(name, Qt::CaseInsensitive) == 0) {
            // A second match makes the name ambiguous: with channels "tck" and "Tck", looking for
            // "TCK" finds neither, rather than whichever comes first.
            if (found >= 0)
                return -1;
            found = i;
        }
    }
    return found;
}

} // namespace

QString wireName(Wire wire)
{
    return QLatin1String(kWireNames[std::size_t(wire)]);
}

namespace {
constexpr std::array<const char *, kResetLineCount> kResetNames = {"TRST", "SRST"};
// Unlike the wires, a reset line's index is not its output bit; this table gives the bit, in the
// order of kResetNames.
constexpr std::array<int, kResetLineCount> kResetBits = {sample::kTrstBit, sample::kSrstBit};

std::optional<ResetLine> resetLineNamed(const QString &name)
{
    for (int l = 0; l < kResetLineCount; ++l)
        if (name.compare(QLatin1String(kResetNames[std::size_t(l)]), Qt::CaseInsensitive) == 0)
            return ResetLine(l);
    return std::nullopt;
}
} // namespace

QString resetLineName(ResetLine line)
{
    return QLatin1String(kResetNames[std::size_t(line)]);
}

int resetLineBit(ResetLine line)
{
    return kResetBits[std::size_t(line)];
}

// Blank text is a valid map with nothing named, which leaves resolve() to its default names.
// Otherwise one bad item fails the whole text, and so does an empty one, as after a trailing
// comma. Channel names are not checked here, since the input's channels are not known yet.
std::optional<ChannelMap> ChannelMap::parse(const QString &text, QString *error)
{
    ChannelMap map;
    if (text.trimmed().isEmpty())
        return map;
    std::array<bool, kWireCount> given{};
    std::array<bool, kResetLineCount> resetGiven{};
    for (const QString &item : text.split(QLatin1Char(','))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        // Without a "=", eq is -1 and left() returns the whole item; the eq tests below then
        // reject it. Only the first "=" splits, so "TCK=a=b" names the channel "a=b".
        const QString key = item.left(eq).trimmed();
        const QString value = eq < 0 ? QString() : item.mid(eq + 1).trimmed();
        // An incomplete reset item such as "TRST=" falls through to the wire check, which does not
        // know the name and so reports the error for both kinds.
        if (const std::optional<ResetLine> line = resetLineNamed(key); line && eq >= 0 && !value.isEmpty()) {
            if (resetGiven[std::size_t(*line)]) {
                setError(error, QStringLiteral("%1 is given twice").arg(resetLineName(*line)));
                return std::nullopt;
            }
            resetGiven[std::size_t(*line)] = true;
            map.m_resetNames[std::size_t(*line)] = value;
            continue;
        }
        const std::optional<Wire> wire = wireNamed(key);
        if (eq < 0 || !wire || value.isEmpty()) {
            setError(error,
                     QStringLiteral("\"%1\": expected WIRE=channel with WIRE one of TCK, TMS, TDI, TDO, TRST, SRST")
                         .arg(item.trimmed()));
            return std::nullopt;
        }
        // Duplicates are counted by wire, not by spelling: "TCK=D0,SWCLK=D1" is refused too.
        if (given[std::size_t(*wire)]) {
            setError(error, QStringLiteral("%1 is given twice").arg(wireName(*wire)));
            return std::nullopt;
        }
        given[std::size_t(*wire)] = true;
        map.setName(*wire, value);
    }
    return map;
}

// Every wire must end up with a channel or be marked absent. On failure the entries before the
// failing wire are already written, so the caller must not use *bits after false.
bool ChannelMap::resolve(const QStringList &channels, std::array<int, kWireCount> *bits,
                         QString *error) const
{
    // A capture whose channels are named swclk and swdio is SWD: it has no
    // TDI or TDO.
    const bool swd = findChannel(channels, wireName(Wire::Tck)) < 0 && findChannel(channels, wireName(Wire::Tms)) < 0 &&
                     (findChannel(channels, QLatin1String(kSwdNames[std::size_t(Wire::Tck)])) >= 0 ||
                      findChannel(channels, QLatin1String(kSwdNames[std::size_t(Wire::Tms)])) >= 0);
    for (int w = 0; w < kWireCount; ++w) {
        const QString given = m_names[std::size_t(w)];
        const char *swdName = kSwdNames[std::size_t(w)];
        // In an SWD capture TDI and TDO are absent only when not named; a channel given for them
        // is still looked up.
        if (given == kAbsentName || (given.isEmpty() && swd && !swdName)) {
            (*bits)[std::size_t(w)] = kAbsent;
            continue;
        }
        // A given name comes first, then the SWD name, then the JTAG one. swdName cannot be null
        // here, because the test above has already passed over that case.
        const QString wanted = !given.isEmpty() ? given : swd ? QLatin1String(swdName) : wireName(Wire(w));
        const int at = findChannel(channels, wanted);
        if (at < 0) {
            const QString there = channels.isEmpty() ? QStringLiteral("none")
                                                     : channels.join(QStringLiteral(", "));
            setError(error, given.isEmpty()
                                ? QStringLiteral("no channel is called %1 (the input's logic channels: %2); "
                                                 "name it with --map %1=CHANNEL")
                                      .arg(wanted, there)
                                : QStringLiteral("no logic channel \"%1\" for %2 (the input's logic channels: %3)")
                                      .arg(given, wireName(Wire(w)), there));
            return false;
        }
        (*bits)[std::size_t(w)] = at;
    }
    return true;
}

// Reset lines are optional: one that was not named and is not found stays negative without an
// error. Only a name that was given and is missing fails.
bool ChannelMap::resolveResets(const QStringList &channels, std::array<int, kResetLineCount> *bits,
                               QString *error) const
{
    for (int l = 0; l < kResetLineCount; ++l) {
        const QString given = m_resetNames[std::size_t(l)];
        const QString name = resetLineName(ResetLine(l));
        int at = kAbsent;
        if (given == kAbsentName) {
            at = kAbsent;
        } else if (!given.isEmpty()) {
            at = findChannel(channels, given);
            if (at < 0) {
                setError(error, QStringLiteral("no logic channel \"%1\" for %2 (the input's logic channels: %3)")
                                    .arg(given, name, channels.join(QStringLiteral(", "))));
                return false;
            }
        } else {
            // Resets are often active low and named so: with no "TRST" channel, "nTRST" is tried.
            // The level is not inverted, whichever name matches.
            at = findChannel(channels, name);
            if (at < 0)
                at = findChannel(channels, QLatin1Char('n') + name);
        }
        (*bits)[std::size_t(l)] = at;
    }
    return true;
}

SampleMapper::SampleMapper(const std::array<int, kWireCount> &wireBits, int unitSize,
                           const std::array<int, kResetLineCount> &resetBits)
    : m_unitSize(unitSize)
{
    m_bitOf.fill(-1);
    std::array<int, kOutputBits> bits;
    bits.fill(-1);
    for (int w = 0; w < kWireCount; ++w)
        bits[std::size_t(w)] = wireBits[std::size_t(w)];
    for (int l = 0; l < kResetLineCount; ++l) {
        bits[std::size_t(kResetBits[std::size_t(l)])] = resetBits[std::size_t(l)];
        // Only a reset line that lies inside the unit counts; it keeps map() off the single-byte
        // path, which moves just the four wires.
        m_resets = m_resets || (resetBits[std::size_t(l)] >= 0 && resetBits[std::size_t(l)] / 8 < unitSize);
    }
    for (int w = 0; w < kOutputBits; ++w) {
        const int bit = bits[std::size_t(w)];
        // A line that is absent or beyond the unit, such as bit 9 of a one-byte unit, gets no
        // table entry and reads as low.
        if (bit < 0 || bit / 8 >= unitSize)
            continue;
        m_bitOf[std::size_t(w)] = bit;
        int t = 0;
        // Lines in the same input byte share one table, so map() does one lookup per distinct
        // byte, not per line.
        while (t < m_tables && m_byteOf[std::size_t(t)] != bit / 8)
            ++t;
        if (t == m_tables)
            m_byteOf[std::size_t(m_tables++)] = bit / 8;
        // Each byte value with the line's bit set gets its output bit. TCK on bit 10 uses byte 1,
        // bit 2: every value with 0x04 set gains 0x08.
        for (int v = 0; v < 256; ++v)
            if (v & (1 << (bit % 8)))
                m_table[std::size_t(t)][std::size_t(v)] |= quint8(1u << w);
    }
}

// Writes one byte per whole unit and returns their number, so out needs room for bytes / unitSize.
// A partial unit at the end is dropped: 7 bytes in units of 2 give 3 samples.
qint64 SampleMapper::map(const quint8 *data, qint64 bytes, char *out) const
{
    const qint64 n = m_unitSize > 0 ? bytes / m_unitSize : 0;
    if (m_unitSize == 1 && !m_resets)
        return mapSingleBytes(data, n, out);
    for (qint64 i = 0; i < n; ++i) {
        const quint8 *unit = data + i * m_unitSize;
        quint8 sample = 0;
        for (int t = 0; t < m_tables; ++t)
            sample |= m_table[std::size_t(t)][unit[m_byteOf[std::size_t(t)]]];
        out[i] = char(sample);
    }
    return n;
}

// With every wire in the one byte of a unit, eight samples are moved at
// once: each wire's bit is shifted into its place in all eight bytes of a
// word together. A table per byte costs a load per sample; this costs a few
// word operations per eight, and the compiler may widen it further.
qint64 SampleMapper::mapSingleBytes(const quint8 *data, qint64 n, char *out) const
{
    constexpr quint64 kEveryByte = 0x0101010101010101ULL;
    // A wire that stays low goes through an empty mask, so the loop below
    // always does the same four steps, written out.
    std::array<int, kWireCount> from{};
    std::array<quint64, kWireCount> mask{};
    for (int w = 0; w < kWireCount; ++w) {
        const int bit = m_bitOf[std::size_t(w)];
        if (bit >= 0 && bit < 8) {
            from[std::size_t(w)] = bit;
            mask[std::size_t(w)] = kEveryByte;
        }
    }
    // Shifting right by f brings the wire to bit 0 of its byte, then left by its number puts it in
    // place; the mask drops bits that crossed from neighbouring bytes. TDI on bit 5: 0x20 becomes
    // 0x01, then 0x04.
    const int f0 = from[0], f1 = from[1], f2 = from[2], f3 = from[3];
    const quint64 m0 = mask[0], m1 = mask[1] << 1, m2 = mask[2] << 2, m3 = mask[3] << 3;
    qint64 i = 0;
#ifdef __SSE2__
    // The same sixteen samples at a time (SSE2 is part of every x86-64).
    const __m128i s0 = _mm_cvtsi32_si128(f0), s1 = _mm_cvtsi32_si128(f1);
    const __m128i s2 = _mm_cvtsi32_si128(f2), s3 = _mm_cvtsi32_si128(f3);
    const __m128i v0 = _mm_set1_epi64x(qint64(m0)), v1 = _mm_set1_epi64x(qint64(m1));
    const __m128i v2 = _mm_set1_epi64x(qint64(m2)), v3 = _mm_set1_epi64x(qint64(m3));
    // Each loop goes on from the same i. For 29 samples this one takes 16, the next 8, and the
    // table the last 5.
    for (; i + 16 <= n; i += 16) {
        const __m128i unit = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const __m128i sample = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_srl_epi64(unit, s0), v0),
                         _mm_and_si128(_mm_slli_epi64(_mm_srl_epi64(unit, s1), 1), v1)),
            _mm_or_si128(_mm_and_si128(_mm_slli_epi64(_mm_srl_epi64(unit, s2), 2), v2),
                         _mm_and_si128(_mm_slli_epi64(_mm_srl_epi64(unit, s3), 3), v3)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), sample);
    }
#endif
    for (; i + 8 <= n; i += 8) {
        const quint64 unit = qFromLittleEndian<quint64>(data + i);
        const quint64 sample = (((unit >> f0) & m0) | (((unit >> f1) << 1) & m1) | (((unit >> f2) << 2) & m2) |
                                (((unit >> f3) << 3) & m3));
        qToLittleEndian(sample, out + i);
    }
    // In one-byte units every mapped wire lies in byte 0, so the first table holds them all and
    // gives the same samples as the shifts.
    const auto &table = m_table[0];
    for (; i < n; ++i)
        out[i] = char(table[data[i]]);
    return n;
}

} // namespace kx
