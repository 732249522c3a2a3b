#include "swd_decoder.h"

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

constexpr unsigned kAckOk = 0b001, kAckWait = 0b010, kAckFault = 0b100, kAckNone = 0b111;
constexpr int kRequestBits = 8;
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
    case SwdEventKind::ProtocolError: break;
    }
    return "protocol_error";
}

SwdDecoder::SwdDecoder(SwdListener &listener, bool gapBit) : m_listener(listener), m_gapBit(gapBit) {}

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
    if (__builtin_expect(m_alertHigh == kAlertHigh, 0) && m_alertLow == kAlertLow) {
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

} // namespace

void SwdDecoder::feed(const std::uint8_t *data, std::size_t count)
{
    constexpr std::uint8_t kClock = 0x08, kSwdio = 0x01, kGap = 0x10;
    constexpr std::uint64_t kGaps = 0x1010101010101010ull;
    std::size_t i = 0;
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
    if (kind == SwdEventKind::LineReset)
        ++m_lineResets;
    m_listener.onSwdEvent(SwdEvent{kind, first, last});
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
        if (++m_afterAlert == kActivationBits) {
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
        m_listener.onSwdPacket(m_packet);
        if (m_bits != kAckNone)
            event(SwdEventKind::ProtocolError, m_packet.first, sample);
        m_phase = Phase::Lost;
        return;
    }
    m_dataPhase = m_bits == kAckOk || targetSelect || m_listener.overrunDetect();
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
    m_listener.onSwdPacket(m_packet);
    if (m_packet.hasData && !m_packet.parityOk)
        event(SwdEventKind::ParityError, m_packet.first, sample);
}

} // namespace kx::analyzer
