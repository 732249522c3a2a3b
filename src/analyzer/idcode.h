#pragma once

#include <cstdint>
#include <string_view>

// IDCODE fields and JEP106 maker names. Plain C++, no Qt: the decoder, the
// writers and the analyzer window use it alike.
namespace kx::analyzer {

// One 32-bit IDCODE register value, taken apart as IEEE 1149.1 lays it out.
struct IdcodeInfo {
    std::uint32_t value = 0;
    unsigned version = 0;  // bits 31-28
    unsigned part = 0;     // bits 27-12
    unsigned bank = 0;     // JEP106 bank: bits 11-8 (continuation codes) plus 1
    unsigned id = 0;       // JEP106 identity: bits 7-1
    std::string_view manufacturer; // empty when the table has no such maker
    // Bit 0 set and an identity a maker can have (neither 0x00 nor 0x7F).
    bool valid = false;
};

IdcodeInfo decodeIdcode(std::uint32_t value);

// The maker's name for a bank (1 to 16) and identity (1 to 126), or empty.
std::string_view jep106Manufacturer(unsigned bank, unsigned id);

} // namespace kx::analyzer
