#include "swd_decoder.h"

#include <algorithm>
#include <cstring>

namespace kx::analyzer {

namespace {

constexpr std::int64_t kLineResetOnes = 50;
// Switch sequences after a line reset's ones, the first bit sent in bit 0.
constexpr std::uint32_t kJtagToSwd = 0xE79E;
constexpr std::uint32_t kSwdToJtag = 0xE73C;
constexpr std::uint32_t kSwdToDormant = 0xE3BC;
constexpr int kSequenceBits = 16;
// The dormant state's selection alert, 128 bits, and what follows it for
// SWD: 4 idle cycles and the activation code 0x1A.
constexpr std::uint64_t kAlertLow = 0x86852D956209F392ull;
constexpr std::uint64_t kAlertHigh = 0x19BC0EA2E3DDAFE9ull;
constexpr std::uint32_t kSwdActivation = 0x1A << 4;
constexpr int kAlertOnes = 8; // runs of ones shorter than this need no look when they end
constexpr int kActivationBits = 12;
// JTAG's activation code: 4 idle cycles and 12 low bits.
constexpr int kJtagActivationBits = 16;
// JTAG to dormant: at least 5 cycles with TMS high, then 31 bits of
// 0x33BBBBBA; as the history's top 36 bits hold them.
constexpr std::uint64_t kJtagToDormant = std::uint64_t{0x33BBBBBAu & 0x7FFFFFFFu} << 5 | 0x1F;
constexpr unsigned kJtagToDormantLast16 = static_cast<unsigned>(kJtagToDormant >> 20);

constexpr unsigned kAckOk = 0b001, kAckWait = 0b010, kAckFault = 0b100, kAckNone = 0b111;
constexpr int kRequestBits = 8;
constexpr int kSpanBits = 48;       // what a span step takes at most
constexpr int kPacketSpanBits = 57; // ... over a whole packet
// Request, turnaround, ACK, turnaround, 32 data bits and parity.
constexpr int kPacketBits = 46;
constexpr int kDataBits = 33; // 32 data bits and their parity

bool validRequest(unsigned bits)
{
    const unsigned parity = ((bits >> 1) ^ (bits >> 2) ^ (bits >> 3) ^ (bits >> 4)) & 1;
    return (bits & 1) && parity == ((bits >> 5) & 1) && !((bits >> 6) & 1) && ((bits >> 7) & 1);
}

} // namespace

const char *swdEventName(SwdEventKind kind)
{
    switch (kind) {
    case SwdEventKind::LineReset: return "line_reset";
    case SwdEventKind::JtagToSwd: return "jtag_to_swd";
    case SwdEventKind::SwdToJtag: return "swd_to_jtag";
    case SwdEventKind::Dormant: return "dormant";
    case SwdEventKind::Activation: return "activation";
    case SwdEventKind::ParityError: return "parity_error";
    case SwdEventKind::DormantToJtag: return "dormant_to_jtag";
    case SwdEventKind::ProtocolError: break;
    }
    return "protocol_error";
}

SwdDecoder::SwdDecoder(SwdListener &listener, bool gapBit) : m_listener(&listener), m_gapBit(gapBit) {}

SwdDecoder::SwdDecoder(const SwdDecoder &other, SwdListener &listener) : SwdDecoder(other)
{
    m_listener = &listener;
}

SwdDecoder::~SwdDecoder() = default;
SwdDecoder::Scratch::Scratch() = default;
SwdDecoder::Scratch::Scratch(const Scratch &) {}
SwdDecoder::Scratch::~Scratch() = default;

// Called for every bit: the common case (a data bit, no run of ones long
// enough to matter) takes no branch on the bit's level.
inline void SwdDecoder::bit(bool level, std::int64_t sample)
{
    // Arithmetic rather than conditions: the compiler would branch on them.
    const std::int64_t high = level;
    const std::int64_t before = m_ones;
    const std::int64_t ones = (before + 1) & -high;
    m_onesFirst += (sample - m_onesFirst) * static_cast<std::int64_t>(before == 0);
    m_onesLast += (sample - m_onesLast) * high;
    m_ones = ones;
    const int rare = static_cast<int>(ones >= kLineResetOnes) | (static_cast<int>(before >= kAlertOnes) & static_cast<int>(high ^ 1));
    if (__builtin_expect(rare, 0)) {
        if (ones >= kLineResetOnes) {
            if (m_phase != Phase::Off)
                m_phase = Phase::Idle; // whatever was going on is over, and no request starts in it
            return;
        }
        m_ones = before;
        onesEnd(sample);
    }
    // The last 128 bits, for the dormant state's selection alert.
    m_alertLow = (m_alertLow >> 1) | (m_alertHigh << 63);
    m_alertHigh = (m_alertHigh >> 1) | (static_cast<std::uint64_t>(high) << 63);
    if (__builtin_expect(m_wireJtag, 0) && (m_alertHigh >> 28) == kJtagToDormant) {
        event(SwdEventKind::Dormant, sample, sample);
        return;
    }
    // The alert wakes a dormant port only; a JTAG wire that carries its
    // bits (as TMS patterns) stays JTAG's.
    if (__builtin_expect(m_alertHigh == kAlertHigh, 0) && m_alertLow == kAlertLow && !m_wireJtag) {
        m_afterAlert = 0;
        m_activation = 0;
        m_alertLast = sample;
        return;
    }
    if (__builtin_expect((m_afterReset >= 0) | (m_afterAlert >= 0), 0)) {
        if (sequenceBit(level, sample))
            return;
    }
    if (m_phase == Phase::Data) {
        m_data |= static_cast<std::uint64_t>(level) << m_count;
        if (++m_count == kDataBits)
            dataComplete(sample);
        return;
    }
    if (m_phase != Phase::Off && m_phase != Phase::Lost)
        packetBit(level, sample);
}

namespace {

// Bit 0 of each of 8 bytes, byte i in bit i.
inline unsigned lowBits(std::uint64_t bytes)
{
    return static_cast<unsigned>(((bytes & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

// How many bytes of `lanes` are 1, each byte 0 or 1.
inline int laneCount(std::uint64_t lanes) { return static_cast<int>((lanes * 0x0101010101010101ull) >> 56); }

// Bits [0, count) set.
constexpr std::uint64_t lowMask(int count) { return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1; }

// For each group's rising edges and the levels before them: the edges'
// bits side by side, the first edge's in bit 0.
struct EdgeBits {
    std::uint8_t bits[256][256] = {};
    std::uint8_t count[256] = {}; // the edges of a group
    EdgeBits()
    {
        for (unsigned rising = 0; rising < 256; ++rising)
            count[rising] = static_cast<std::uint8_t>(__builtin_popcount(rising));
        for (unsigned rising = 0; rising < 256; ++rising)
            for (unsigned levels = 0; levels < 256; ++levels) {
                unsigned out = 0;
                int n = 0;
                for (int at = 0; at < 8; ++at)
                    if ((rising >> at) & 1u)
                        out |= ((levels >> at) & 1u) << n++;
                bits[rising][levels] = static_cast<std::uint8_t>(out);
            }
    }
};
const EdgeBits &edgeBits()
{
    static const EdgeBits table;
    return table;
}

// Where the n-th rising edge of a group is: n-th set bit's place.
struct EdgePlaces {
    std::uint8_t at[256][8] = {};
    EdgePlaces()
    {
        for (unsigned rising = 0; rising < 256; ++rising) {
            int n = 0;
            for (int bit = 0; bit < 8; ++bit)
                if ((rising >> bit) & 1u)
                    at[rising][n++] = static_cast<std::uint8_t>(bit);
        }
    }
};
const EdgePlaces &edgePlaces()
{
    static const EdgePlaces table;
    return table;
}

// The alert's last 16 bits, as the history's top 16 hold them.
constexpr unsigned kAlertLast16 = static_cast<unsigned>(kAlertHigh >> 48);

// A run of five ones whose newest bit lies at this place of the history or
// above may still end up at the place the switch to dormant is seen at
// (bits 28-32) within the next group's edges (four at most).
constexpr int kJtagQuietFrom = 24;

} // namespace

struct SwdDecoder::Bits {
    std::uint64_t words[kChunkGroups * 8 / 64 + 2] = {};
    std::uint8_t rising[kChunkGroups] = {};
    std::int32_t before[kChunkGroups + 1] = {}; // bits before each group
    std::int64_t count = 0;
    std::int64_t firstSample = 0; // the chunk's first sample's number
    mutable std::size_t group = 0; // sampleOf()'s place, for the next look near it
    const EdgePlaces &places = edgePlaces();

    // Bits [at, at + n), n <= 57.
    std::uint64_t span(std::int64_t at, int n) const
    {
        const auto word = static_cast<std::size_t>(at >> 6);
        const int shift = static_cast<int>(at & 63);
        std::uint64_t value = words[word] >> shift;
        if (shift + n > 64)
            value |= words[word + 1] << (64 - shift);
        return value & lowMask(n);
    }
    bool level(std::int64_t at) const { return (words[at >> 6] >> (at & 63)) & 1u; }
    std::int64_t sampleOf(std::int64_t at) const
    {
        while (before[group + 1] <= at)
            ++group;
        while (before[group] > at)
            --group;
        return firstSample + static_cast<std::int64_t>(group) * 8 + places.at[rising[group]][at - before[group]];
    }
};

void SwdStartFinder::feed(const std::uint8_t *data, std::size_t count)
{
    // The selection alert's longest run of ones; a line reset's is 50.
    constexpr int kStartRun = 7;
    constexpr std::uint64_t kLanes = 0x0101010101010101ull;
    std::size_t i = 0;
    std::uint64_t tckBefore = m_tckBefore ? 1u : 0u, levelBefore = m_levelBefore ? 1u : 0u;
    for (; i + 8 <= count && !m_found; i += 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, data + i, sizeof bytes);
        const std::uint64_t tck = (bytes >> 3) & kLanes;
        const std::uint64_t level = bytes & kLanes;
        const std::uint64_t rising = tck & ~((tck << 8) | tckBefore);
        const std::uint64_t before = (level << 8) | levelBefore;
        const std::uint64_t high = rising & before;
        const std::uint64_t low = rising & ~before;
        // The run so far ends at the group's first low edge, if it has one;
        // the runs between its low edges are three high edges at most.
        const int highs = laneCount(high);
        m_found = m_ones + (low == 0 ? highs : laneCount(high & ((low & -low) - 1))) >= kStartRun;
        m_ones = low == 0 ? m_ones + highs : laneCount(high >> (63 - __builtin_clzll(low)));
        tckBefore = tck >> 56;
        levelBefore = level >> 56;
    }
    m_tckBefore = tckBefore != 0;
    m_levelBefore = levelBefore != 0;
    for (; i < count && !m_found; ++i) {
        const bool clock = (data[i] & 0x08) != 0;
        if (clock && !m_tckBefore)
            m_ones = m_levelBefore ? m_ones + 1 : 0;
        m_found = m_ones >= kStartRun;
        m_tckBefore = clock;
        m_levelBefore = (data[i] & 0x01) != 0;
    }
}

void SwdDecoder::walkGroups(const std::uint8_t *data, std::size_t groups)
{
    while (groups > 0 && !m_handoverAt) {
        const std::size_t passed = m_wireJtag ? passJtagGroups(data, groups) : 0;
        data += passed * 8;
        groups -= passed;
        if (groups == 0)
            return;
        // Past what needs a look, the quick pass is tried again soon.
        const std::size_t walked = m_wireJtag ? std::min(groups, kJtagLookGroups) : groups;
        walkGathered(data, walked);
        data += walked * 8;
        groups -= walked;
    }
}

// On a JTAG wire only a switch away from it is looked for, and each begins
// with at least five TMS-high edges (which put the TAP in
// Test-Logic-Reset). So groups are passed over while they hold no run of
// five such edges, counting only the edges since the last TMS-low one; the
// first group in which a run may reach five, and the groups after it, are
// walked bit by bit. The groups passed over.
std::size_t SwdDecoder::passJtagGroups(const std::uint8_t *data, std::size_t groups)
{
    constexpr int kRun = 5;
    constexpr std::uint64_t kLanes = 0x0101010101010101ull;
    // Nothing pending: no sequence being read, and no run of five among
    // the newest bits of the history, where a switch to dormant could
    // still be seen.
    std::uint64_t run = m_alertHigh & (m_alertHigh << 1);
    run &= run << 2;
    run &= m_alertHigh << 4;
    if (m_afterReset >= 0 || m_afterAlert >= 0 || (run >> kJtagQuietFrom) != 0 || m_ones >= kRun)
        return 0;
    std::uint64_t tckBefore = m_tckBefore ? 1u : 0u, levelBefore = m_levelBefore ? 1u : 0u;
    int ones = static_cast<int>(m_ones);
    std::size_t g = 0;
    for (; g < groups; ++g) {
        std::uint64_t bytes;
        std::memcpy(&bytes, data + g * 8, sizeof bytes);
        // Bit 0 of each byte: its sample's TCK and TMS, and the sample's before it.
        const std::uint64_t tck = (bytes >> 3) & kLanes;
        const std::uint64_t tms = bytes & kLanes;
        const std::uint64_t rising = tck & ~((tck << 8) | tckBefore);
        const std::uint64_t tmsBefore = (tms << 8) | levelBefore;
        const std::uint64_t high = rising & tmsBefore;
        const std::uint64_t low = rising & ~tmsBefore;
        // A run that could reach five in this group, counted generously:
        // every high edge of it taken as one after the run so far.
        const int highs = laneCount(high);
        if (ones + highs >= kRun)
            break;
        ones = low == 0 ? ones + highs : laneCount(high >> (63 - __builtin_clzll(low)));
        tckBefore = tck >> 56;
        levelBefore = tms >> 56;
    }
    if (g == 0)
        return 0;
    // What bit() would have kept that still matters: the run of ones so
    // far, and above it the history's newest bits; the older ones can no
    // longer be part of a switch.
    m_ones = ones;
    m_alertHigh = ones > 0 ? ~std::uint64_t{0} << (64 - ones) : 0;
    m_alertLow = 0;
    m_tckBefore = tckBefore != 0;
    m_levelBefore = levelBefore != 0;
    m_samples += static_cast<std::int64_t>(g) * 8;
    return g;
}

// Gathers the bits of `groups` groups of eight samples, then walks them.
void SwdDecoder::walkGathered(const std::uint8_t *data, std::size_t groups)
{
    if (!m_gathered.bits)
        m_gathered.bits = std::make_unique<Bits>();
    Bits &bits = *m_gathered.bits;
    const EdgeBits &edges = edgeBits();
    bits.firstSample = m_samples + 1;
    bits.group = 0;
    std::uint64_t word = 0;
    int filled = 0;
    std::size_t words = 0;
    std::int32_t total = 0;
    unsigned tckBefore = m_tckBefore ? 1u : 0u, levelBefore = m_levelBefore ? 1u : 0u;
    for (std::size_t g = 0; g < groups; ++g) {
        std::uint64_t bytes;
        std::memcpy(&bytes, data + g * 8, sizeof bytes);
        const unsigned clock = lowBits(bytes >> 3);
        const unsigned levels = lowBits(bytes);
        const unsigned rising = clock & ~((clock << 1) | tckBefore) & 0xFFu;
        // Each edge's bit is the level of the sample before it.
        const unsigned before = (levels << 1 | levelBefore) & 0xFFu;
        bits.rising[g] = static_cast<std::uint8_t>(rising);
        bits.before[g] = total;
        const int n = edges.count[rising];
        word |= static_cast<std::uint64_t>(edges.bits[rising][before]) << filled;
        filled += n;
        total += n;
        if (filled >= 64) {
            bits.words[words++] = word;
            filled -= 64;
            word = filled ? static_cast<std::uint64_t>(edges.bits[rising][before]) >> (n - filled) : 0;
        }
        tckBefore = clock >> 7;
        levelBefore = levels >> 7;
    }
    bits.words[words] = word;
    bits.before[groups] = total;
    bits.count = total;
    m_tckBefore = tckBefore != 0;
    m_levelBefore = levelBefore != 0;

    std::int64_t at = 0;
    while (at < bits.count && !m_handoverAt) {
        if (spanStep(bits, at))
            continue;
        bit(bits.level(at), bits.sampleOf(at));
        ++at;
    }
    m_samples += static_cast<std::int64_t>(groups) * 8;
}

// Whether the alert's last 16 bits lie anywhere in `stream` (oldest bit
// first) from one of the places in `places`: their first 8 found for all
// places at once, the rest looked at where those match.
bool alertMayEnd(std::uint64_t stream, std::uint64_t places, unsigned last16 = kAlertLast16)
{
    for (int i = 0; i < 8; ++i)
        places &= ((last16 >> i) & 1u) ? stream >> i : ~(stream >> i);
    for (; places; places &= places - 1)
        if (((stream >> __builtin_ctzll(places)) & 0xFFFF) == last16)
            return true;
    return false;
}

// Whether `count` bits (at most kPacketSpanBits) may be taken at once: no run
// of ones in them long enough to be a line reset or to come before a
// selection alert, and no place in them where the alert could end.
bool SwdDecoder::spanSafe(std::uint64_t span, int count) const
{
    if ((m_afterReset >= 0) | (m_afterAlert >= 0))
        return false;
    const std::uint64_t all = lowMask(count);
    if (span == all)
        return m_ones + count < kAlertOnes;
    if (m_ones + __builtin_ctzll(~span) >= kAlertOnes)
        return false;
    if (count >= kAlertOnes) {
        std::uint64_t run = span & (span >> 1);
        run &= run >> 2;
        run &= run >> 4;
        if (run & lowMask(count - kAlertOnes + 1))
            return false;
    }
    // The history's last 16 bits and the span's, oldest first: the alert
    // ends at the span's bit j only where bits j+1 .. j+16 are its last 16.
    // On JTAG, the same for its switch to dormant instead: the alert is
    // not looked for there.
    const unsigned last16 = m_wireJtag ? kJtagToDormantLast16 : kAlertLast16;
    if (alertMayEnd((m_alertHigh >> 48) | (span << 16), lowMask(std::min(count, 48)) << 1, last16))
        return false;
    // Beyond 48 bits: the span's own bits 32 on, the places after the first 48.
    return count <= 48 || !alertMayEnd(span >> 32, lowMask(count - 48) << 1, last16);
}

// The span's bits as bit() takes them, but for what their phase does.
void SwdDecoder::takeSpan(const Bits &bits, std::int64_t at, std::uint64_t span, int count)
{
    const std::uint64_t all = lowMask(count);
    const int trailing = span == all ? count : __builtin_clzll(~(span << (64 - count)));
    if (trailing > 0) {
        if (trailing < count || m_ones == 0)
            m_onesFirst = bits.sampleOf(at + count - trailing);
        m_onesLast = bits.sampleOf(at + count - 1);
    }
    m_ones = span == all ? m_ones + count : trailing;
    m_alertLow = (m_alertLow >> count) | (m_alertHigh << (64 - count));
    m_alertHigh = (m_alertHigh >> count) | (span << (64 - count));
}

// The idle bits before a request and its whole packet answered OK, as the
// phases one by one would take them; false, with nothing taken, for any
// other answer or bits that need a look of their own.
bool SwdDecoder::wholePacket(const Bits &bits, std::int64_t &at, int start, unsigned request)
{
    const int count = start + kPacketBits;
    const std::uint64_t span = bits.span(at, count);
    const auto ack = static_cast<unsigned>(span >> (start + kRequestBits + 1)) & 0x7;
    if (ack != kAckOk || !spanSafe(span, count))
        return false;
    takeSpan(bits, at, span, count);
    m_packet = SwdPacket{};
    m_packet.first = bits.sampleOf(at + start);
    m_packet.ap = (request >> 1) & 1;
    m_packet.read = (request >> 2) & 1;
    m_packet.address = static_cast<int>((request >> 3) & 0x3) << 2;
    m_packet.ackBits = ack;
    // A read's data follows the ACK; a write's, one turnaround later.
    m_data = (span >> (start + (m_packet.read ? 12 : 13))) & lowMask(kDataBits);
    m_count = kDataBits;
    m_packet.hasData = true;
    m_packet.data = static_cast<std::uint32_t>(m_data);
    m_packet.parityOk = (__builtin_popcount(m_packet.data) & 1) == static_cast<int>(m_data >> 32);
    m_phase = Phase::Idle;
    at += count;
    endPacket(bits.sampleOf(at - 1));
    return true;
}

// One step over several bits where their phase allows it; false, with
// nothing taken, where the next bit is to go through bit().
bool SwdDecoder::spanStep(const Bits &bits, std::int64_t &at)
{
    const std::int64_t left = bits.count - at;
    switch (m_phase) {
    case Phase::Data: {
        const int count = static_cast<int>(std::min<std::int64_t>(kDataBits - m_count, left));
        const std::uint64_t span = bits.span(at, count);
        if (!spanSafe(span, count))
            return false;
        takeSpan(bits, at, span, count);
        m_data |= span << m_count;
        m_count += static_cast<unsigned>(count);
        at += count;
        if (m_count == kDataBits)
            dataComplete(bits.sampleOf(at - 1));
        return true;
    }
    case Phase::Idle: {
        const int count = static_cast<int>(std::min<std::int64_t>(kSpanBits, left));
        std::uint64_t span = bits.span(at, count);
        if (span == 0) {
            if (!spanSafe(span, count))
                return false;
            takeSpan(bits, at, span, count);
            at += count;
            return true;
        }
        // The idle bits and a whole request, when it is one.
        const int start = __builtin_ctzll(span);
        if (start + kRequestBits > count)
            return false;
        const auto request = static_cast<unsigned>((span >> start) & 0xFF);
        if (!validRequest(request))
            return false;
        if (start + kPacketBits <= std::min<std::int64_t>(kPacketSpanBits, left) &&
            wholePacket(bits, at, start, request))
            return true;
        span &= lowMask(start + kRequestBits);
        if (!spanSafe(span, start + kRequestBits))
            return false;
        takeSpan(bits, at, span, start + kRequestBits);
        m_packet = SwdPacket{};
        m_packet.first = bits.sampleOf(at + start);
        m_bits = request;
        m_count = kRequestBits;
        at += start + kRequestBits;
        requestComplete(bits.sampleOf(at - 1));
        return true;
    }
    case Phase::AckTurn: {
        // The turnaround and the three ACK bits.
        if (left < 4)
            return false;
        const std::uint64_t span = bits.span(at, 4);
        if (!spanSafe(span, 4))
            return false;
        takeSpan(bits, at, span, 4);
        m_phase = Phase::Ack;
        m_bits = static_cast<unsigned>(span >> 1) & 0x7;
        m_count = 3;
        at += 4;
        ackComplete(bits.sampleOf(at - 1));
        return true;
    }
    case Phase::Lost:
    case Phase::Off: {
        // Nothing framed: only line resets and the alert are looked for.
        const int count = static_cast<int>(std::min<std::int64_t>(kSpanBits, left));
        const std::uint64_t span = bits.span(at, count);
        if (!spanSafe(span, count))
            return false;
        takeSpan(bits, at, span, count);
        at += count;
        return true;
    }
    default:
        return false;
    }
}

void SwdDecoder::startInJtag()
{
    m_phase = Phase::Off;
    m_wireJtag = true;
}

std::size_t SwdDecoder::feedUntilHandover(const std::uint8_t *data, std::size_t count)
{
    const std::int64_t start = m_samples;
    m_stopAtHandover = true;
    m_handoverAt = 0;
    feed(data, count);
    m_stopAtHandover = false;
    if (!m_handoverAt)
        return count;
    // The next sample is the other protocol's: this decoder goes on from it.
    const auto taken = static_cast<std::size_t>(m_handoverAt - start);
    m_samples = m_handoverAt;
    m_tckBefore = (data[taken - 1] & 0x08) != 0;
    m_levelBefore = (data[taken - 1] & 0x01) != 0;
    m_handoverAt = 0;
    return taken;
}

void SwdDecoder::feed(const std::uint8_t *data, std::size_t count)
{
    constexpr std::uint8_t kClock = 0x08, kSwdio = 0x01, kGap = 0x10;
    constexpr std::uint64_t kGaps = 0x1010101010101010ull;
    std::size_t i = 0;
    if (!m_gapBit) {
        for (; i + 8 <= count; i += kChunkGroups * 8) {
            const std::size_t groups = std::min(kChunkGroups, (count - i) / 8);
            walkGroups(data + i, groups);
            if (m_handoverAt)
                return;
            if (groups < kChunkGroups) {
                i += groups * 8;
                break;
            }
        }
    }
    // Eight samples at a time: their SWCLK and SWDIO bits side by side,
    // the rising edges found among them at once.
    for (; i + 8 <= count; i += 8) {
        std::uint64_t bytes;
        std::memcpy(&bytes, data + i, sizeof bytes);
        if (m_gapBit && (bytes & kGaps))
            break;
        const unsigned clock = lowBits(bytes >> 3);
        const unsigned levels = lowBits(bytes);
        unsigned rising = clock & ~((clock << 1) | (m_tckBefore ? 1u : 0u)) & 0xFFu;
        while (rising) {
            const int at = __builtin_ctz(rising);
            const bool level = at == 0 ? m_levelBefore : ((levels >> (at - 1)) & 1u) != 0;
            bit(level, m_samples + at + 1);
            if (m_handoverAt)
                return;
            rising &= rising - 1;
        }
        m_samples += 8;
        m_tckBefore = (clock >> 7) & 1u;
        m_levelBefore = (levels >> 7) & 1u;
    }
    for (; i < count; ++i) {
        const std::uint8_t sample = data[i];
        ++m_samples;
        const bool clock = (sample & kClock) != 0;
        if (m_gapBit && (sample & kGap)) {
            // Samples were lost: the framing is gone until the next line reset.
            if (m_phase != Phase::Off)
                m_phase = Phase::Lost;
            m_ones = 0;
            m_afterReset = m_afterAlert = -1;
        } else if (clock && !m_tckBefore) {
            bit(m_levelBefore, m_samples);
            if (m_handoverAt)
                return;
        }
        m_tckBefore = clock;
        m_levelBefore = (sample & kSwdio) != 0;
    }
}

void SwdDecoder::finish()
{
    if (m_afterReset > 0)
        replayHeld(m_afterReset);
    m_afterReset = -1;
    if (m_ones >= kLineResetOnes && m_phase != Phase::Off)
        event(SwdEventKind::LineReset, m_onesFirst, m_onesLast);
    m_ones = 0;
}

void SwdDecoder::event(SwdEventKind kind, std::int64_t first, std::int64_t last)
{
    const bool wasJtag = m_wireJtag;
    if (kind == SwdEventKind::SwdToJtag || kind == SwdEventKind::DormantToJtag)
        m_wireJtag = true;
    else if (kind == SwdEventKind::JtagToSwd || kind == SwdEventKind::Activation || kind == SwdEventKind::Dormant)
        m_wireJtag = false;
    if (m_stopAtHandover && wasJtag != m_wireJtag)
        m_handoverAt = last;
    if (kind == SwdEventKind::LineReset)
        ++m_lineResets;
    m_listener->onSwdEvent(SwdEvent{kind, first, last});
}

void SwdDecoder::onesEnd(std::int64_t sample)
{
    if (m_ones >= kLineResetOnes) {
        if (m_phase != Phase::Off)
            event(SwdEventKind::LineReset, m_onesFirst, m_onesLast);
        m_afterReset = 0;
        m_sequence = 0;
        m_sequenceFirst = sample;
    }
    m_ones = 0;
}

void SwdDecoder::replayHeld(int count)
{
    for (int i = 0; i < count; ++i) {
        if (m_phase != Phase::Off && m_phase != Phase::Lost)
            packetBit(((m_sequence >> i) & 1) != 0, m_heldSamples[i]);
    }
}

bool SwdDecoder::sequenceBit(bool level, std::int64_t sample)
{
    bool held = false;
    if (m_afterReset >= 0) {
        // The 16 bits after a line reset are held back until they are
        // known not to be a switch sequence, whose bits can look like a
        // request.
        held = true;
        m_sequence |= static_cast<std::uint32_t>(level) << m_afterReset;
        m_heldSamples[m_afterReset] = sample;
        if (++m_afterReset == kSequenceBits) {
            m_afterReset = -1;
            SwdEventKind kind = SwdEventKind::LineReset;
            if (m_sequence == kJtagToSwd)
                kind = SwdEventKind::JtagToSwd, m_phase = Phase::Idle;
            else if (m_sequence == kSwdToJtag)
                kind = SwdEventKind::SwdToJtag, m_phase = Phase::Off;
            else if (m_sequence == kSwdToDormant)
                kind = SwdEventKind::Dormant, m_phase = Phase::Off;
            if (kind != SwdEventKind::LineReset)
                event(kind, m_sequenceFirst, sample);
            else
                replayHeld(kSequenceBits);
        }
    }
    if (m_afterAlert >= 0) {
        m_activation |= static_cast<std::uint32_t>(level) << m_afterAlert;
        ++m_afterAlert;
        if (m_afterAlert == kActivationBits && m_activation == 0)
            return held; // perhaps JTAG's: four more bits
        if (m_afterAlert == kJtagActivationBits) {
            m_afterAlert = -1;
            if (m_activation == 0) {
                m_phase = Phase::Off;
                event(SwdEventKind::DormantToJtag, m_alertLast, sample);
            }
        } else if (m_afterAlert == kActivationBits) {
            m_afterAlert = -1;
            if (m_activation == kSwdActivation) {
                m_phase = Phase::Idle;
                event(SwdEventKind::Activation, m_alertLast, sample);
            }
        }
    }
    return held;
}

void SwdDecoder::packetBit(bool level, std::int64_t sample)
{
    switch (m_phase) {
    case Phase::Idle:
        if (!level)
            return;
        m_phase = Phase::Request;
        m_bits = 1;
        m_count = 1;
        m_packet = SwdPacket{};
        m_packet.first = sample;
        m_requestSamples[0] = sample;
        return;
    case Phase::Request:
        m_bits |= static_cast<unsigned>(level) << m_count;
        m_requestSamples[m_count] = sample;
        if (++m_count == kRequestBits)
            requestComplete(sample);
        return;
    case Phase::AckTurn:
        m_phase = Phase::Ack;
        m_bits = 0;
        m_count = 0;
        return;
    case Phase::Ack:
        m_bits |= static_cast<unsigned>(level) << m_count;
        if (++m_count == 3)
            ackComplete(sample);
        return;
    case Phase::WriteTurn:
        m_phase = m_dataPhase ? Phase::Data : Phase::Idle;
        m_data = 0;
        m_count = 0;
        if (!m_dataPhase)
            endPacket(sample);
        return;
    case Phase::Data:
        m_data |= static_cast<std::uint64_t>(level) << m_count;
        if (++m_count == kDataBits)
            dataComplete(sample);
        return;
    case Phase::ReadTurn:
        m_phase = Phase::Idle;
        endPacket(sample);
        return;
    case Phase::Lost:
    case Phase::Off:
        return;
    }
}

void SwdDecoder::dataComplete(std::int64_t sample)
{
    // After WAIT or FAULT the data phase is only clocked: nobody drives
    // a read's, nobody takes a write's.
    m_packet.hasData = m_packet.ackBits == kAckOk || m_packet.ackBits == kAckNone;
    m_packet.data = static_cast<std::uint32_t>(m_data);
    m_packet.parityOk = (__builtin_popcount(m_packet.data) & 1) == static_cast<int>(m_data >> 32);
    if (m_packet.read) {
        m_phase = Phase::ReadTurn;
        return;
    }
    m_phase = Phase::Idle;
    endPacket(sample);
}

void SwdDecoder::requestComplete(std::int64_t sample)
{
    (void)sample;
    if (!validRequest(m_bits)) {
        // Not a request after all: look again from the next high bit.
        const unsigned rest = m_bits >> 1;
        if (!rest) {
            m_phase = Phase::Idle;
            return;
        }
        const unsigned shift = static_cast<unsigned>(__builtin_ctz(rest)) + 1;
        m_bits >>= shift;
        m_count -= shift;
        for (unsigned i = 0; i < m_count; ++i)
            m_requestSamples[i] = m_requestSamples[i + shift];
        m_packet.first = m_requestSamples[0];
        return;
    }
    m_packet.ap = (m_bits >> 1) & 1;
    m_packet.read = (m_bits >> 2) & 1;
    m_packet.address = static_cast<int>((m_bits >> 3) & 0x3) << 2;
    m_phase = Phase::AckTurn;
}

void SwdDecoder::ackComplete(std::int64_t sample)
{
    m_packet.ackBits = m_bits;
    const bool targetSelect = !m_packet.ap && !m_packet.read && m_packet.address == 0xC;
    const bool waitOrFault = m_bits == kAckWait || m_bits == kAckFault;
    if (m_bits != kAckOk && !waitOrFault && !(m_bits == kAckNone && targetSelect)) {
        // No target answered, or the answer is no ACK: the framing is lost
        // until the next line reset.
        m_packet.last = sample;
        ++m_packets;
        m_listener->onSwdPacket(m_packet);
        if (m_bits != kAckNone)
            event(SwdEventKind::ProtocolError, m_packet.first, sample);
        m_phase = Phase::Lost;
        return;
    }
    m_dataPhase = m_bits == kAckOk || targetSelect || m_listener->overrunDetect();
    m_data = 0;
    m_count = 0;
    if (!m_packet.read)
        m_phase = Phase::WriteTurn;
    else
        m_phase = m_dataPhase ? Phase::Data : Phase::ReadTurn;
}

void SwdDecoder::endPacket(std::int64_t sample)
{
    m_packet.last = sample;
    ++m_packets;
    m_listener->onSwdPacket(m_packet);
    if (m_packet.hasData && !m_packet.parityOk)
        event(SwdEventKind::ParityError, m_packet.first, sample);
}

} // namespace kx::analyzer
