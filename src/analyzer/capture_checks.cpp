#include "capture_checks.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_CHECKS_X86 1
#endif

namespace kx::analyzer {

// One signal of up to 64 samples each, sample k in bit k.
struct CaptureChecks::Masks {
    std::uint64_t tms = 0, tdi = 0, tck = 0;
};

namespace {
using Masks = CaptureChecks::Masks;
constexpr std::uint8_t kTms = 0x01, kTdi = 0x04, kTck = 0x08;
constexpr unsigned kTmsAt = 0, kTdiAt = 2, kTckAt = 3;
constexpr std::size_t kBlock = 64;

// Bit `at` of each of eight bytes, gathered into eight bits: the bytes'
// partial products land on distinct bits of the top byte, with no carry.
inline std::uint64_t gatherBits(std::uint64_t eight, unsigned at)
{
    return ((eight >> at) & 0x0101010101010101ull) * 0x0102040810204080ull >> 56;
}

inline Masks masksWords(const std::uint8_t *data)
{
    Masks m;
    for (unsigned q = 0; q < kBlock / 8; ++q) {
        std::uint64_t eight;
        std::memcpy(&eight, data + 8 * q, sizeof eight);
        m.tms |= gatherBits(eight, kTmsAt) << 8 * q;
        m.tdi |= gatherBits(eight, kTdiAt) << 8 * q;
        m.tck |= gatherBits(eight, kTckAt) << 8 * q;
    }
    return m;
}

#ifdef KX_CHECKS_X86
// Each signal's bit moved to the top of its byte, where movemask takes it.
inline Masks masksSse2(const std::uint8_t *data)
{
    Masks m;
    for (unsigned q = 0; q < kBlock / 16; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * q));
        m.tms |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_slli_epi16(v, 7 - kTmsAt)))) << 16 * q;
        m.tdi |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_slli_epi16(v, 7 - kTdiAt)))) << 16 * q;
        m.tck |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_slli_epi16(v, 7 - kTckAt)))) << 16 * q;
    }
    return m;
}

__attribute__((target("avx2"))) inline Masks masksAvx2(const std::uint8_t *data)
{
    Masks m;
    for (unsigned q = 0; q < kBlock / 32; ++q) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + 32 * q));
        m.tms |= std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_slli_epi16(v, 7 - kTmsAt)))) << 32 * q;
        m.tdi |= std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_slli_epi16(v, 7 - kTdiAt)))) << 32 * q;
        m.tck |= std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_slli_epi16(v, 7 - kTckAt)))) << 32 * q;
    }
    return m;
}
#endif

// The bits from `from` up to, not including, `to` (from <= to <= 64).
inline std::uint64_t bitsBetween(unsigned from, unsigned to)
{
    if (from >= 64)
        return 0;
    const std::uint64_t upTo = to >= 64 ? ~0ull : (1ull << to) - 1;
    return upTo & ~((1ull << from) - 1);
}
} // namespace

struct CaptureChecks::Blocks {
    // What the walk changes, in locals while it runs, so that the counts
    // stay in registers rather than going through memory at every edge.
    struct State {
        CaptureFindings findings;
        std::int64_t samples;
        std::int64_t edges;
        unsigned previous;
        int tmsEdgesInHigh;
        explicit State(const CaptureChecks &c)
            : findings(c.m_findings), samples(c.m_samples), edges(c.m_edges), previous(c.m_previous),
              tmsEdgesInHigh(c.m_tmsEdgesInHigh)
        {
        }
        void storeIn(CaptureChecks &c) const
        {
            c.m_findings = findings;
            c.m_samples = samples;
            c.m_edges = edges;
            c.m_previous = static_cast<std::uint8_t>(previous);
            c.m_tmsEdgesInHigh = tmsEdgesInHigh;
        }
    };

