#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The devices of a modelled JTAG chain, as OpenOCD reaches them through the
// remote_bitbang server (bitbang_server.h).
//
// To plug a device of your own into the chain, derive from TapModel:
//   - irLength() and resetInstruction() (what Test-Logic-Reset loads: the
//     IDCODE instruction where the device has one, else BYPASS);
//   - captureDr(instruction): the data register that instruction selects,
//     as loaded at Capture-DR, bit 0 shifted out first; its length is the
//     register's (1 for BYPASS);
//   - updateDr(instruction, shiftedIn): what Update-DR does with the bits
//     shifted in (same length as the capture);
//   - optionally irCapture(), updateIr() and reset() (Test-Logic-Reset,
//     by TMS or TRST).
// Then hand it to JtagChain (jtag_chain.h), device 0 nearest TDO. A
// JTAG-DP, for example, is a TapModel whose DPACC/APACC registers are 35
// bits and whose updateDr() performs the access.
namespace kxtest::jtag {

// Bits as shifted, first shifted first: one 0 or 1 a byte.
using Bits = std::vector<std::uint8_t>;

Bits bitsOf(std::uint64_t value, int length);
std::uint64_t valueOf(const Bits &bits); // the first 64 bits
// Upper-case hex of as many digits as the bits need (at least one), the
// last bit shifted leftmost: the way the analyzer writes scan values.
std::string hexOf(const Bits &bits);

class TapModel {
public:
    virtual ~TapModel() = default;
    virtual int irLength() const = 0;
    virtual std::uint64_t resetInstruction() const = 0;
    // What Capture-IR loads: IEEE 1149.1 asks for ...01 in the two lowest bits.
    virtual std::uint64_t irCapture() const { return 0x1; }
    virtual void updateIr(std::uint64_t instruction) { (void)instruction; }
    virtual Bits captureDr(std::uint64_t instruction) = 0;
    virtual void updateDr(std::uint64_t instruction, const Bits &shiftedIn)
    {
        (void)instruction, (void)shiftedIn;
    }
    virtual void reset() {}
};

// An IEEE 1149.1 device: BYPASS (all ones, and any instruction it does not
// know), IDCODE where it has one, and scratch registers that give back at
// Capture-DR what the last Update-DR left in them.
class StandardTap : public TapModel {
public:
    StandardTap(int irLength, std::optional<std::uint32_t> idcode, std::uint64_t idcodeInstruction = 0);
    // A register of `length` bits under `instruction`, starting as `initial`.
    StandardTap &addRegister(std::uint64_t instruction, int length, std::uint64_t initial = 0);

    int irLength() const override { return m_irLength; }
    std::uint64_t resetInstruction() const override;
    Bits captureDr(std::uint64_t instruction) override;
    void updateDr(std::uint64_t instruction, const Bits &shiftedIn) override;

private:
    int m_irLength;
    std::optional<std::uint32_t> m_idcode;
    std::uint64_t m_idcodeInstruction;
    std::map<std::uint64_t, Bits> m_registers;
};

} // namespace kxtest::jtag
