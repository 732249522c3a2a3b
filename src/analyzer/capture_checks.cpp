#include "capture_checks.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_CHECKS_X86 1
#endif

namespace kx::analyzer {

namespace {
constexpr std::uint8_t kTms = 0x01, kTdi = 0x04, kTck = 0x08;
constexpr std::uint64_t kLow = 0x0101010101010101ull;

// How far from `at` the samples hold nothing to walk: no TMS or TDI change
// on a rising edge, no TMS change while TCK stays high. Whole blocks only;
// `low` tells whether TCK was low in any of them, which ends a TCK-high
// period. Each looks at data[at - 1] as the sample before.
using QuietRun = std::size_t (*)(const std::uint8_t *data, std::size_t at, std::size_t count, bool &low);

std::size_t quietWords(const std::uint8_t *data, std::size_t at, std::size_t count, bool &low)
{
    const std::size_t start = at;
    std::uint64_t previous = data[at - 1];
    for (; at + 8 <= count; at += 8) {
        std::uint64_t now;
        std::memcpy(&now, data + at, sizeof now);
        const std::uint64_t before = now << 8 | previous;
        const std::uint64_t changed = now ^ before;
        const std::uint64_t rising = (now & ~before) >> 3 & kLow;
        const std::uint64_t levels = (changed | changed >> 2) & kLow; // TMS or TDI changed
        const std::uint64_t tmsInHigh = changed & (now >> 3) & (before >> 3) & kLow;
        if ((rising & levels) != 0 || tmsInHigh != 0)
            break;
        low = low || (~now >> 3 & kLow) != 0;
        previous = now >> 56;
    }
    return at - start;
}

#ifdef KX_CHECKS_X86
std::size_t quietSse2(const std::uint8_t *data, std::size_t at, std::size_t count, bool &low)
{
    const std::size_t start = at;
    const __m128i tck = _mm_set1_epi8(static_cast<char>(kTck));
    const __m128i levels = _mm_set1_epi8(static_cast<char>(kTms | kTdi));
    const __m128i tms = _mm_set1_epi8(static_cast<char>(kTms));
    const __m128i zero = _mm_setzero_si128();
    for (; at + 16 <= count; at += 16) {
        const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at - 1));
        const __m128i changed = _mm_xor_si128(now, before);
        const __m128i rising = _mm_cmpeq_epi8(_mm_and_si128(_mm_andnot_si128(before, now), tck), tck);
        const __m128i high = _mm_cmpeq_epi8(_mm_and_si128(_mm_and_si128(before, now), tck), tck);
        const __m128i levelsKept = _mm_cmpeq_epi8(_mm_and_si128(changed, levels), zero);
        const __m128i tmsKept = _mm_cmpeq_epi8(_mm_and_si128(changed, tms), zero);
        const __m128i found = _mm_or_si128(_mm_andnot_si128(levelsKept, rising), _mm_andnot_si128(tmsKept, high));
        if (_mm_movemask_epi8(found) != 0)
            break;
        low = low || _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(now, tck), zero)) != 0;
    }
    return at - start;
}

__attribute__((target("avx2"))) std::size_t quietAvx2(const std::uint8_t *data, std::size_t at,
                                                      std::size_t count, bool &low)
{
    const std::size_t start = at;
    const __m256i tck = _mm256_set1_epi8(static_cast<char>(kTck));
    const __m256i levels = _mm256_set1_epi8(static_cast<char>(kTms | kTdi));
    const __m256i tms = _mm256_set1_epi8(static_cast<char>(kTms));
    const __m256i zero = _mm256_setzero_si256();
    __m256i lows = zero;
    for (; at + 32 <= count; at += 32) {
        const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + at));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + at - 1));
        const __m256i changed = _mm256_xor_si256(now, before);
        const __m256i rising =
            _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_andnot_si256(before, now), tck), tck);
        const __m256i high = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_and_si256(before, now), tck), tck);
        const __m256i levelsKept = _mm256_cmpeq_epi8(_mm256_and_si256(changed, levels), zero);
        const __m256i tmsKept = _mm256_cmpeq_epi8(_mm256_and_si256(changed, tms), zero);
        const __m256i found =
            _mm256_or_si256(_mm256_andnot_si256(levelsKept, rising), _mm256_andnot_si256(tmsKept, high));
        if (!_mm256_testz_si256(found, found))
            break;
        lows = _mm256_or_si256(lows, _mm256_cmpeq_epi8(_mm256_and_si256(now, tck), zero));
    }
    low = low || !_mm256_testz_si256(lows, lows);
    return at - start;
}
#endif

QuietRun quietRunFor(CaptureChecks::Width width)
{
#ifdef KX_CHECKS_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    switch (width) {
    case CaptureChecks::Width::Best:
        return avx2 ? quietAvx2 : quietSse2;
    case CaptureChecks::Width::Avx2:
        return avx2 ? quietAvx2 : nullptr;
    case CaptureChecks::Width::Sse2:
        return quietSse2;
    case CaptureChecks::Width::Word:
        break;
    }
#else
    if (width == CaptureChecks::Width::Sse2 || width == CaptureChecks::Width::Avx2)
        return nullptr;
#endif
    return quietWords;
}

// Past a block that holds a finding, the walk goes this far before the
// blocks are looked at again.
constexpr std::size_t kWalked = 32;
} // namespace

CaptureChecks::CaptureChecks(Width width) : m_quietRun(quietRunFor(width))
{
    if (!m_quietRun)
        m_quietRun = quietWords;
}

bool CaptureChecks::has(Width width)
{
    return quietRunFor(width) != nullptr;
}

void CaptureChecks::feed(const std::uint8_t *data, std::size_t count)
{
    if (count == 0)
        return;
    // The first sample against the one before this piece; from the second
    // on the sample before is in data.
    walk(data, 1);
    std::size_t i = 1;
    while (i < count) {
        bool low = false;
        if (const std::size_t quiet = m_quietRun(data, i, count, low); quiet > 0) {
            // No TMS change while TCK was high in them, so a low TCK among
            // them leaves no edges counted.
            if (low)
                m_tmsEdgesInHigh = 0;
            i += quiet;
            m_previous = data[i - 1];
            m_samples += static_cast<std::int64_t>(quiet);
        }
        const std::size_t n = std::min(kWalked, count - i);
        walk(data + i, n);
        i += n;
    }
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