    // Up to 64 samples at once, as bit masks: the sample before each is the
    // mask shifted by one, with the last sample of the block before in bit
    // 0. Noise finds something in nearly every block, so the findings are
    // counted from the masks too, not sample by sample.
    __attribute__((always_inline)) static inline void take(State &c, const Masks &m, unsigned n)
    {
        const std::uint64_t valid = n >= 64 ? ~0ull : (1ull << n) - 1;
        const unsigned previous = c.previous;
        const std::uint64_t tmsBefore = m.tms << 1 | ((previous & kTms) ? 1 : 0);
        const std::uint64_t tdiBefore = m.tdi << 1 | ((previous & kTdi) ? 1 : 0);
        const std::uint64_t tckBefore = m.tck << 1 | ((previous & kTck) ? 1 : 0);
        const std::uint64_t tmsChanged = m.tms ^ tmsBefore;
        const std::uint64_t rising = m.tck & ~tckBefore & valid;
        c.edges += __builtin_popcountll(rising);
        CaptureFindings &f = c.findings;
        // TMS or TDI changing on the very sample of a rising edge.
        if (const std::uint64_t under = rising & (tmsChanged | (m.tdi ^ tdiBefore))) {
            if (f.undersampled == 0)
                f.firstUndersampled = c.samples + 1 + __builtin_ctzll(under);
            f.undersampled += __builtin_popcountll(under);
        }
        // A TCK-high period goes on where TCK is high and was high before;
        // any other sample (TCK low, or a rising edge) starts the TMS count
        // afresh.
        const std::uint64_t goesOn = m.tck & tckBefore & valid;
        const std::uint64_t startsOver = ~goesOn & valid;
        std::uint64_t tmsEdges = goesOn & tmsChanged;
        // Four edges in one period need one that runs four samples within
        // the block, or the one going on from the block before to reach four
        // before it ends: without either, only the count at the end matters.
        const std::uint64_t firstEnds = startsOver ? (startsOver & (0 - startsOver)) - 1 : valid;
        const bool mayEscape = (goesOn & goesOn >> 1 & goesOn >> 2 & goesOn >> 3) != 0 ||
                               c.tmsEdgesInHigh + __builtin_popcountll(tmsEdges & firstEnds) >= kCjtagEscapeEdges;
        if (!mayEscape) {
            if (startsOver) {
                const unsigned last = 63u - static_cast<unsigned>(__builtin_clzll(startsOver));
                c.tmsEdgesInHigh = __builtin_popcountll(tmsEdges & ~bitsBetween(0, last + 1));
            } else {
                c.tmsEdgesInHigh += __builtin_popcountll(tmsEdges);
            }
        } else {
            unsigned from = 0;
            for (; tmsEdges; tmsEdges &= tmsEdges - 1) {
                const unsigned at = static_cast<unsigned>(__builtin_ctzll(tmsEdges));
                if (startsOver & bitsBetween(from, at))
                    c.tmsEdgesInHigh = 0;
                if (++c.tmsEdgesInHigh == kCjtagEscapeEdges && f.cjtagEscapes++ == 0)
                    f.firstEscape = c.samples + 1 + at;
                from = at + 1;
            }
            if (startsOver & bitsBetween(from, 64))
                c.tmsEdgesInHigh = 0;
        }
        // Past the fourth edge the count only has to stay above it.
        c.tmsEdgesInHigh = std::min(c.tmsEdgesInHigh, kCjtagEscapeEdges + 1);
        const unsigned last = n - 1;
        c.previous = static_cast<unsigned>(((m.tms >> last) & 1) << kTmsAt | ((m.tdi >> last) & 1) << kTdiAt |
                                           ((m.tck >> last) & 1) << kTckAt);
        c.samples += n;
    }

    // A block with nothing found: a low TCK in it ends the period going on.
    __attribute__((always_inline)) static inline void quiet(State &c, std::uint8_t last, bool tckLow,
                                                            std::uint64_t rising)
    {
        c.edges += __builtin_popcountll(rising);
        if (tckLow)
            c.tmsEdgesInHigh = 0;
        c.previous = last;
        c.samples += kBlock;
    }

    static void tail(CaptureChecks &c, const std::uint8_t *data, std::size_t count)
    {
        Masks m;
        for (unsigned k = 0; k < count; ++k) {
            const std::uint8_t s = data[k];
            m.tms |= std::uint64_t((s >> kTmsAt) & 1) << k;
            m.tdi |= std::uint64_t((s >> kTdiAt) & 1) << k;
            m.tck |= std::uint64_t((s >> kTckAt) & 1) << k;
        }
        State state(c);
        take(state, m, static_cast<unsigned>(count));
        state.storeIn(c);
    }

