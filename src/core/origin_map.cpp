#include "origin_map.h"

#include "capture_meta.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace kx {

namespace {

// Nine 7-bit groups hold any qint64; a longer varint is damage, not a number.
constexpr int kMaxVarintBytes = RunsEncoder::kMaxVarintBytes;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Only for bytes parse() has checked.
qint64 decodeAt(const QByteArray &bytes, qint64 &offset)
{
    quint64 value = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<quint8>(bytes[offset++]);
        value |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80))
            return qint64(value);
    }
}

} // namespace

void OriginMap::clear()
{
    m_count = 0;
    m_total = 0;
    m_bytes.clear();
    m_checkpointOrigin.clear();
    m_checkpointOffset.clear();
}

bool OriginMap::load(const QString &capturePath, qint64 captureLength, QString *error)
{
    clear();
    QFile f(CaptureMeta::runsPathFor(capturePath));
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("%1: %2").arg(f.fileName(), f.errorString()));
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("%1: %2").arg(f.fileName(), f.errorString()));
        return false;
    }
    QString why;
    if (!parse(bytes, captureLength, &why)) {
        setError(error, QStringLiteral("%1: %2").arg(f.fileName(), why));
        return false;
    }
    return true;
}

bool OriginMap::parse(const QByteArray &runs, qint64 captureLength, QString *error)
{
    clear();
    const auto damaged = [&](const QString &why) {
        clear();
        setError(error, why);
        return false;
    };
    qint64 count = 0;
    qint64 total = 0;
    qint64 offset = 0;
    const qint64 size = runs.size();
    while (offset < size) {
        if (count % kCheckpoint == 0) {
            m_checkpointOrigin.push_back(total);
            m_checkpointOffset.push_back(offset);
        }
        quint64 run = 0;
        int used = 0;
        bool more = true;
        while (more) {
            if (offset == size)
                return damaged(QStringLiteral("ends inside a run length"));
            if (used == kMaxVarintBytes)
                return damaged(QStringLiteral("run length %1 is too long").arg(count));
            const auto b = static_cast<quint8>(runs[offset++]);
            run |= quint64(b & 0x7f) << (7 * used++);
            more = b & 0x80;
        }
        if (run == 0)
            return damaged(QStringLiteral("run length %1 is zero").arg(count));
        if (run > quint64(std::numeric_limits<qint64>::max() - total))
            return damaged(QStringLiteral("the runs add up to more samples than a capture can have"));
        total += qint64(run);
        ++count;
    }
    if (count != captureLength)
        return damaged(QStringLiteral("describes %1 samples, the capture has %2").arg(count).arg(captureLength));
    m_bytes = runs;
    m_count = count;
    m_total = total;
    return true;
}

qint64 OriginMap::originOf(qint64 k) const
{
    if (m_count == 0)
        return k;
    k = std::clamp<qint64>(k, 0, m_count - 1);
    const auto c = std::size_t(k / kCheckpoint);
    qint64 origin = m_checkpointOrigin[c];
    qint64 offset = m_checkpointOffset[c];
    for (qint64 i = qint64(c) * kCheckpoint; i < k; ++i)
        origin += decodeAt(m_bytes, offset);
    return origin;
}

qint64 OriginMap::keptIndexAt(qint64 o) const
{
    if (m_count == 0)
        return o;
    if (o <= 0)
        return 0;
    if (o >= m_total)
        return m_count - 1;
    const auto after = std::upper_bound(m_checkpointOrigin.begin(), m_checkpointOrigin.end(), o);
    const auto c = std::size_t(after - m_checkpointOrigin.begin() - 1);
    qint64 index = qint64(c) * kCheckpoint;
    qint64 origin = m_checkpointOrigin[c];
    qint64 offset = m_checkpointOffset[c];
    for (;;) {
        const qint64 run = decodeAt(m_bytes, offset);
        if (o < origin + run)
            return index;
        origin += run;
        ++index;
    }
}

