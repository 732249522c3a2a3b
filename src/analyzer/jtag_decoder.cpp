#include "jtag_decoder.h"

#include "tap/tap_table.h"
#include "core/sample_bits.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace kx::analyzer {

namespace {

constexpr unsigned kTmsBit = sample::kTms;
constexpr unsigned kTdoShift = sample::kTdoBit;
constexpr unsigned kTdiShift = sample::kTdiBit;
constexpr unsigned kTckBit = sample::kTck;
constexpr unsigned kGapBit = sample::kGap;
constexpr unsigned kSignalMask = sample::kLevels; // bits 4 to 7 carry no JTAG level
constexpr unsigned kWordBits = 64;

// A step packs the next cursor and what happened into 16 bits.
constexpr unsigned kCursorMask = 0x1F;
enum StepFlag : unsigned {
    kEdge = 1u << 5,     // a rising edge of TCK
    kShift = 1u << 6,    // ... taken in Shift-xR: TDI and TDO go into the scan
    kCapture = 1u << 8,  // ... entering Capture-xR: a scan begins
    kUpdate = 1u << 9,   // ... entering Update-xR: the scan ends
    kReset = 1u << 10,   // ... entering Test-Logic-Reset from another state
    kChange = 1u << 11,  // ... to another state
    kResetStay = 1u << 12, // ... staying in Test-Logic-Reset
    kResetLeave = 1u << 13, // ... leaving it
};

bool isShift(int s) { return s == tap::ShiftDR || s == tap::ShiftIR; }
bool isCapture(int s) { return s == tap::CaptureDR || s == tap::CaptureIR; }
bool isUpdate(int s) { return s == tap::UpdateDR || s == tap::UpdateIR; }
bool isIrSide(int s) { return s >= tap::SelectIRScan; }

constexpr std::size_t kCursors = 2 * tap::kStateCount;
constexpr unsigned kLevels = kSignalMask + 1;

// The step of one edge-or-not sample from a cursor.
std::uint16_t stepFor(unsigned cursor, unsigned levels)
{
    const int state = static_cast<int>(cursor >> 1);
    const bool tckBefore = (cursor & 1) != 0;
    const bool tck = (levels & kTckBit) != 0;
    if (!tck || tckBefore)
        return static_cast<std::uint16_t>(state << 1 | (tck ? 1 : 0));
    const int next = tap::transition(state, (levels & kTmsBit) != 0).next;
    unsigned flags = kEdge;
    if (isShift(state))
        flags |= kShift;
    if (next != state) {
        flags |= kChange;
        if (isCapture(next))
            flags |= kCapture;
        if (isUpdate(next))
            flags |= kUpdate;
        if (next == tap::TestLogicReset)
            flags |= kReset;
        if (state == tap::TestLogicReset)
            flags |= kResetLeave;
    } else if (state == tap::TestLogicReset) {
        flags |= kResetStay;
    }
    return static_cast<std::uint16_t>(flags | static_cast<unsigned>(next << 1 | 1));
}

// Indexed by cursor << 4 | one sample's signals.
const std::array<std::uint16_t, kCursors * kLevels> &singleTable()
{
    static const auto table = [] {
        std::array<std::uint16_t, kCursors * kLevels> t{};
        for (unsigned cursor = 0; cursor < kCursors; ++cursor)
            for (unsigned levels = 0; levels < kLevels; ++levels)
                t[cursor << 4 | levels] = stepFor(cursor, levels);
        return t;
    }();
    return table;
}

// The decoder walks the samples four at a time: indexed by cursor << 8 |
// the four samples' TCK levels << 4 | their TMS levels (first sample in
// bit 0), a quad step gives the cursor after them, which samples are
// shifting edges, how many rising edges there are, and whether one has an
// event or changes the state. A quad with no event needs no more look-ups,
// and no edge has to be picked out first, so the walk has no branch that
// depends on where the edges fall.
constexpr unsigned kQuadSamples = 4;
constexpr unsigned kQuadShiftsAt = 5; // bits 5 to 8: the shifting samples
constexpr unsigned kQuadEvent = 1u << 9;
constexpr unsigned kQuadChange = 1u << 10;
constexpr unsigned kQuadEdgesAt = 11; // bits 11 and 12: the rising edges
constexpr unsigned kEventFlags = kCapture | kUpdate | kReset | kResetStay | kResetLeave;

const std::array<std::uint16_t, kCursors * 256> &quadTable()
{
    static const auto table = [] {
        std::array<std::uint16_t, kCursors * 256> t{};
        const auto &single = singleTable();
        for (unsigned cursor = 0; cursor < kCursors; ++cursor)
            for (unsigned tck = 0; tck < 16; ++tck)
                for (unsigned tms = 0; tms < 16; ++tms) {
                    unsigned c = cursor, shifts = 0, flags = 0, edges = 0;
                    for (unsigned k = 0; k < kQuadSamples; ++k) {
                        const unsigned levels = ((tck >> k) & 1 ? kTckBit : 0u) | ((tms >> k) & 1 ? kTmsBit : 0u);
                        const std::uint16_t step = single[c << 4 | levels];
                        if (step & kShift)
                            shifts |= 1u << k;
                        if (step & kEdge)
                            ++edges;
                        if (step & kEventFlags)
                            flags |= kQuadEvent;
                        if (step & kChange)
                            flags |= kQuadChange;
                        c = step & kCursorMask;
                    }
                    t[cursor << 8 | tck << 4 | tms] =
                        static_cast<std::uint16_t>(c | shifts << kQuadShiftsAt | flags | edges << kQuadEdgesAt);
                }
        return t;
    }();
    return table;
}

// A regular clock, a sample at each TCK level, has eight rising edges in
// sixteen samples: indexed by state << 8 | the eight edges' TMS levels
// (first edge in bit 0), an octet step gives the state after them, which
// edges shift, and whether one has an event or changes the state. Such
// sixteen samples then take one look-up instead of four quad steps.
constexpr unsigned kOctetEdges = 8;
constexpr unsigned kOctetStateMask = 0x0F;
constexpr unsigned kOctetShiftsAt = 4; // bits 4 to 11: the shifting edges
constexpr unsigned kOctetEvent = 1u << 12;
constexpr unsigned kOctetChange = 1u << 13;

const std::array<std::uint16_t, tap::kStateCount * 256> &octetTable()
{
    static const auto table = [] {
        std::array<std::uint16_t, tap::kStateCount * 256> t{};
        const auto &single = singleTable();
        for (unsigned state = 0; state < tap::kStateCount; ++state)
            for (unsigned tms = 0; tms < 256; ++tms) {
                unsigned s = state, shifts = 0, flags = 0;
                for (unsigned k = 0; k < kOctetEdges; ++k) {
                    // Each edge from TCK low before it.
                    const unsigned levels = kTckBit | ((tms >> k) & 1 ? kTmsBit : 0u);
                    const std::uint16_t step = single[(s << 1) << 4 | levels];
                    if (step & kShift)
                        shifts |= 1u << k;
                    if (step & kEventFlags)
                        flags |= kOctetEvent;
                    if (step & kChange)
                        flags |= kOctetChange;
                    s = (step & kCursorMask) >> 1;
                }
                t[state << 8 | tms] = static_cast<std::uint16_t>(s | shifts << kOctetShiftsAt | flags);
            }
        return t;
    }();
    return table;
}

// For eight edges whose octet step has an event: the state after each
// edge (four bits an edge, the first edge lowest), which edges have an
// event (bits 32 to 39) and which change the state (40 to 47), so that the
// edges between events go in bulk and only those are walked one by one.
constexpr unsigned kOctetEventsAt = 32;
constexpr unsigned kOctetChangesAt = 40;

const std::array<std::uint64_t, tap::kStateCount * 256> &octetEventTable()
{
    static const auto table = [] {
        std::array<std::uint64_t, tap::kStateCount * 256> t{};
        const auto &single = singleTable();
        for (unsigned state = 0; state < tap::kStateCount; ++state)
            for (unsigned tms = 0; tms < 256; ++tms) {
                std::uint64_t entry = 0;
                unsigned s = state;
                for (unsigned k = 0; k < kOctetEdges; ++k) {
                    const unsigned levels = kTckBit | ((tms >> k) & 1 ? kTmsBit : 0u);
                    const std::uint16_t step = single[(s << 1) << 4 | levels];
                    if (step & kEventFlags)
                        entry |= 1ull << (kOctetEventsAt + k);
                    if (step & kChange)
                        entry |= 1ull << (kOctetChangesAt + k);
                    s = (step & kCursorMask) >> 1;
                    entry |= static_cast<std::uint64_t>(s) << 4 * k;
                }
                t[state << 8 | tms] = entry;
            }
        return t;
    }();
    return table;
}

// What PartStartFinder looks for in eight edges of a regular clock, by
// state << 8 | their TMS levels: the state after them, whether one of them
// enters Test-Logic-Reset from another state, and whether one goes from
// Update-xR to Run-Test/Idle.
constexpr unsigned kFinderReset = 1u << 4;
constexpr unsigned kFinderIdle = 1u << 5;

const std::array<std::uint8_t, tap::kStateCount * 256> &finderOctetTable()
{
    static const auto table = [] {
        std::array<std::uint8_t, tap::kStateCount * 256> t{};
        for (unsigned state = 0; state < tap::kStateCount; ++state)
            for (unsigned tms = 0; tms < 256; ++tms) {
                int s = static_cast<int>(state);
                unsigned found = 0;
                for (unsigned k = 0; k < kOctetEdges; ++k) {
                    const int next = tap::transition(s, ((tms >> k) & 1) != 0).next;
                    if (next == tap::TestLogicReset && s != tap::TestLogicReset)
                        found |= kFinderReset;
                    if (next == tap::RunTestIdle && isUpdate(s))
                        found |= kFinderIdle;
                    s = next;
                }
                t[state << 8 | tms] = static_cast<std::uint8_t>(static_cast<unsigned>(s) | found);
            }
        return t;
    }();
    return table;
}

// The TMS level on which a state stays where it is, for the states whose
// stay has nothing to report; Test-Logic-Reset's stay is an event.
constexpr unsigned kNeverStays = 2;
constexpr std::array<unsigned, tap::kStateCount> kStayingTms = [] {
    std::array<unsigned, tap::kStateCount> t{};
    for (unsigned &s : t)
        s = kNeverStays;
    t[tap::RunTestIdle] = t[tap::ShiftDR] = t[tap::PauseDR] = 0;
    t[tap::ShiftIR] = t[tap::PauseIR] = 0;
    return t;
}();

unsigned bitCount16(unsigned v)
{
    v = v - ((v >> 1) & 0x5555u);
    v = (v & 0x3333u) + ((v >> 2) & 0x3333u);
    v = (v + (v >> 4)) & 0x0F0Fu;
    return (v + (v >> 8)) & 0x1Fu;
}

// One signal of sixteen samples, sample k in bit k.
struct Lanes {
    unsigned tms, tdo, tdi, tck;
};

Lanes lanesOf(const std::uint8_t *sixteen)
{
#ifdef __SSE2__
    // Each signal's bit moved to the top of its byte, where movemask takes it.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sixteen));
    return {static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 7))),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 6))),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 5))),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_slli_epi16(v, 4)))};
