/*
 * Finds a part by binary search in the table from known_parts.inc, whose order is checked at
 * compile time, and an instruction by walking the list of the part found.
 */
#include "known_parts.h"

#include <algorithm>
#include <iterator>

namespace kx::analyzer {

namespace {
#include "known_parts.inc"

constexpr bool partsAreSorted()
{
    // Equal neighbours fail too, so an IDCODE can stand in the table only once.
    for (std::size_t i = 1; i < std::size(kKnownParts); ++i)
        if (kKnownParts[i - 1].idcode >= kKnownParts[i].idcode)
            return false;
    return true;
}
// The look-up below is a binary search.
static_assert(partsAreSorted(), "known_parts.inc's parts must stay in IDCODE order");
} // namespace

const KnownPart *knownPart(std::uint32_t idcode)
{
    // 0x4BA00477 and 0x3BA00477 both give the key 0x0BA00477.
    const std::uint32_t key = idcode & kIdcodeVersionMask;
    const auto *end = std::end(kKnownParts);
    const auto *row = std::lower_bound(std::begin(kKnownParts), end, key,
                                       [](const KnownPart &part, std::uint32_t k) { return part.idcode < k; });
    return row != end && row->idcode == key ? row : nullptr;
}

const KnownInstruction *knownInstruction(const KnownPart &part, std::uint32_t code)
{
    for (int i = 0; i < part.instructionCount; ++i)
        if (part.instructions[i].code == code)
            return &part.instructions[i];
    return nullptr;
}

} // namespace kx::analyzer