void RunsEncoder::appendVarint(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

bool RunsEncoder::add(qint64 origin)
{
    if (m_first < 0) {
        if (origin < 0)
            return false;
        m_first = origin;
    } else {
        if (origin <= m_last)
            return false;
        appendVarint(m_bytes, quint64(origin - m_last));
    }
    m_last = origin;
    ++m_kept;
    return true;
}

bool RunsEncoder::finish(qint64 totalOrigin)
{
    if (m_first < 0)
        return true;
    if (totalOrigin <= m_last)
        return false;
    appendVarint(m_bytes, quint64(totalOrigin - m_last));
    m_last = totalOrigin;
    return true;
}

QByteArray RunsEncoder::takeBytes(QByteArray room)
{
    room.resize(0);
    room.swap(m_bytes);
    return room;
}

namespace {

constexpr quint64 kEveryByte = 0x0101010101010101ULL;

// Calls keep(i) for every i in [0, n) whose sample differs from the one
// before it in its levels or carries the gap bit, and keepSixteen(i) instead
// for sixteen such samples in a row from i; keepMarked(i, marks) is offered
// the other blocks of sixteen from i with such samples (bit k of marks for
// sample i + k) and takes them where it returns true. previous holds the levels of the
// sample before samples[0]. Sixteen samples are compared at a time with
// SSE2 (eight in a word without it), so that a stretch without a change, as
// most are, costs a few instructions, and one where every sample changes,
// as in noise, is taken whole.
template <typename Keep, typename KeepSixteen, typename KeepMarked>
void scanChanges(const quint8 *s, qint64 n, quint8 previous, quint8 levelBits, Keep keep, KeepSixteen keepSixteen,
                 KeepMarked keepMarked)
{
    const auto changes = [levelBits](quint8 now, quint8 before) {
        return ((now ^ before) & levelBits) || (now & ChangeReducer::kGapBit);
    };
    qint64 i = 0;
#ifdef __SSE2__
    if (n > 16) {
        if (changes(s[0], previous))
            keep(0);
        const __m128i levels = _mm_set1_epi8(char(levelBits));
        const __m128i gap = _mm_set1_epi8(char(ChangeReducer::kGapBit));
        const __m128i zero = _mm_setzero_si128();
        for (i = 1; i + 16 <= n; i += 16) {
            const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i - 1));
            const __m128i changed =
                _mm_or_si128(_mm_and_si128(_mm_xor_si128(now, before), levels), _mm_and_si128(now, gap));
            unsigned marks = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(changed, zero))) & 0xFFFFu;
            if (marks == 0)
                continue;
            if (marks == 0xFFFFu) {
                keepSixteen(i);
                continue;
            }
            if (keepMarked(i, marks))
                continue;
            for (; marks != 0; marks &= marks - 1)
                keep(i + qCountTrailingZeroBits(marks));
        }
        previous = s[i - 1];
    }
#endif
    const quint64 levelLanes = kEveryByte * levelBits;
    constexpr quint64 kGapLanes = kEveryByte * ChangeReducer::kGapBit;
    constexpr quint64 kLowSeven = kEveryByte * 0x7f;
    constexpr quint64 kTopBits = kEveryByte * 0x80;
    for (; i + 8 <= n; i += 8) {
        const quint64 w = qFromLittleEndian<quint64>(s + i);
        const quint64 before = (w << 8) | previous;
        // Every byte is at most 0x7f, so adding 0x7f marks the non-zero ones
        // in their top bit without a carry into the next byte.
        const quint64 changed = ((w ^ before) & levelLanes) | (w & kGapLanes);
        previous = s[i + 7];
        if (changed == 0)
            continue;
        for (quint64 marks = (changed + kLowSeven) & kTopBits; marks != 0; marks &= marks - 1)
            keep(i + (qCountTrailingZeroBits(marks) >> 3));
    }
    for (; i < n; ++i) {
        if (changes(s[i], previous))
            keep(i);
        previous = s[i];
    }
}

#ifdef __SSE2__
// For each byte of change marks: the positions of its marked samples, in
// order, and how many there are; and the shuffles that move eight bytes up
// by 0..8 places.
struct MarkTable {
    alignas(16) quint8 positions[256][16];
    quint8 count[256];
    alignas(16) quint8 moveUp[9][16];
};

constexpr MarkTable makeMarkTable()
{
    MarkTable t{};
    for (int m = 0; m < 256; ++m) {
        int n = 0;
        for (int b = 0; b < 8; ++b)
            if (m >> b & 1)
                t.positions[m][n++] = quint8(b);
        t.count[m] = quint8(n);
    }
    for (int by = 0; by <= 8; ++by)
        for (int k = 0; k < 16; ++k)
            t.moveUp[by][k] = k >= by && k - by < 8 ? quint8(k - by) : 0x80; // 0x80: a zero byte
    return t;
}

constexpr MarkTable kMarks = makeMarkTable();

// Where a reduction keeps most samples but not all (noise), a block of
// sixteen is taken whole: the positions of its marked samples packed in one
// register pick them out with one shuffle, and each one's run is its
// position less the one before it. Every run here is under 128, a varint of
// one byte. since: how far the block starts after the last kept sample,
// 1..kMaxSince. Writes sixteen bytes at out and at runOut whatever it
// keeps; returns how many it kept.
constexpr qint64 kMaxSince = 128 - 16;

__attribute__((target("ssse3"))) int keepMarkedByShuffles(const quint8 *block, unsigned marks, qint64 since,
                                                         char *out, char *runOut)
{
    const unsigned low = marks & 0xFFu;
    const unsigned high = marks >> 8;
    const int lowCount = kMarks.count[low];
    const auto row = [](const quint8 *bytes) { return _mm_load_si128(reinterpret_cast<const __m128i *>(bytes)); };
    const __m128i highAt = _mm_add_epi8(row(kMarks.positions[high]), _mm_set1_epi8(8));
    // The low half's unused places are zero, where the high half's positions go.
    const __m128i at = _mm_or_si128(row(kMarks.positions[low]), _mm_shuffle_epi8(highAt, row(kMarks.moveUp[lowCount])));
    const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(data, at));
    // Before the first: the last kept sample, since places before the block.
    const __m128i before = _mm_or_si128(_mm_slli_si128(at, 1), _mm_cvtsi32_si128(int(quint8(-since))));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(runOut), _mm_sub_epi8(at, before));
    return lowCount + kMarks.count[high];
}