#else
    // Bit 0 of each of four bytes, gathered into four bits: the bytes' partial
    // products land on distinct bits, so nothing carries into the top byte.
    const auto gatherLowBits = [](std::uint32_t fourBytes) {
        return ((fourBytes & 0x01010101u) * 0x01020408u) >> 24;
    };
    Lanes lanes{0, 0, 0, 0};
    for (unsigned q = 0; q < 4; ++q) {
        std::uint32_t four;
        std::memcpy(&four, sixteen + 4 * q, sizeof four);
        lanes.tms |= gatherLowBits(four) << 4 * q;
        lanes.tdo |= gatherLowBits(four >> kTdoShift) << 4 * q;
        lanes.tdi |= gatherLowBits(four >> kTdiShift) << 4 * q;
        lanes.tck |= gatherLowBits(four >> 3) << 4 * q;
    }
    return lanes;
#endif
}

} // namespace

// The four signals of 64 samples, sample k in bit k: what a long steady
// stretch (a long shift, an idle stretch) is taken in, 64 samples a step.
struct JtagDecoder::WideLanes {
    std::uint64_t tms, tdo, tdi, tck;
};

namespace {

using WideLanes = JtagDecoder::WideLanes;

// Bit `at` of each of eight bytes, gathered into eight bits: the bytes'
// partial products land on distinct bits of the top byte, with no carry.
std::uint64_t gatherBits(std::uint64_t eight, unsigned at)
{
    return ((eight >> at) & 0x0101010101010101ull) * 0x0102040810204080ull >> 56;
}

// For machines without x86 vectors.
WideLanes wideLanesPlain(const std::uint8_t *samples)
{
    WideLanes w{0, 0, 0, 0};
    for (unsigned q = 0; q < 8; ++q) {
        std::uint64_t eight;
        std::memcpy(&eight, samples + 8 * q, sizeof eight);
        w.tms |= gatherBits(eight, 0) << 8 * q;
        w.tdo |= gatherBits(eight, kTdoShift) << 8 * q;
        w.tdi |= gatherBits(eight, kTdiShift) << 8 * q;
        w.tck |= gatherBits(eight, 3) << 8 * q;
    }
    return w;
}

#ifdef __SSE2__
WideLanes wideLanesSse2(const std::uint8_t *samples)
{
    WideLanes w{0, 0, 0, 0};
    for (unsigned q = 0; q < 4; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(samples + 16 * q));
        w.tms |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_slli_epi16(v, 7)))) << 16 * q;
        w.tdo |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_slli_epi16(v, 6)))) << 16 * q;
        w.tdi |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_slli_epi16(v, 5)))) << 16 * q;
        w.tck |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_slli_epi16(v, 4)))) << 16 * q;
    }
    return w;
}

