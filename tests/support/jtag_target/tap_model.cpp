/*
 * Converts between integers, bit vectors in shift order and hex text, and keeps a device's data
 * registers as such vectors in a map keyed by instruction. A capture hands out a copy of the
 * stored bits and an update overwrites them, so what one scan leaves behind is what the next
 * capture under that instruction returns. Instructions outside the map give the device ID or a
 * single 0 bit.
 */
#include "tap_model.h"

namespace kxtest::jtag {

Bits bitsOf(std::uint64_t value, int length)
{
    Bits bits(static_cast<std::size_t>(length));
    // Bits past 63 are filled with 0, since shifting a 64-bit value by 64 or more is undefined.
    for (int i = 0; i < length; ++i)
        bits[static_cast<std::size_t>(i)] = i < 64 ? (value >> i) & 1 : 0;
    return bits;
}

std::uint64_t valueOf(const Bits &bits)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bits.size() && i < 64; ++i)
        value |= static_cast<std::uint64_t>(bits[i]) << i;
    return value;
}

std::string hexOf(const Bits &bits)
{
    static const char kDigits[] = "0123456789ABCDEF";
    // Rounds up to whole digits: 5 bits give (5 + 3) / 4 = 2, and no bits still give "0".
    const std::size_t digits = bits.empty() ? 1 : (bits.size() + 3) / 4;
    std::string out;
    for (std::size_t d = digits; d-- > 0;) {
        unsigned nibble = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            const std::size_t i = d * 4 + b;
            if (i < bits.size())
                nibble |= static_cast<unsigned>(bits[i]) << b;
        }
        out += kDigits[nibble];
    }
    return out;
}

StandardTap::StandardTap(int irLength, std::optional<std::uint32_t> idcode, std::uint64_t idcodeInstruction)
    : m_irLength(irLength), m_idcode(idcode), m_idcodeInstruction(idcodeInstruction)
{
}

StandardTap &StandardTap::addRegister(std::uint64_t instruction, int length, std::uint64_t initial)
{
    m_registers[instruction] = bitsOf(initial, length);
    return *this;
}

std::uint64_t StandardTap::resetInstruction() const
{
    // All ones in the instruction width, so 4 bits give 15; the shift needs a width below 64.
    const std::uint64_t bypass = (std::uint64_t{1} << m_irLength) - 1;
    return m_idcode ? m_idcodeInstruction : bypass;
}

Bits StandardTap::captureDr(std::uint64_t instruction)
{
    if (m_idcode && instruction == m_idcodeInstruction)
        return bitsOf(*m_idcode, 32);
    if (const auto found = m_registers.find(instruction); found != m_registers.end())
        return found->second;
    return Bits{0}; // BYPASS captures 0
}

void StandardTap::updateDr(std::uint64_t instruction, const Bits &shiftedIn)
{
    // The register takes over the length of the new bits; an instruction not in the map changes
    // nothing.
    if (const auto found = m_registers.find(instruction); found != m_registers.end())
        found->second = shiftedIn;
}

} // namespace kxtest::jtag