    static std::size_t words(CaptureChecks &c, const std::uint8_t *data, std::size_t count)
    {
        State state(c);
        std::size_t i = 0;
        for (; i + kBlock <= count; i += kBlock)
            take(state, masksWords(data + i), kBlock);
        state.storeIn(c);
        return i;
    }
#ifdef KX_CHECKS_X86
    // A block of a clean capture has nothing to count: no TMS or TDI change
    // on a rising edge, no TMS change while TCK stays high. That is looked
    // at first, with the sample before each from an unaligned load one
    // byte back, so the masks are made only where something is found.
    static std::size_t sse2(CaptureChecks &c, const std::uint8_t *data, std::size_t count)
    {
        State state(c);
        std::size_t i = 0;
        const __m128i tck = _mm_set1_epi8(static_cast<char>(kTck));
        const __m128i levels = _mm_set1_epi8(static_cast<char>(kTms | kTdi));
        const __m128i tms = _mm_set1_epi8(static_cast<char>(kTms));
        const __m128i zero = _mm_setzero_si128();
        for (; i + kBlock <= count; i += kBlock) {
            if (i > 0) {
                __m128i found = zero, lows = zero;
                std::uint64_t risingMask = 0;
                for (unsigned q = 0; q < kBlock; q += 16) {
                    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + q));
                    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + q - 1));
                    const __m128i changed = _mm_xor_si128(now, before);
                    const __m128i rising = _mm_cmpeq_epi8(_mm_and_si128(_mm_andnot_si128(before, now), tck), tck);
                    risingMask |= std::uint64_t(unsigned(_mm_movemask_epi8(rising))) << q;
                    const __m128i high = _mm_cmpeq_epi8(_mm_and_si128(_mm_and_si128(before, now), tck), tck);
                    const __m128i levelsKept = _mm_cmpeq_epi8(_mm_and_si128(changed, levels), zero);
                    const __m128i tmsKept = _mm_cmpeq_epi8(_mm_and_si128(changed, tms), zero);
                    found = _mm_or_si128(found, _mm_or_si128(_mm_andnot_si128(levelsKept, rising),
                                                             _mm_andnot_si128(tmsKept, high)));
                    lows = _mm_or_si128(lows, _mm_cmpeq_epi8(_mm_and_si128(now, tck), zero));
                }
                if (_mm_movemask_epi8(found) == 0) {
                    quiet(state, data[i + kBlock - 1], _mm_movemask_epi8(lows) != 0, risingMask);
                    continue;
                }
            }
            take(state, masksSse2(data + i), kBlock);
        }
        state.storeIn(c);
        return i;
    }
    // The counts take one instruction each where AVX2 is (every such
    // processor has POPCNT and BMI).
    __attribute__((target("avx2,popcnt,bmi"))) static std::size_t avx2(CaptureChecks &c, const std::uint8_t *data,
                                                                       std::size_t count)
    {
        State state(c);
        std::size_t i = 0;
        const __m256i tck = _mm256_set1_epi8(static_cast<char>(kTck));
        const __m256i levels = _mm256_set1_epi8(static_cast<char>(kTms | kTdi));
        const __m256i tms = _mm256_set1_epi8(static_cast<char>(kTms));
        const __m256i zero = _mm256_setzero_si256();
        for (; i + kBlock <= count; i += kBlock) {
            if (i > 0) {
                __m256i found = zero, lows = zero;
                std::uint64_t risingMask = 0;
                for (unsigned q = 0; q < kBlock; q += 32) {
                    const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i + q));
                    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i + q - 1));
                    const __m256i changed = _mm256_xor_si256(now, before);
                    const __m256i rising =
                        _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_andnot_si256(before, now), tck), tck);
                    risingMask |= std::uint64_t(unsigned(_mm256_movemask_epi8(rising))) << q;
                    const __m256i high =
                        _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_and_si256(before, now), tck), tck);
                    const __m256i levelsKept = _mm256_cmpeq_epi8(_mm256_and_si256(changed, levels), zero);
                    const __m256i tmsKept = _mm256_cmpeq_epi8(_mm256_and_si256(changed, tms), zero);
                    found = _mm256_or_si256(found, _mm256_or_si256(_mm256_andnot_si256(levelsKept, rising),
                                                                   _mm256_andnot_si256(tmsKept, high)));
                    lows = _mm256_or_si256(lows, _mm256_cmpeq_epi8(_mm256_and_si256(now, tck), zero));
                }
                if (_mm256_testz_si256(found, found)) {
                    quiet(state, data[i + kBlock - 1], !_mm256_testz_si256(lows, lows), risingMask);
                    continue;
                }
            }
            take(state, masksAvx2(data + i), kBlock);
        }
        state.storeIn(c);
        return i;
    }
#endif

    using Walk = std::size_t (*)(CaptureChecks &, const std::uint8_t *, std::size_t);
    static Walk forWidth(CaptureChecks::Width width)
    {
#ifdef KX_CHECKS_X86
        static const bool hasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                                    __builtin_cpu_supports("bmi");
        switch (width) {
        case CaptureChecks::Width::Best:
            return hasAvx2 ? avx2 : sse2;
        case CaptureChecks::Width::Avx2:
            return hasAvx2 ? avx2 : nullptr;
        case CaptureChecks::Width::Sse2:
            return sse2;
        case CaptureChecks::Width::Word:
            break;
        }
#else
        if (width == CaptureChecks::Width::Sse2 || width == CaptureChecks::Width::Avx2)
            return nullptr;
#endif
        return words;
    }
};

CaptureChecks::CaptureChecks(Width width) : m_blocks(Blocks::forWidth(width))
{
    if (!m_blocks)
        m_blocks = Blocks::words;
}

bool CaptureChecks::has(Width width)
{
    return Blocks::forWidth(width) != nullptr;
}

void CaptureChecks::feed(const std::uint8_t *data, std::size_t count)
{
    const std::size_t taken = m_blocks(*this, data, count);
    if (taken < count)
        Blocks::tail(*this, data + taken, count - taken);
}

void CaptureChecks::addLater(const CaptureFindings &later)
{
    if (m_findings.cjtagEscapes == 0)
        m_findings.firstEscape = later.firstEscape;
    m_findings.cjtagEscapes += later.cjtagEscapes;
    if (m_findings.undersampled == 0)
        m_findings.firstUndersampled = later.firstUndersampled;
    m_findings.undersampled += later.undersampled;
}

} // namespace kx::analyzer