__attribute__((target("avx2"))) WideLanes wideLanesAvx2(const std::uint8_t *samples)
{
    WideLanes w{0, 0, 0, 0};
    for (unsigned q = 0; q < 2; ++q) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(samples + 32 * q));
        w.tms |= std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_slli_epi16(v, 7)))) << 32 * q;
        w.tdo |= std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_slli_epi16(v, 6)))) << 32 * q;
        w.tdi |= std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_slli_epi16(v, 5)))) << 32 * q;
        w.tck |= std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_slli_epi16(v, 4)))) << 32 * q;
    }
    return w;
}
#endif

using WideLanesOf = WideLanes (*)(const std::uint8_t *);

WideLanesOf wideLanesFor(LaneWidth width)
{
#ifdef __SSE2__
    static const bool avx2 = __builtin_cpu_supports("avx2");
    switch (width) {
    case LaneWidth::Best:
        return avx2 ? wideLanesAvx2 : wideLanesSse2;
    case LaneWidth::Avx2:
        return avx2 ? wideLanesAvx2 : nullptr;
    case LaneWidth::Sse2:
        return wideLanesSse2;
    case LaneWidth::Plain:
        break;
    }
#else
    if (width == LaneWidth::Sse2 || width == LaneWidth::Avx2)
        return nullptr;
#endif
    return wideLanesPlain;
}

// Bits 0, 2, 4 ... of v, packed into its low half.
std::uint64_t everyOtherBit64(std::uint64_t v)
{
    v &= 0x5555555555555555ull;
    v = (v | v >> 1) & 0x3333333333333333ull;
    v = (v | v >> 2) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | v >> 4) & 0x00FF00FF00FF00FFull;
    v = (v | v >> 8) & 0x0000FFFF0000FFFFull;
    return (v | v >> 16) & 0x00000000FFFFFFFFull;
}

unsigned bitCount64(std::uint64_t v)
{
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<unsigned>((v * 0x0101010101010101ull) >> 56);
}

} // namespace

bool JtagDecoder::hasLaneWidth(LaneWidth width)
{
    return wideLanesFor(width) != nullptr;
}

namespace {

struct Compacted {
    std::uint8_t bits[16][16]; // [mask][value]: value's bits under mask, packed low
    std::uint8_t count[16];
    std::uint8_t lowest[16];
    std::uint8_t highest[16];
};

const Compacted &compacted()
{
    static const Compacted table = [] {
        Compacted c{};
        for (unsigned mask = 0; mask < 16; ++mask) {
            for (unsigned value = 0; value < 16; ++value) {
                unsigned out = 0, n = 0;
                for (unsigned k = 0; k < 4; ++k)
                    if (mask & (1u << k))
                        out |= ((value >> k) & 1u) << n++;
                c.bits[mask][value] = static_cast<std::uint8_t>(out);
            }
            unsigned n = 0, low = 0, high = 0;
            for (unsigned k = 0; k < 4; ++k)
                if (mask & (1u << k)) {
                    if (n++ == 0)
                        low = k;
                    high = k;
                }
            c.count[mask] = static_cast<std::uint8_t>(n);
            c.lowest[mask] = static_cast<std::uint8_t>(low);
            c.highest[mask] = static_cast<std::uint8_t>(high);
        }
        return c;
    }();
    return table;
}

// Bits 0, 2, 4 ... of each half of v, packed into the low byte of that half.
std::uint32_t everyOtherBit(std::uint32_t v)
{
    v &= 0x55555555u;
    v = (v | v >> 1) & 0x33333333u;
    v = (v | v >> 2) & 0x0F0F0F0Fu;
    return (v | v >> 4) & 0x00FF00FFu;
}

// The bits of value under mask (sixteen of each), packed low.
unsigned compact16(unsigned value, unsigned mask, const Compacted &pack)
{
    unsigned out = 0, at = 0;
    for (unsigned q = 0; q < 16; q += 4) {
        const unsigned m = (mask >> q) & 15;
        out |= static_cast<unsigned>(pack.bits[m][(value >> q) & 15]) << at;
        at += pack.count[m];
    }
    return out;
}

// The states a set of possible states leads to on a rising edge.
std::uint16_t possibleAfter(std::uint16_t possible, bool tms)
{
    std::uint16_t next = 0;
    for (int s = 0; s < tap::kStateCount; ++s)
        if (possible & (1u << s))
            next = static_cast<std::uint16_t>(next | 1u << tap::transition(s, tms).next);
    return next;
}

int onlyState(std::uint16_t possible)
{
    if (possible == 0 || (possible & (possible - 1)) != 0)
        return -1;
    int s = 0;
    while (!(possible & (1u << s)))
        ++s;
    return s;
}

} // namespace

