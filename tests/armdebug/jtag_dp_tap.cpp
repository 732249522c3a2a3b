/*
 * Turns data-register scans into accesses on the target model. updateDr() carries out the access a
 * scan asked for and keeps what it read in m_result; captureDr() hands that out at the next DPACC
 * or APACC scan, so a read's value arrives one scan late.
 */
#include "jtag_dp_tap.h"

namespace kx::armdebug {

namespace {

constexpr std::uint64_t kAbort = 0x8, kDpacc = 0xA, kApacc = 0xB, kIdcodeInstruction = 0xE;
constexpr std::uint64_t kAckOkFault = 0b010;

} // namespace

kxtest::jtag::Bits JtagDpTap::captureDr(std::uint64_t instruction)
{
    using kxtest::jtag::bitsOf;
    switch (instruction) {
    case kIdcodeInstruction: return bitsOf(kIdcode, 32);
    case kDpacc:
    case kApacc: return bitsOf(kAckOkFault | std::uint64_t(m_result) << 3, 35);
    case kAbort: return bitsOf(0, 35);
    default: return bitsOf(0, 1); // BYPASS
    }
}

void JtagDpTap::updateDr(std::uint64_t instruction, const kxtest::jtag::Bits &shiftedIn)
{
    if (instruction != kAbort && instruction != kDpacc && instruction != kApacc)
        return;
    const std::uint64_t bits = kxtest::jtag::valueOf(shiftedIn);
    const bool read = bits & 1;
    // The two address bits become a byte offset: 0b101 shifted in is a read with A[3:2] = 2, so a
    // is 8.
    const int a = static_cast<int>((bits >> 1) & 3) << 2;
    const auto data = static_cast<std::uint32_t>(bits >> 3);
    if (instruction == kAbort) {
        m_target.dpWrite(0x0, data);
        return;
    }
    std::uint32_t value = 0;
    TargetAck ack;
    if (instruction == kApacc)
        ack = read ? m_target.apRead(a, value) : m_target.apWrite(a, data);
    else
        ack = read ? m_target.dpRead(a, value) : m_target.dpWrite(a, data);
    // A write leaves 0 here too, as value was never filled.
    m_result = ack == TargetAck::Ok ? value : 0;
}

} // namespace kx::armdebug
