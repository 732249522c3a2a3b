/*
 * Plays the target's end of SWD one clock edge at a time. edge() feeds the line level into a state
 * machine that gathers eight request bits, hands them to answer(), and then plays back the queue
 * of levels answer() prepared, one entry per edge. A write goes on to collect 33 data bits before
 * the model is told, while a read asks the model for its value before the first ACK bit goes out.
 * Fifty highs in a row bring any phase back to idle.
 */
#include "swd_target.h"

namespace kx::armdebug {

namespace {

constexpr int kReleased = -1;

unsigned ackBits(TargetAck ack)
{
    return ack == TargetAck::Ok ? 0b001 : ack == TargetAck::Wait ? 0b010 : 0b100;
}

} // namespace

std::optional<bool> SwdTarget::edge(bool line)
{
    // Counted in every phase, as a line reset is the only way out of Lockout.
    m_ones = line ? m_ones + 1 : 0;
    if (m_ones >= 50) {
        m_phase = Phase::Idle; // line reset
        m_afterReset = true;
        m_target.lineReset();
        return std::nullopt;
    }
    switch (m_phase) {
    case Phase::Idle:
        if (line) {
            m_phase = Phase::Request;
            // This high is the start bit, already bit 0 of the request, so the count begins at 1;
            // lows here are idle cycles.
            m_request = 1;
            m_count = 1;
        }
        return std::nullopt;
    case Phase::Request:
        m_request |= static_cast<unsigned>(line) << m_count;
        if (++m_count == 8)
            answer();
        return std::nullopt;
    case Phase::Answer: {
        const int out = m_out[m_outAt++];
        if (m_outAt == m_out.size()) {
            // One turnaround cycle follows the answer, before the write's
            // data or the host's next request.
            m_phase = m_takeWrite ? Phase::WriteData : Phase::Turn;
            m_turn = 1;
            m_count = 0;
            m_data = 0;
        }
        if (out == kReleased)
            return std::nullopt;
        return out == 1;
    }
    case Phase::WriteData:
        if (m_turn > 0) {
            --m_turn;
            return std::nullopt;
        }
        m_data |= static_cast<std::uint64_t>(line) << m_count;
        if (++m_count == 33) {
            m_phase = Phase::Idle;
            const auto value = static_cast<std::uint32_t>(m_data);
            // Bits 0 to 31 are the value and bit 32 its even parity: 0x7 has three ones and needs
            // a 1.
            const bool parityOk = (__builtin_popcount(value) & 1) == static_cast<int>(m_data >> 32);
            const bool ap = (m_request >> 1) & 1;
            const int a = static_cast<int>((m_request >> 3) & 3) << 2;
            const bool targetSelect = !ap && a == 0xC;
            if (targetSelect && m_targetId && m_afterReset)
                m_phase = parityOk && value == *m_targetId ? Phase::Idle : Phase::Lockout;
            else if (m_writeData && parityOk)
                ap ? m_target.apWrite(a, value) : m_target.dpWrite(a, value);
            m_afterReset = false;
        }
        return std::nullopt;
    case Phase::Turn:
        m_phase = Phase::Idle;
        return std::nullopt;
    case Phase::Lockout:
        return std::nullopt;
    }
    return std::nullopt;
}

void SwdTarget::answer()
{
    const unsigned r = m_request;
    // Bit 0 is the start, 1 AP, 2 read, 3 and 4 the address, 5 parity, 6 stop (low) and 7 park
    // (high); a DP read of address 0 arrives as 0xA5.
    const unsigned parity = ((r >> 1) ^ (r >> 2) ^ (r >> 3) ^ (r >> 4)) & 1;
    if (!(r & 1) || parity != ((r >> 5) & 1) || ((r >> 6) & 1) || !((r >> 7) & 1)) {
        m_phase = Phase::Lockout; // a protocol error: silent until a line reset
        return;
    }
    const bool ap = (r >> 1) & 1;
    const bool read = (r >> 2) & 1;
    const int a = static_cast<int>((r >> 3) & 3) << 2;
    if (m_targetId && m_afterReset && (ap || read || a != 0xC)) {
        m_phase = Phase::Lockout; // not selected: another target's packets
        return;
    }
    // A TARGETSEL keeps the flag until its data is in, because edge() decides the selection by it.
    if (read || ap || a != 0xC)
        m_afterReset = false;
    m_out.clear();
    m_outAt = 0;
    m_phase = Phase::Answer;
    if (!ap && !read && a == 0xC) {
        // TARGETSEL: nobody answers; the data phase follows all the same.
        m_out.assign(4, kReleased);
        m_takeWrite = true;
        m_writeData = true;
        return;
    }
    TargetAck ack = TargetAck::Ok;
    std::uint32_t value = 0;
    if (read) {
        // Taken before apRead, so that the host gets the result of the AP read before this one.
        const std::uint32_t posted = m_target.readBuffer();
        ack = ap ? m_target.apRead(a, value) : m_target.dpRead(a, value);
        if (ap)
            value = posted;
    } else {
        ack = m_target.writeAck(ap, a);
    }
    const unsigned bits = ackBits(ack);
    for (int i = 0; i < 3; ++i)
        m_out.push_back(static_cast<int>((bits >> i) & 1));
    const bool dataPhase = ack == TargetAck::Ok || m_target.overrunDetect();
    m_takeWrite = !read && dataPhase;
    m_writeData = ack == TargetAck::Ok;
    if (read) {
        if (dataPhase) {
            const bool drive = ack == TargetAck::Ok;
            for (int i = 0; i < 32; ++i)
                m_out.push_back(drive ? static_cast<int>((value >> i) & 1) : kReleased);
            m_out.push_back(drive ? __builtin_popcount(value) & 1 : kReleased);
        }
    }
    m_out.push_back(kReleased);
}

} // namespace kx::armdebug
