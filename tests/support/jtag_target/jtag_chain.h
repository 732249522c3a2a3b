#pragma once

#include "tap_model.h"

#include <cstdint>
#include <memory>
#include <vector>

// A JTAG chain of TapModel devices behind one TAP controller walk (they
// share TCK, TMS and TRST), device 0 nearest TDO: TDI enters the last
// device. It keeps its own record of what the host did, to check a
// decode against: every scan with the bits in and out, every reset.
namespace kxtest::jtag {

enum class TapState {
    TestLogicReset, RunTestIdle,
    SelectDR, CaptureDR, ShiftDR, Exit1DR, PauseDR, Exit2DR, UpdateDR,
    SelectIR, CaptureIR, ShiftIR, Exit1IR, PauseIR, Exit2IR, UpdateIR,
};

TapState nextState(TapState state, bool tms);

struct ScanRecord {
    bool ir = false;
    Bits tdi, tdo;                          // first shifted first
    std::vector<std::uint64_t> instructions; // each device's, after an IR scan's update
    std::int64_t captureSample = 0;         // the samples of the Capture and Update edges
    std::int64_t updateSample = 0;
};

struct ResetRecord {
    std::int64_t sample = 0;
    bool byTrst = false;
};

class JtagChain {
public:
    explicit JtagChain(std::vector<std::unique_ptr<TapModel>> devices);

    // What TDO shows now: the chain's first bit in a Shift state, else 1
    // (the pull-up of a line nobody drives).
    bool tdo() const;
    // A rising edge of TCK at capture sample `sample` (numbered from 1).
    void risingEdge(bool tms, bool tdi, std::int64_t sample);
    // TRST asserted (true) or released; asserted, it holds Test-Logic-Reset.
    void setTrst(bool asserted, std::int64_t sample);

    TapState state() const { return m_state; }
    std::size_t deviceCount() const { return m_devices.size(); }
    TapModel &device(std::size_t index) { return *m_devices[index]; }
    std::uint64_t instruction(std::size_t device) const { return m_instructions[device]; }
    const std::vector<ScanRecord> &scans() const { return m_scans; }
    const std::vector<ResetRecord> &resets() const { return m_resets; }

private:
    void enterReset(std::int64_t sample, bool byTrst);
    void capture(bool ir, std::int64_t sample);
    void update(std::int64_t sample);

    std::vector<std::unique_ptr<TapModel>> m_devices;
    std::vector<std::uint64_t> m_instructions;
    TapState m_state = TapState::TestLogicReset;
    bool m_trst = false;
    Bits m_register; // the chain's shift register, device 0's bits first
    std::vector<int> m_shiftLengths; // each device's part of m_register
    ScanRecord m_open;
    std::vector<ScanRecord> m_scans;
    std::vector<ResetRecord> m_resets;
};

constexpr std::uint32_t kArmDp = 0x4BA00477;     // ARM JTAG-DP
constexpr std::uint32_t kStm32Bscan = 0x06414041; // an STM32F1's boundary-scan TAP

// Three devices, device 0 nearest TDO: a 4-bit debug port with a 35-bit
// register under 0xA, a 5-bit device with BYPASS only, and a 5-bit
// boundary-scan TAP whose IDCODE instruction is 0x1. The decoder's and the
// window's OpenOCD tests both drive it, so they compare the same chain.
JtagChain threeDeviceChain();

} // namespace kxtest::jtag
