/*
 * Models the devices of a JTAG chain behind one shared TAP state machine and logs scans and
 * resets. risingEdge() first shifts if the current state is a Shift state, then moves on; entering
 * Capture joins the devices' bits into one register, entering Update cuts it up and hands each
 * device its part. m_open gathers a scan's bits from Capture to Update, and m_instructions tells
 * each device which data register is meant.
 */
#include "jtag_chain.h"

namespace kxtest::jtag {

TapState nextState(TapState state, bool tms)
{
    using S = TapState;
    // Five edges with TMS high reach TestLogicReset from any state: ShiftDR goes through Exit1DR,
    // UpdateDR, SelectDR and SelectIR.
    switch (state) {
    case S::TestLogicReset: return tms ? S::TestLogicReset : S::RunTestIdle;
    case S::RunTestIdle: return tms ? S::SelectDR : S::RunTestIdle;
    case S::SelectDR: return tms ? S::SelectIR : S::CaptureDR;
    case S::CaptureDR: return tms ? S::Exit1DR : S::ShiftDR;
    case S::ShiftDR: return tms ? S::Exit1DR : S::ShiftDR;
    case S::Exit1DR: return tms ? S::UpdateDR : S::PauseDR;
    case S::PauseDR: return tms ? S::Exit2DR : S::PauseDR;
    case S::Exit2DR: return tms ? S::UpdateDR : S::ShiftDR;
    case S::UpdateDR: return tms ? S::SelectDR : S::RunTestIdle;
    case S::SelectIR: return tms ? S::TestLogicReset : S::CaptureIR;
    case S::CaptureIR: return tms ? S::Exit1IR : S::ShiftIR;
    case S::ShiftIR: return tms ? S::Exit1IR : S::ShiftIR;
    case S::Exit1IR: return tms ? S::UpdateIR : S::PauseIR;
    case S::PauseIR: return tms ? S::Exit2IR : S::PauseIR;
    case S::Exit2IR: return tms ? S::UpdateIR : S::ShiftIR;
    case S::UpdateIR: return tms ? S::SelectDR : S::RunTestIdle;
    }
    return S::TestLogicReset;
}

JtagChain::JtagChain(std::vector<std::unique_ptr<TapModel>> devices) : m_devices(std::move(devices))
{
    // Reads the member, since the parameter has been moved from. The starting instructions are
    // those of a reset, but no reset is logged.
    for (const auto &device : m_devices)
        m_instructions.push_back(device->resetInstruction());
}

bool JtagChain::tdo() const
{
    const bool shifting = m_state == TapState::ShiftDR || m_state == TapState::ShiftIR;
    if (!shifting)
        return true;
    return m_register.empty() ? true : m_register.front() != 0;
}

void JtagChain::risingEdge(bool tms, bool tdi, std::int64_t sample)
{
    if (m_trst)
        return;
    const TapState before = m_state;
    // The state before the edge decides, so the edge that leaves Shift with TMS high still moves
    // the last bit, and the edge that enters Shift moves none.
    if (before == TapState::ShiftDR || before == TapState::ShiftIR) {
        m_open.tdi.push_back(tdi ? 1 : 0);
        // Taken before the register moves: with 1,0,1 and TDI 0, this logs 1 and the register
        // becomes 0,1,0.
        m_open.tdo.push_back(tdo() ? 1 : 0);
        if (!m_register.empty()) {
            m_register.erase(m_register.begin());
            m_register.push_back(tdi ? 1 : 0);
        }
    }
    m_state = nextState(before, tms);
    // Keeps TMS held high in TestLogicReset from logging a reset at every clock.
    if (m_state == before)
        return;
    if (m_state == TapState::CaptureDR || m_state == TapState::CaptureIR)
        capture(m_state == TapState::CaptureIR, sample);
    else if (m_state == TapState::UpdateDR || m_state == TapState::UpdateIR)
        update(sample);
    else if (m_state == TapState::TestLogicReset)
        enterReset(sample, false);
}

void JtagChain::setTrst(bool asserted, std::int64_t sample)
{
    // Only the change to asserted resets the devices and is logged; repeating it adds nothing.
    if (asserted && !m_trst)
        enterReset(sample, true);
    m_trst = asserted;
    // A scan cut off here never reaches Update, so it is not logged; the next capture replaces
    // m_open.
    if (asserted)
        m_state = TapState::TestLogicReset;
}

void JtagChain::enterReset(std::int64_t sample, bool byTrst)
{
    for (std::size_t d = 0; d < m_devices.size(); ++d) {
        m_devices[d]->reset();
        m_instructions[d] = m_devices[d]->resetInstruction();
    }
    m_resets.push_back({sample, byTrst});
}

void JtagChain::capture(bool ir, std::int64_t sample)
{
    m_open = ScanRecord{};
    m_open.ir = ir;
    m_open.captureSample = sample;
    m_register.clear();
    m_shiftLengths.clear();
    for (std::size_t d = 0; d < m_devices.size(); ++d) {
        TapModel &device = *m_devices[d];
        const Bits part = ir ? bitsOf(device.irCapture(), device.irLength()) : device.captureDr(m_instructions[d]);
        m_register.insert(m_register.end(), part.begin(), part.end());
        // Kept for update(), because a data register's length can depend on the instruction.
        m_shiftLengths.push_back(static_cast<int>(part.size()));
    }
}

void JtagChain::update(std::int64_t sample)
{
    std::size_t at = 0;
    for (std::size_t d = 0; d < m_devices.size(); ++d) {
        const auto length = static_cast<std::size_t>(m_shiftLengths[d]);
        // Each shift drops one bit and adds one, so the captured lengths still fit. In
        // threeDeviceChain() an IR scan has 4+5+5 = 14 bits, and device 1 gets bits 4 to 8. With
        // no shift between Capture and Update, devices get their captured bits back.
        const Bits part(m_register.begin() + static_cast<std::ptrdiff_t>(at),
                        m_register.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        if (m_open.ir) {
            m_instructions[d] = valueOf(part);
            m_devices[d]->updateIr(m_instructions[d]);
        } else {
            m_devices[d]->updateDr(m_instructions[d], part);
        }
    }
    // After the loop, so an IR scan records the new instructions and a DR scan those it ran under.
    m_open.instructions = m_instructions;
    m_open.updateSample = sample;
    m_scans.push_back(m_open);
    m_open = ScanRecord{};
}

JtagChain threeDeviceChain()
{
    std::vector<std::unique_ptr<TapModel>> devices;
    auto dp = std::make_unique<StandardTap>(4, kArmDp, 0xE);
    // Has to precede the move, which leaves dp null.
    dp->addRegister(0xA, 35);
    devices.push_back(std::move(dp));
    devices.push_back(std::make_unique<StandardTap>(5, std::nullopt));
    devices.push_back(std::make_unique<StandardTap>(5, kStm32Bscan, 0x1));
    return JtagChain(std::move(devices));
}

} // namespace kxtest::jtag
