#pragma once

#include <cstdint>
#include <optional>

// Names and bit fields of the ARM debug registers the ADI layer reads.
namespace kx::analyzer::adi {

// SELECT's fields.
constexpr int apSelect(std::uint32_t select) { return static_cast<int>(select >> 24); }
constexpr int apBank(std::uint32_t select) { return static_cast<int>((select >> 4) & 0xF); }
constexpr int dpBank(std::uint32_t select) { return static_cast<int>(select & 0xF); }

// ADIv6's SELECT: the AP's base address (with SELECT1's upper word) and
// the register's offset in its 4 KB.
constexpr std::uint64_t apBaseV6(std::uint32_t select, std::uint32_t select1)
{
    return std::uint64_t{select1} << 32 | (select & 0xFFFFF000u);
}
constexpr int apOffsetV6(std::uint32_t select) { return static_cast<int>(select & 0xFF0u); }
// DPIDR's VERSION: 1 and 2 are ADIv5's DPv1 and DPv2, 3 is ADIv6's DPv3.
constexpr int dpVersion(std::uint32_t dpidr) { return static_cast<int>((dpidr >> 12) & 0xF); }
constexpr int kDpVersionAdiV6 = 3;

// A DP register by its address, direction and DPBANKSEL (only 0x4 and, on
// ADIv6, 0x0 are banked; an unknown bank names 0x0 as ADIv5's DPIDR).
const char *dpRegister(bool swd, bool read, int address, std::optional<int> bank);
// A MEM-AP register by APBANKSEL << 4 | A[3:2] << 2, or nullptr.
const char *apRegister(int address);
// An ADIv6 AP register by its offset (MEM-AP at 0xD00.., CoreSight
// management at 0xF00..), or nullptr.
const char *apRegisterV6(int offset);

// What a MEM-AP register does for the memory decode.
enum class MemApRole { Other, Csw, Tar, TarHigh, Drw, Banked, Idr };
MemApRole memApRole(int address, bool adiV6);

// CTRL/STAT.
constexpr std::uint32_t kOverrunDetect = 1u << 0;
constexpr std::uint32_t kStickyBits = (1u << 1) | (1u << 4) | (1u << 5) | (1u << 7);
// The CTRL/STAT sticky bits an ABORT value clears (STKCMPCLR, STKERRCLR,
// WDERRCLR, ORUNERRCLR), and a sticky bit's name.
std::uint32_t stickyFromAbort(std::uint32_t abortValue);
const char *stickyName(int bit);

// CSW.
constexpr int cswSizeBits(std::uint32_t csw) { return 8 << (csw & 0x7); }
enum class AddressIncrement { Off, Single, Packed, Reserved };
constexpr AddressIncrement cswIncrement(std::uint32_t csw)
{
    return static_cast<AddressIncrement>((csw >> 4) & 0x3);
}

// IDR: a Cortex-M's AHB-AP, whose TAR increments across 4 KB.
bool isCortexMAhbAp(std::uint32_t idr);

// Cortex-M debug registers in the System Control Space.
constexpr std::uint32_t kDhcsr = 0xE000EDF0;
constexpr std::uint32_t kDcrsr = 0xE000EDF4;
constexpr std::uint32_t kDcrdr = 0xE000EDF8;
constexpr std::uint32_t kAircr = 0xE000ED0C;
constexpr std::uint32_t kDebugKey = 0xA05F;
constexpr std::uint32_t kVectorKey = 0x05FA;
// DCRSR's REGSEL, or nullptr for a selector with no register.
const char *coreRegister(int selector);

} // namespace kx::analyzer::adi