bool hasShuffles()
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
}
#else
bool hasShuffles() { return false; }
#endif

// Writes value as a varint at out, which has room; returns the end.
char *putVarint(char *out, quint64 value)
{
    while (value >= 0x80) {
        *out++ = char((value & 0x7f) | 0x80);
        value >>= 7;
    }
    *out++ = char(value);
    return out;
}

} // namespace

ChangeReducer::ChangeReducer(quint8 levels) : m_levels(quint8(levels & kLevelsAndResets)), m_shuffles(hasShuffles()) {}

void ChangeReducer::feed(const char *samples, qint64 n, QByteArray &kept, std::vector<qint64> &origins)
{
    if (n <= 0)
        return;
    const auto *s = reinterpret_cast<const quint8 *>(samples);
    const qint64 keptAt = kept.size();
    kept.resize(keptAt + n);
    char *out = kept.data() + keptAt;
    qint64 from = 0;
    if (m_previous < 0) {
        *out++ = samples[0];
        origins.push_back(m_seen);
        from = 1;
    }
    const quint8 previous = from ? s[0] : quint8(m_previous);
    const qint64 base = m_seen + from;
    scanChanges(
        s + from, n - from, previous, m_levels,
        [&](qint64 i) {
            *out++ = char(s[from + i]);
            origins.push_back(base + i);
        },
        [&](qint64 i) {
            std::memcpy(out, s + from + i, 16);
            out += 16;
            for (int k = 0; k < 16; ++k)
                origins.push_back(base + i + k);
        },
        [](qint64, unsigned) { return false; });
    kept.resize(out - kept.constData());
    m_previous = s[n - 1] & m_levels;
    m_seen += n;
}

void ChangeReducer::feed(const char *samples, qint64 n, QByteArray &kept, RunsEncoder &runs)
{
    if (n <= 0)
        return;
    if ((m_previous < 0) != (runs.m_first < 0)) {
        // The encoder did not start with this reduction: not the import's
        // way, so it goes the plain way, and the loop below need not ask
        // whether a kept sample is the encoder's first.
        std::vector<qint64> origins;
        feed(samples, n, kept, origins);
        for (qint64 origin : origins)
            runs.add(origin);
        return;
    }
    const auto *s = reinterpret_cast<const quint8 *>(samples);
    const qint64 keptAt = kept.size();
    // A block taken by shuffles writes sixteen bytes, whatever it keeps.
    constexpr qint64 kSlack = 16;
    kept.resize(keptAt + n + kSlack);
    char *const start = kept.data() + keptAt;
    char *out = start;
    // The runs closed here add up to at most n samples plus the one left
    // open before, and a varint is never longer than the run it counts.
    QByteArray &bytes = runs.m_bytes;
    const qint64 runsAt = bytes.size();
    bytes.resize(runsAt + n + RunsEncoder::kMaxVarintBytes + kSlack);
    char *runOut = bytes.data() + runsAt;
    qint64 last = runs.m_last;
    qint64 from = 0;
    if (m_previous < 0) {
        *out++ = samples[0];
        runs.m_first = m_seen;
        last = m_seen;
        from = 1;
    }
    const quint8 previous = from ? s[0] : quint8(m_previous);
    const qint64 base = m_seen + from;
    scanChanges(
        s + from, n - from, previous, m_levels,
        [&](qint64 i) {
            *out++ = char(s[from + i]);
            const qint64 origin = base + i;
            runOut = putVarint(runOut, quint64(origin - last));
            last = origin;
        },
        [&](qint64 i) {
            // Sixteen kept in a row: the first one's run, then fifteen of one.
            std::memcpy(out, s + from + i, 16);
            out += 16;
            runOut = putVarint(runOut, quint64(base + i - last));
            std::memset(runOut, 1, 15);
            runOut += 15;
            last = base + i + 15;
        },
        [&](qint64 i, unsigned marks) {
#ifdef __SSE2__
            const qint64 since = base + i - last;
            if (!m_shuffles || since > kMaxSince)
                return false;
            const int taken = keepMarkedByShuffles(s + from + i, marks, since, out, runOut);
            out += taken;
            runOut += taken;
            last = base + i + (31 - qCountLeadingZeroBits(quint32(marks)));
            return true;
#else
            Q_UNUSED(i);
            Q_UNUSED(marks);
            return false;
#endif
        });
    kept.resize(out - kept.constData());
    bytes.resize(runOut - bytes.constData());
    runs.m_last = last;
    runs.m_kept += out - start;
    m_previous = s[n - 1] & m_levels;
    m_seen += n;
}

} // namespace kx
