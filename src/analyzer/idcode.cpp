/*
 * Splits a 32-bit IDCODE into its fields and finds the maker's name for its bank and identity.
 * decodeIdcode fills the fields even for an invalid value, but asks jep106Manufacturer for a name
 * only when the value is valid. The names live in constant tables, so the returned views stay good
 * for the whole run.
 */
#include "idcode.h"

#include <algorithm>
#include <array>

namespace kx::analyzer {

namespace {

struct Jep106Row {
    unsigned continuation;
    unsigned id;
    const char *name;
};

constexpr Jep106Row kJep106[] = {
#include "jep106.inc"
};

constexpr unsigned kInvalidIdentityLow = 0x00;
constexpr unsigned kInvalidIdentityHigh = 0x7F;

bool rowBefore(const Jep106Row &row, unsigned continuation, unsigned id)
{
    return row.continuation != continuation ? row.continuation < continuation : row.id < id;
}

constexpr bool tableIsSorted()
{
    for (std::size_t i = 1; i < std::size(kJep106); ++i) {
        const Jep106Row &a = kJep106[i - 1];
        const Jep106Row &b = kJep106[i];
        // Equal identities within a bank fail too, so a duplicate row stops the build.
        if (a.continuation > b.continuation || (a.continuation == b.continuation && a.id >= b.id))
            return false;
    }
    return true;
}
// The look-up below is a binary search.
static_assert(tableIsSorted(), "jep106.inc must stay in bank and identity order");

// Codes whose holder JEDEC's list now names after a company that took over
// only part of the business: the parts in the field still carry the code,
// and most are the first holder's.
struct RenamedHolder {
    unsigned continuation;
    unsigned id;
    const char *name;
};
constexpr RenamedHolder kRenamed[] = {
    {0, 0x18, "Toshiba (the code Kioxia Corporation holds now)"},
};

} // namespace

std::string_view jep106Manufacturer(unsigned bank, unsigned id)
{
    // Bank 0 must go first: bank - 1 would wrap round to the largest unsigned.
    if (bank == 0 || id == kInvalidIdentityLow || id >= kInvalidIdentityHigh)
        return {};
    // Searched before the main table, so an entry here overrides the row there.
    for (const RenamedHolder &renamed : kRenamed)
        if (renamed.continuation == bank - 1 && renamed.id == id)
            return renamed.name;
    const unsigned continuation = bank - 1;
    const auto *end = std::end(kJep106);
    // The 0 is a placeholder; the key reaches the comparison through the captures.
    const auto *row = std::lower_bound(std::begin(kJep106), end, 0,
                                       [&](const Jep106Row &r, int) { return rowBefore(r, continuation, id); });
    // lower_bound stops at the first row not before the key, which may be another maker's.
    if (row == end || row->continuation != continuation || row->id != id)
        return {};
    return row->name;
}

IdcodeInfo decodeIdcode(std::uint32_t value)
{
    IdcodeInfo info;
    info.value = value;
    info.version = value >> 28;
    // For 0x4BA00477: version 4, part 0xBA00, bank 4 + 1 = 5, identity 0x3B, and bit 0 set.
    info.part = (value >> 12) & 0xFFFF;
    info.bank = ((value >> 8) & 0x0F) + 1;
    info.id = (value >> 1) & 0x7F;
    info.valid = (value & 1) != 0 && info.id != kInvalidIdentityLow && info.id != kInvalidIdentityHigh;
    if (info.valid)
        info.manufacturer = jep106Manufacturer(info.bank, info.id);
    return info;
}

} // namespace kx::analyzer
