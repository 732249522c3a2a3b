#pragma once

#include <cstdint>
#include <string_view>

// Parts known by their IDCODE (the version field masked off): the part's
// name, its IR length and its instructions. The facts come from the
// sources README.known_parts names. Plain C++.
namespace kx::analyzer {

struct KnownInstruction {
    std::uint32_t code;
    const char *name;
    int drBits; // the data register's length, 0 where it varies or is not known
    bool returnsIdcode = false;
};

struct KnownPart {
    std::uint32_t idcode;      // bits 27-0; bits 31-28 (the version) are zero
    const char *name;
    int irLength;
    // The maker field (bits 11-1) is a JEP106 code: false where the part
    // uses it otherwise (ARM's early cores), so the table of makers would
    // name someone else.
    bool jep106Maker;
    const KnownInstruction *instructions;
    int instructionCount;
};

constexpr std::uint32_t kIdcodeVersionMask = 0x0FFFFFFFu;

// The part whose IDCODE this is, whatever its version; nullptr when none.
const KnownPart *knownPart(std::uint32_t idcode);

// The instruction of a part by its code; nullptr when the part has no such one.
const KnownInstruction *knownInstruction(const KnownPart &part, std::uint32_t code);

} // namespace kx::analyzer
