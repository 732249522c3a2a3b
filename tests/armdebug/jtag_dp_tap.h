#pragma once

#include "adi_target.h"
#include "tap_model.h"

// The JTAG-DP front end of the model, a device of the remote_bitbang chain:
// IR 4, IDCODE (0xE), ABORT (0x8), DPACC (0xA) and APACC (0xB), whose 35-bit
// registers take RnW, A[3:2] and the data at Update-DR and give at
// Capture-DR the ACK (OK/FAULT 0b010; the faults are CTRL/STAT's sticky
// bits) and the previous access's result.
namespace kx::armdebug {

class JtagDpTap : public kxtest::jtag::TapModel {
public:
    static constexpr std::uint32_t kIdcode = 0x4BA00477;

    explicit JtagDpTap(AdiTarget &target) : m_target(target) {}

    int irLength() const override { return 4; }
    std::uint64_t resetInstruction() const override { return 0xE; }
    kxtest::jtag::Bits captureDr(std::uint64_t instruction) override;
    void updateDr(std::uint64_t instruction, const kxtest::jtag::Bits &shiftedIn) override;

private:
    AdiTarget &m_target;
    std::uint32_t m_result = 0; // what the last access read
};

} // namespace kx::armdebug