// A long scan's words, one unnamed temporary file a signal (mode 0600,
// gone when closed), mapped read-only once the scan ends. A file that
// refuses words is no longer written: the decoder then keeps them in memory.
class JtagDecoder::SpillFile : public ScanSpill {
public:
    SpillFile() = default;
    ~SpillFile() override
    {
        unmap();
        for (const int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
    }
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;

    std::int64_t words() const { return m_words; }
    bool failed() const { return m_failed; }

    bool append(const std::vector<std::uint64_t> &tdi, const std::vector<std::uint64_t> &tdo)
    {
        if (m_failed || !openFiles())
            return false;
        const std::size_t bytes = tdi.size() * sizeof(std::uint64_t);
        const off_t at = static_cast<off_t>(m_words) * static_cast<off_t>(sizeof(std::uint64_t));
        if (!writeAll(m_fds[0], tdi.data(), bytes, at) || !writeAll(m_fds[1], tdo.data(), bytes, at)) {
            m_failed = true;
            return false;
        }
        m_words += static_cast<std::int64_t>(tdi.size());
        return true;
    }
    // Both signals' words, mapped; false when they cannot be.
    bool map(const std::uint64_t *&tdi, const std::uint64_t *&tdo)
    {
        m_mappedBytes = static_cast<std::size_t>(m_words) * sizeof(std::uint64_t);
        for (int s = 0; s < 2; ++s) {
            void *at = ::mmap(nullptr, m_mappedBytes, PROT_READ, MAP_SHARED, m_fds[s], 0);
            if (at == MAP_FAILED) {
                unmap();
                return false;
            }
            m_maps[s] = at;
        }
        tdi = static_cast<const std::uint64_t *>(m_maps[0]);
        tdo = static_cast<const std::uint64_t *>(m_maps[1]);
        return true;
    }
    // Ready for the next scan, with the files kept open.
    void reset()
    {
        unmap();
        for (const int fd : m_fds)
            if (fd >= 0 && ::ftruncate(fd, 0) != 0)
                m_failed = true;
        m_words = 0;
    }
    bool read(bool tdo, std::int64_t first, std::size_t count, std::uint64_t *out) const override
    {
        const int fd = m_fds[tdo ? 1 : 0];
        if (fd < 0 || first < 0 || first + static_cast<std::int64_t>(count) > m_words)
            return false;
        auto *bytes = reinterpret_cast<char *>(out);
        std::size_t done = 0;
        const std::size_t want = count * sizeof(std::uint64_t);
        while (done < want) {
            const ssize_t got = ::pread(fd, bytes + done, want - done,
                                        static_cast<off_t>(first) * 8 + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    static int openTemporary()
    {
        const char *dir = std::getenv("TMPDIR");
        if (!dir || !*dir)
            dir = "/tmp";
        int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        // File systems without unnamed files: a fresh name, gone at once.
        std::string name = std::string(dir) + "/kestrix-scan-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
        return fd;
    }
    bool openFiles()
    {
        for (int &fd : m_fds)
            if (fd < 0 && (fd = openTemporary()) < 0) {
                m_failed = true;
                return false;
            }
        return true;
    }
    static bool writeAll(int fd, const void *data, std::size_t bytes, off_t at)
    {
        const auto *p = static_cast<const char *>(data);
        std::size_t done = 0;
        while (done < bytes) {
            const ssize_t n = ::pwrite(fd, p + done, bytes - done, at + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void unmap()
    {
        for (void *&m : m_maps)
            if (m) {
                ::munmap(m, m_mappedBytes);
                m = nullptr;
            }
    }

    int m_fds[2] = {-1, -1};
    void *m_maps[2] = {nullptr, nullptr};
    std::size_t m_mappedBytes = 0;
    std::int64_t m_words = 0;
    bool m_failed = false;
};

// An event on its way to the listener, with its own copy of a scan's bits.
struct JtagDecoder::HeldEvent {
    EventKind kind = EventKind::State;
    std::int64_t sample = 0; // where it happened: what a gap mark compares
    std::int64_t other = 0;  // ResetEnd: the last edge
    int state = 0;
    ScanView scan;
    std::vector<std::uint64_t> tdi;
    std::vector<std::uint64_t> tdo;
};

JtagDecoder::JtagDecoder(DecoderListener &listener, bool reportStates)
    : JtagDecoder(listener, DecoderOptions{reportStates, false, false})
{
}

JtagDecoder::JtagDecoder(DecoderListener &listener, const DecoderOptions &options)
    : m_listener(listener),
      m_wideLanes(wideLanesFor(options.laneWidth) ? wideLanesFor(options.laneWidth) : wideLanesPlain),
      m_options(options),
      m_slowMask(kCapture | kUpdate | kReset | kResetStay | kResetLeave |
                 (options.reportStates ? kChange : 0u)),
      // TCK counts as high before sample 1, so sample 1 is never an edge.
      m_cursor(tap::TestLogicReset << 1 | 1),
      m_known(options.startsInReset)
{
    if (options.startState >= 0)
        startIn(options.startState);
    m_beforeFirstEdge = !m_known && options.idleAtRest;
    if (options.trstBit >= 0)
        m_resetPins |= 1u << options.trstBit;
    if (options.srstBit >= 0)
        m_resetPins |= 1u << options.srstBit;
    m_resetLevels = m_resetPins; // released before the capture
}

// A state given for sample 1: a scan between its Capture and Update edges
// is open, its bits before the capture unknown.
void JtagDecoder::startIn(int state)
{
    m_known = true;
    m_cursor = static_cast<unsigned>(state << 1 | 1);
    const int side = isIrSide(state) ? tap::CaptureIR : tap::CaptureDR;
    if (state >= side && state <= side + (tap::Exit2DR - tap::CaptureDR)) {
        m_inScan = true;
        m_kind = isIrSide(state) ? ScanKind::IR : ScanKind::DR;
    }
}

JtagDecoder::~JtagDecoder() = default;

void JtagDecoder::resumeAt(std::int64_t samplesBefore, int state)
{
    m_samples = samplesBefore;
    m_cursor = static_cast<unsigned>(state << 1);
    m_known = true;
    m_edgeUsable = true;
    m_beforeFirstEdge = false;
}

void JtagDecoder::feed(const std::uint8_t *data, std::size_t count)
{
    if (m_finished)
        return;
    if (!m_options.gapBit) {
        feedSegment(data, count);
        return;
    }
    std::size_t at = 0;
    while (at < count) {
        const std::uint8_t *mark = std::find_if(data + at, data + count,
                                                [](std::uint8_t s) { return (s & kGapBit) != 0; });
        const std::size_t before = static_cast<std::size_t>(mark - (data + at));
        feedSegment(data + at, before);
        at += before;
        if (at == count)
            break;
        gapAt(m_samples + 1);
        feedSegment(data + at, 1);
        ++at;
    }
    releaseHeld(m_samples - m_options.gapWindow);
}

// Splits the samples where TRST or SRST change: while TRST is low the TAP
// stays in Test-Logic-Reset whatever TMS does.
void JtagDecoder::feedSegment(const std::uint8_t *data, std::size_t count)
{
    if (m_resetPins == 0) {
        feedPins(data, count);
        return;
    }
    const unsigned trstMask = m_options.trstBit >= 0 ? 1u << m_options.trstBit : 0u;
    const unsigned srstMask = m_options.srstBit >= 0 ? 1u << m_options.srstBit : 0u;
    std::size_t at = 0;
    while (at < count) {
        const unsigned levels = m_resetLevels;
        const std::uint8_t *change = std::find_if(data + at, data + count, [&](std::uint8_t s) {
            return (s & m_resetPins) != levels;
        });
        const auto run = static_cast<std::size_t>(change - (data + at));
        if (trstMask && !(levels & trstMask)) {
            bool tckBefore = (m_cursor & 1) != 0;
            m_edges += countRisingEdges(data + at, run, tckBefore);
            m_cursor = (m_cursor & ~1u) | (tckBefore ? 1u : 0u);
            m_samples += static_cast<std::int64_t>(run);
            if (m_resetFirst != 0 && run > 0)
                m_resetLast = m_samples;
        } else {
            feedPins(data + at, run);
        }
        at += run;
        if (at == count)
            break;
        const unsigned next = data[at] & m_resetPins;
        const std::int64_t sample = m_samples + 1;
        if (srstMask && ((next ^ levels) & srstMask))
            report(EventKind::Srst, sample, (next & srstMask) ? 0 : 1);
        if (trstMask && (levels & trstMask) && !(next & trstMask))
            trstLow(sample);
        m_resetLevels = next;
    }
}

void JtagDecoder::feedPins(const std::uint8_t *data, std::size_t count)
{
    std::size_t at = m_beforeFirstEdge ? takeStart(data, count) : 0;
    while (at < count)
        at += m_known ? feedKnown(data + at, count - at) : feedUnknown(data + at, count - at);
}

// Before the first rising edge of TCK nothing happens to the TAP, so those
// samples only count; when the edge comes after kRestSamples of them, the
// TAP rests in Run-Test/Idle before it. Returns the samples used.
std::size_t JtagDecoder::takeStart(const std::uint8_t *data, std::size_t count)
{
    bool tckBefore = (m_cursor & 1) != 0;
    std::size_t i = 0;
    for (; i < count; ++i) {
        const bool tck = (data[i] & kTckBit) != 0;
        if (tck && !tckBefore)
            break;
        tckBefore = tck;
    }
    m_samples += static_cast<std::int64_t>(i);
    m_cursor = (m_cursor & ~1u) | (tckBefore ? 1u : 0u);
    if (i > 0)
        m_edgeUsable = true;
    if (i == count)
        return count;
    m_beforeFirstEdge = false;
    const std::int64_t edge = m_samples + 1;
    if (!m_known && m_edgeUsable && edge - 1 >= kRestSamples) {
        m_known = true;
        m_cursor = static_cast<unsigned>(tap::RunTestIdle << 1) | (m_cursor & 1);
        report(EventKind::Assumed, edge, tap::RunTestIdle);
    }
    return i;
}

// TRST low: a scan then open is cut off, and the TAP is in Test-Logic-Reset.
void JtagDecoder::trstLow(std::int64_t sample)
{
    m_beforeFirstEdge = false;
    report(EventKind::Trst, sample);
    if (m_inScan) {
        const ScanView open = closeScan(sample - 1, false);
        report(EventKind::Unfinished, sample - 1, 0, 0, &open);
        clearScan();
    }
    const bool wasKnown = m_known;
    const bool inReset = m_known && state() == tap::TestLogicReset;
    m_known = true;
    m_cursor = static_cast<unsigned>(tap::TestLogicReset << 1) | (m_cursor & 1);
    if (!wasKnown)
        report(EventKind::Known, sample, tap::TestLogicReset);
    else if (!inReset && m_options.reportStates)
        report(EventKind::State, sample, tap::TestLogicReset);
    if (!inReset) {
        m_resetFirst = m_resetLast = sample;
        report(EventKind::Reset, sample);
    }
}

// Follows the possible states until only one is left; returns the samples
// used, which end at the edge that made the state known.
std::size_t JtagDecoder::feedUnknown(const std::uint8_t *data, std::size_t count)
{
    bool tckBefore = (m_cursor & 1) != 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned sample = data[i];
        const bool tck = (sample & kTckBit) != 0;
        const bool edge = tck && !tckBefore;
        tckBefore = tck;
        ++m_samples;
        m_cursor = (m_cursor & ~1u) | (tck ? 1u : 0u);
        // The sample right after a gap has no known level before it: its
        // edge is counted but tells nothing of the state.
        const bool usable = m_edgeUsable;
        m_edgeUsable = true;
        if (!edge)
            continue;
        ++m_edges;
        if (!usable)
            continue;
        m_possible = possibleAfter(m_possible, (sample & kTmsBit) != 0);
        if (const int state = onlyState(m_possible); state >= 0) {
            becomeKnown(state, m_samples);
            return i + 1;
        }
    }
    return count;
}

void JtagDecoder::becomeKnown(int state, std::int64_t sample)
{
    m_known = true;
    m_cursor = static_cast<unsigned>(state << 1 | 1);
    report(EventKind::Known, sample, state);
    if (m_options.reportStates)
        report(EventKind::State, sample, state);
    // Known in Capture-xR: the scan begins at this very edge.
    if (isCapture(state)) {
        m_inScan = true;
        m_kind = isIrSide(state) ? ScanKind::IR : ScanKind::DR;
        clearScan();
    }
}

std::size_t JtagDecoder::feedKnown(const std::uint8_t *data, std::size_t count)
{
    const std::uint16_t *quads = quadTable().data();
    const std::uint16_t *single = singleTable().data();
    const Compacted &pack = compacted();
    const unsigned slowQuad = kQuadEvent | (m_options.reportStates ? kQuadChange : 0u);
    const std::uint16_t *octets = octetTable().data();
    const unsigned slowOctet = kOctetEvent | (m_options.reportStates ? kOctetChange : 0u);
    const std::uint64_t *octetEvents = octetEventTable().data();
    const bool reportStates = m_options.reportStates;

    // The hot state lives in locals; members are written back around events.
    std::uint64_t tdi = m_tdiWord;
    std::uint64_t tdo = m_tdoWord;
    unsigned bits = m_wordBits;
    std::int64_t firstShift = m_firstShift;
    std::int64_t lastShift = m_lastShift;
    unsigned cursor = m_cursor;
    std::int64_t edges = 0;
    const std::int64_t base = m_samples + 1; // the number of data[0]

    const auto append = [&](unsigned tdiBits, unsigned tdoBits, unsigned n) {
        tdi |= static_cast<std::uint64_t>(tdiBits) << bits;
        tdo |= static_cast<std::uint64_t>(tdoBits) << bits;
        bits += n;
        if (bits >= kWordBits) {
            m_tdi.push_back(tdi);
            m_tdo.push_back(tdo);
            if (m_tdi.size() >= kScanWordsInMemory)
                spillWords();
            bits -= kWordBits;
            tdi = bits ? static_cast<std::uint64_t>(tdiBits) >> (n - bits) : 0;
            tdo = bits ? static_cast<std::uint64_t>(tdoBits) >> (n - bits) : 0;
        }
    };
    // One sample with all it does, events included; the step, for its edge.
    const auto walkSample = [&](std::size_t i) {
        const unsigned levels = data[i];
        const std::uint16_t step = single[cursor << 4 | (levels & kSignalMask)];
        const std::int64_t sample = base + static_cast<std::int64_t>(i);
        if (step & kShift) {
            append((levels >> kTdiShift) & 1, (levels >> kTdoShift) & 1, 1);
            firstShift = firstShift == 0 ? sample : firstShift;
            lastShift = sample;
        }
        cursor = step & kCursorMask;
        if (step & m_slowMask) {
            m_tdiWord = tdi;
            m_tdoWord = tdo;
            m_wordBits = bits;
            m_firstShift = firstShift;
            m_lastShift = lastShift;
            onEvent(step, cursor, sample);
            tdi = m_tdiWord;
            tdo = m_tdoWord;
            bits = m_wordBits;
            firstShift = m_firstShift;
            lastShift = m_lastShift;
        }
        return step;
    };

    // A long stretch whose edges all keep the state, 64 samples at a time;
    // the samples it took.
    const auto takeSteady = [&](std::size_t at) {
        const std::size_t start = at;
        const int state = static_cast<int>(cursor >> 1);
        const unsigned stayingTms = kStayingTms[cursor >> 1];
        const bool shifting = isShift(state);
        for (; at + 64 <= count; at += 64) {
            const WideLanes w = m_wideLanes(data + at);
            const std::uint64_t edgeMask = w.tck & ~(w.tck << 1 | (cursor & 1));
            if ((w.tms & edgeMask) != (stayingTms ? edgeMask : 0u))
                break;
            cursor = (cursor & ~1u) | static_cast<unsigned>(w.tck >> 63);
            if (edgeMask == 0)
                continue;
            edges += bitCount64(edgeMask);
            if (!shifting)
                continue;
            if (edgeMask == 0xAAAAAAAAAAAAAAAAull || edgeMask == 0x5555555555555555ull) {
                const unsigned odd = edgeMask & 1 ? 0 : 1;
                append(static_cast<unsigned>(everyOtherBit64(w.tdi >> odd)),
                       static_cast<unsigned>(everyOtherBit64(w.tdo >> odd)), 32);
            } else {
                for (unsigned q = 0; q < 64; q += 16) {
                    const auto edges16 = static_cast<unsigned>(edgeMask >> q) & 0xFFFFu;
                    append(compact16(static_cast<unsigned>(w.tdi >> q) & 0xFFFFu, edges16, pack),
                           compact16(static_cast<unsigned>(w.tdo >> q) & 0xFFFFu, edges16, pack), bitCount16(edges16));
                }
            }
            const std::int64_t first = base + static_cast<std::int64_t>(at);
            firstShift = firstShift == 0 ? first + __builtin_ctzll(edgeMask) : firstShift;
            lastShift = first + 63 - __builtin_clzll(edgeMask);
        }
        return at - start;
    };

    std::size_t i = 0;
    std::size_t steadyFrom = 0; // where a stretch is looked for again after one was not found
    for (std::size_t next = 0; i + 16 <= count; i = next) {
        next = i + 16;
        if (i >= steadyFrom && kStayingTms[cursor >> 1] != kNeverStays && i + 64 <= count) {
            if (const std::size_t took = takeSteady(i)) {
                next = i + took;
                continue;
            }
            // Short shifts and idle stretches between events (a busy
            // session) are left to the blocks of sixteen for a while.
            steadyFrom = i + 64;
        }
        const Lanes lanes = lanesOf(data + i);
        // Sixteen samples whose edges all keep the state (a long shift, an
        // idle stretch, a slow clock) need no walk: their edges come from
        // the lanes at once, and a shift takes their bits in one go.
        const unsigned edgeMask = lanes.tck & ~(lanes.tck << 1 | (cursor & 1)) & 0xFFFFu;
        const unsigned stayingTms = kStayingTms[cursor >> 1];
        if (edgeMask == 0 ||
            (stayingTms != kNeverStays && (lanes.tms & edgeMask) == (stayingTms ? edgeMask : 0u))) {
            cursor = (cursor & ~1u) | ((lanes.tck >> 15) & 1);
            if (edgeMask == 0)
                continue;
            const unsigned n = bitCount16(edgeMask);
            edges += n;
            if (isShift(static_cast<int>(cursor >> 1))) {
                if (edgeMask == 0xAAAAu || edgeMask == 0x5555u) {
                    // A sample at each TCK level: every other bit, both lanes at once.
                    const std::uint32_t both = everyOtherBit(
                        (lanes.tdi | lanes.tdo << 16) >> (edgeMask == 0xAAAAu ? 1 : 0));
                    append(both & 0xFFu, both >> 16, n);
                } else {
                    append(compact16(lanes.tdi, edgeMask, pack), compact16(lanes.tdo, edgeMask, pack), n);
                }
                const std::int64_t at = base + static_cast<std::int64_t>(i);
                firstShift = firstShift == 0 ? at + __builtin_ctz(edgeMask) : firstShift;
                lastShift = at + 31 - __builtin_clz(edgeMask);
            }
            continue;
        }
        if (edgeMask == 0xAAAAu || edgeMask == 0x5555u) {
            // A regular clock: eight edges, every other sample, in one look-up
            // when none of them has an event.
            const unsigned odd = edgeMask == 0xAAAAu ? 1u : 0u;
            const std::uint32_t tmsAndTdi = everyOtherBit((lanes.tms | lanes.tdi << 16) >> odd);
            const unsigned tms8 = tmsAndTdi & 0xFFu;
            const unsigned octet = octets[(cursor >> 1) << 8 | tms8];
            // The shifting edges of mask, the octet's bits in bulk.
            const auto takeShifts = [&](unsigned mask) {
                if (!mask)
                    return;
                const unsigned tdi8 = tmsAndTdi >> 16;
                const unsigned tdo8 = everyOtherBit(lanes.tdo >> odd) & 0xFFu;
                const unsigned low = mask & 15, high = mask >> 4;
                append(pack.bits[low][tdi8 & 15] | pack.bits[high][tdi8 >> 4] << pack.count[low],
                       pack.bits[low][tdo8 & 15] | pack.bits[high][tdo8 >> 4] << pack.count[low],
                       pack.count[low] + pack.count[high]);
                const std::int64_t at = base + static_cast<std::int64_t>(i + odd);
                firstShift = firstShift == 0 ? at + 2 * __builtin_ctz(mask) : firstShift;
                lastShift = at + 2 * (31 - __builtin_clz(mask));
            };
            const unsigned shifts = (octet >> kOctetShiftsAt) & 0xFFu;
            const unsigned after = (octet & kOctetStateMask) << 1 | ((lanes.tck >> 15) & 1);
            edges += kOctetEdges;
            if (!(octet & slowOctet)) {
                cursor = after;
                takeShifts(shifts);
                continue;
            }
            // Only the edges with an event are walked one by one; those
            // between them go in bulk, their state from the single steps.
            const std::uint64_t steps = octetEvents[(cursor >> 1) << 8 | tms8];
            const unsigned start = cursor >> 1;
            unsigned slow = static_cast<unsigned>(steps >> kOctetEventsAt) & 0xFFu;
            if (reportStates)
                slow |= static_cast<unsigned>(steps >> kOctetChangesAt) & 0xFFu;
            unsigned from = 0;
            for (; slow; slow &= slow - 1) {
                const unsigned k = static_cast<unsigned>(__builtin_ctz(slow));
                takeShifts(shifts & ((1u << k) - 1) & ~((1u << from) - 1));
                const unsigned before = k == 0 ? start : static_cast<unsigned>(steps >> 4 * (k - 1)) & 15u;
                cursor = before << 1;
                walkSample(i + odd + 2 * k);
                from = k + 1;
            }
            takeShifts(shifts & ~((1u << from) - 1));
            cursor = after;
            continue;
        }
        for (unsigned q = 0; q < 16; q += kQuadSamples) {
            const unsigned quad = quads[cursor << 8 | ((lanes.tck >> q) & 15) << 4 | ((lanes.tms >> q) & 15)];
            if (quad & slowQuad) {
                // Only the edges change the state: each is walked from the
                // level before it being low, then TCK ends as the quad's last.
                for (unsigned m = (edgeMask >> q) & 15; m; m &= m - 1) {
                    cursor &= ~1u;
                    walkSample(i + q + static_cast<unsigned>(__builtin_ctz(m)));
                    ++edges;
                }
                cursor = (cursor & ~1u) | ((lanes.tck >> (q + 3)) & 1);
                continue;
            }
            cursor = quad & kCursorMask;
            edges += quad >> kQuadEdgesAt;
            if (const unsigned mask = (quad >> kQuadShiftsAt) & 15) {
                append(pack.bits[mask][(lanes.tdi >> q) & 15], pack.bits[mask][(lanes.tdo >> q) & 15],
                       pack.count[mask]);
                const std::int64_t at = base + static_cast<std::int64_t>(i + q);
                firstShift = firstShift == 0 ? at + pack.lowest[mask] : firstShift;
                lastShift = at + pack.highest[mask];
            }
        }
    }
    for (; i < count; ++i)
        edges += (walkSample(i) & kEdge) ? 1 : 0;

    m_cursor = cursor;
    m_edges += edges;
    m_tdiWord = tdi;
    m_tdoWord = tdo;
    m_wordBits = bits;
    m_firstShift = firstShift;
    m_lastShift = lastShift;
    m_samples += static_cast<std::int64_t>(count);
    m_edgeUsable = true;
    return count;
}

void JtagDecoder::onEvent(unsigned flags, unsigned cursor, std::int64_t sample)
{
    const int next = static_cast<int>(cursor >> 1);
    if (flags & kResetStay)
        m_resetLast = sample;
    if (flags & kResetLeave)
        endReset();
    if (flags & m_slowMask & kChange)
        report(EventKind::State, sample, next);
    if (flags & kCapture) {
        m_inScan = true;
        m_kind = isIrSide(next) ? ScanKind::IR : ScanKind::DR;
        m_firstShift = m_lastShift = 0;
    }
    if (flags & kUpdate) {
        const ScanView closed = closeScan(sample, true);
        report(EventKind::Scan, sample, 0, 0, &closed);
        clearScan();
    }
    if (flags & kReset) {
        m_resetFirst = m_resetLast = sample;
        report(EventKind::Reset, sample);
    }
}

void JtagDecoder::endReset()
{
    if (m_resetFirst == 0)
        return;
    const std::int64_t first = m_resetFirst;
    const std::int64_t last = m_resetLast;
    m_resetFirst = m_resetLast = 0;
    report(EventKind::ResetEnd, first, 0, last);
}

// A long scan's words go to its temporary file as it grows; words the file
// refuses stay here.
void JtagDecoder::spillWords()
{
    if (!m_spill)
        m_spill = std::make_unique<SpillFile>();
    if (m_spill->append(m_tdi, m_tdo)) {
        m_tdi.clear();
        m_tdo.clear();
    }
}

// Moves the open bits into whole words and describes the scan. The view's
// words stay valid until clearScan().
ScanView JtagDecoder::closeScan(std::int64_t last, bool complete)
{
    const std::int64_t spilled = m_spill ? m_spill->words() : 0;
    const std::int64_t bits =
        (spilled + static_cast<std::int64_t>(m_tdi.size())) * kWordBits + m_wordBits;
    if (m_wordBits != 0) {
        m_tdi.push_back(m_tdiWord);
        m_tdo.push_back(m_tdoWord);
    }
    m_inScan = false;
    const std::uint64_t *mappedTdi = nullptr;
    const std::uint64_t *mappedTdo = nullptr;
    if (spilled > 0) {
        const bool appended = m_spill->append(m_tdi, m_tdo);
        if (!(appended && m_spill->map(mappedTdi, mappedTdo))) {
            // The file cannot give the scan whole: its words come back into
            // memory, in front of those it did not take.
            const auto inFile = static_cast<std::size_t>(m_spill->words());
            std::vector<std::uint64_t> tdi(inFile), tdo(inFile);
            if (!m_spill->read(false, 0, inFile, tdi.data()) || !m_spill->read(true, 0, inFile, tdo.data()))
                std::fill(tdi.begin(), tdi.end(), 0), std::fill(tdo.begin(), tdo.end(), 0);
            if (!appended) {
                tdi.insert(tdi.end(), m_tdi.begin(), m_tdi.end());
                tdo.insert(tdo.end(), m_tdo.begin(), m_tdo.end());
            }
            m_tdi.swap(tdi);
            m_tdo.swap(tdo);
        }
    }

    ScanView scan;
    scan.kind = m_kind;
    scan.bits = bits;
    scan.first = m_firstShift != 0 ? m_firstShift : last;
    scan.last = last;
    scan.firstShift = m_firstShift;
    scan.lastShift = m_lastShift;
    scan.update = complete ? last : 0;
    scan.complete = complete;
    static const std::uint64_t kNoBits = 0;
    scan.tdi = m_tdi.empty() ? &kNoBits : m_tdi.data();
    scan.tdo = m_tdo.empty() ? &kNoBits : m_tdo.data();
    if (mappedTdi) {
        scan.tdi = mappedTdi;
        scan.tdo = mappedTdo;
        scan.spill = m_spill.get();
    }
    return scan;
}

void JtagDecoder::clearScan()
{
    m_tdi.clear(); // keeps the capacity for the next scan
    m_tdo.clear();
    if (m_spill)
        m_spill->reset();
    m_tdiWord = m_tdoWord = 0;
    m_wordBits = 0;
    m_firstShift = m_lastShift = 0;
}

// The mark is on `sample`, the first one after the loss: what the decoder
// held for the window before it is dropped, and the state starts over.
void JtagDecoder::gapAt(std::int64_t sample)
{
    if (m_known && m_resetFirst != 0 && m_resetFirst < sample - m_options.gapWindow) {
        m_resetLast = std::min(m_resetLast, sample - m_options.gapWindow - 1);
        endReset();
    }
    m_resetFirst = m_resetLast = 0;
    releaseHeld(sample - m_options.gapWindow - 1);
    m_held.clear();
    m_heldStart = 0;
    m_inScan = false;
    clearScan();
    m_known = false;
    m_possible = 0xFFFF;
    m_edgeUsable = false;
    m_beforeFirstEdge = false;
    ++m_gaps;
    notify(EventKind::Gap, sample, 0, 0, nullptr);
}

void JtagDecoder::report(EventKind kind, std::int64_t sample, int state, std::int64_t other,
                         const ScanView *scan)
{
    if (!m_options.gapBit) {
        notify(kind, sample, state, other, scan);
        return;
    }
    HeldEvent event;
    event.kind = kind;
    event.sample = sample;
    event.other = other;
    event.state = state;
    if (scan) {
        event.scan = *scan;
        event.scan.spill = nullptr; // the copy below outlives the file's words
        const std::size_t words = static_cast<std::size_t>((scan->bits + kWordBits - 1) / kWordBits);
        event.tdi.assign(scan->tdi, scan->tdi + words);
        event.tdo.assign(scan->tdo, scan->tdo + words);
    }
    releaseHeld(sample - m_options.gapWindow);
    m_held.push_back(std::move(event));
}

// Delivers the held events of samples up to upTo, in order.
void JtagDecoder::releaseHeld(std::int64_t upTo)
{
    while (m_heldStart < m_held.size() && m_held[m_heldStart].sample <= upTo)
        deliver(m_held[m_heldStart++]);
    if (m_heldStart == m_held.size()) {
        m_held.clear();
        m_heldStart = 0;
    }
}

void JtagDecoder::deliver(const HeldEvent &event)
{
    ScanView scan = event.scan;
    if (!event.tdi.empty()) {
        scan.tdi = event.tdi.data();
        scan.tdo = event.tdo.data();
    }
    notify(event.kind, event.sample, event.state, event.other, &scan);
}

void JtagDecoder::notify(EventKind kind, std::int64_t sample, int state, std::int64_t other,
                         const ScanView *scan)
{
    switch (kind) {
    case EventKind::State:
        m_listener.onStateChange(sample, state);
        break;
    case EventKind::Scan:
        ++(scan->kind == ScanKind::IR ? m_irScans : m_drScans);
        m_listener.onScan(*scan);
        break;
    case EventKind::Unfinished:
        m_listener.onUnfinished(*scan);
        break;
    case EventKind::Reset:
        ++m_resets;
        m_listener.onReset(sample);
        break;
    case EventKind::ResetEnd:
        m_listener.onResetEnd(sample, other);
        break;
    case EventKind::Known:
        m_listener.onStateKnown(sample, state);
        break;
    case EventKind::Gap:
        m_listener.onGap(sample);
        break;
    case EventKind::Assumed:
        m_listener.onStateAssumed(sample, state);
        break;
    case EventKind::Trst:
        m_listener.onTrst(sample);
        break;
    case EventKind::Srst:
        m_listener.onSrst(sample, state != 0);
        break;
    }
}

void JtagDecoder::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (!m_known && m_edges > 0) {
        releaseHeld(m_samples);
        notify(EventKind::Known, 0, 0, 0, nullptr);
    }
    endReset();
    if (m_inScan) {
        const ScanView open = closeScan(m_samples, false);
        report(EventKind::Unfinished, m_samples, 0, 0, &open);
        clearScan();
    }
    releaseHeld(m_samples);
}

// Sixteen samples tell the finder nothing new when none of their edges can
// move it: no edge at all, edges that keep a known state where it is (a
// long shift, an idle stretch, a stay in Test-Logic-Reset), or TMS-low edges
// over possible states that TMS low maps onto themselves (a shift whose
// start the part does not hold: the set never narrows to one).
bool PartStartFinder::quiet(unsigned edges, unsigned tms)
{
    if (edges == 0)
        return true;
    const unsigned high = tms & edges;
    if (m_state < 0) {
        if (high != 0)
            return false;
        if (m_lowChecked != m_possible) {
            m_lowChecked = m_possible;
            m_lowKeeps = possibleAfter(m_possible, false) == m_possible;
        }
        return m_lowKeeps;
    }
    if (m_state == tap::TestLogicReset)
        return high == edges;
    const unsigned staying = kStayingTms[static_cast<std::size_t>(m_state)];
    return staying != kNeverStays && high == (staying ? edges : 0u);
}

// One sample (index: in the part); true when it is the resetting edge.
bool PartStartFinder::step(std::uint8_t sample, std::int64_t index)
{
    const bool tck = (sample & kTckBit) != 0;
    const bool edge = tck && !m_tckBefore;
    m_tckBefore = tck;
    if (!edge)
        return false;
    const bool tms = (sample & kTmsBit) != 0;
    if (m_state < 0) {
        m_possible = possibleAfter(m_possible, tms);
        m_state = onlyState(m_possible);
        return false;
    }
    const int next = tap::transition(m_state, tms).next;
    if (next == tap::TestLogicReset && m_state != tap::TestLogicReset)
        return true;
    if (m_idleEdge < 0 && next == tap::RunTestIdle && isUpdate(m_state)) {
        m_idleEdge = index;
        m_idleStateBefore = m_state;
    }
    m_state = next;
    return false;
}

std::int64_t PartStartFinder::find(const std::uint8_t *data, std::size_t count)
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const Lanes lanes = lanesOf(data + i);
        const unsigned edges = lanes.tck & ~(lanes.tck << 1 | (m_tckBefore ? 1u : 0u)) & 0xFFFFu;
        if (quiet(edges, lanes.tms)) {
            m_tckBefore = (lanes.tck >> 15) & 1;
            continue;
        }
        // A regular clock's eight edges in one look-up when none of them
        // is one the finder looks for.
        if (m_state >= 0 && (edges == 0xAAAAu || edges == 0x5555u)) {
            const unsigned tms8 = everyOtherBit(lanes.tms >> (edges == 0xAAAAu ? 1 : 0)) & 0xFFu;
            const std::uint8_t octet = finderOctetTable()[static_cast<unsigned>(m_state) << 8 | tms8];
            // Past the first Update edge only a reset is looked for.
            if (!(octet & (kFinderReset | (m_idleEdge < 0 ? kFinderIdle : 0u)))) {
                m_state = static_cast<int>(octet & kOctetStateMask);
                m_tckBefore = (lanes.tck >> 15) & 1;
                continue;
            }
        }
        for (std::size_t k = i; k < i + 16; ++k)
            if (step(data[k], m_fed + static_cast<std::int64_t>(k)))
                return static_cast<std::int64_t>(k);
    }
    for (; i < count; ++i)
        if (step(data[i], m_fed + static_cast<std::int64_t>(i)))
            return static_cast<std::int64_t>(i);
    m_fed += static_cast<std::int64_t>(count);
    return -1;
}

std::int64_t countRisingEdges(const std::uint8_t *data, std::size_t count, bool &tckBefore)
{
    if (count == 0)
        return 0;
    std::int64_t edges = (data[0] & kTckBit) && !tckBefore ? 1 : 0;
    std::size_t i = 1;
#ifdef __SSE2__
    // Sixteen samples at a time against the sixteen before them; the byte
    // counters are summed before they can overflow.
    const __m128i tck = _mm_set1_epi8(static_cast<char>(kTckBit));
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= count) {
        __m128i counts = zero;
        for (int round = 0; round < 255 && i + 16 <= count; ++round, i += 16) {
            const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i - 1));
            const __m128i rising = _mm_and_si128(_mm_andnot_si128(before, now), tck);
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(rising, tck));
        }
        const __m128i sums = _mm_sad_epu8(counts, zero);
        edges += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }
#endif
    for (; i < count; ++i)
        edges += ((data[i] & ~data[i - 1]) >> 3) & 1u;
    tckBefore = (data[count - 1] & kTckBit) != 0;
    return edges;
}

} // namespace kx::analyzer
