/*
 * Turns register addresses, selectors and bit positions of the ARM debug interface into names, and
 * decodes the ABORT and IDR values whose bits need interpreting. The functions keep no state and
 * depend on their arguments alone, so they can be called in any order. Names are string literals,
 * valid for the whole run, so a decoded access can hold the bare pointer. A lookup that finds no
 * name gives nullptr, which callers must expect.
 */
#include "adi_registers.h"

namespace kx::analyzer::adi {

const char *dpRegister(bool swd, bool read, int address, std::optional<int> bank)
{
    switch (address) {
    case 0x0:
        if (!read)
            return "ABORT";
        // Direction is settled first, since a write here is ABORT whatever the bank.
        if (!bank || *bank == 0)
            return "DPIDR";
        return *bank == 1 ? "DPIDR1" : *bank == 2 ? "BASEPTR0" : *bank == 3 ? "BASEPTR1" : nullptr;
    case 0x4: {
        if (!bank)
            return nullptr;
        static const char *const kBanked[] = {"CTRL/STAT", "DLCR", "TARGETID", "DLPIDR", "EVENTSTAT", "SELECT1"};
        // dpBank yields 0 to 15, and banks 6 and up have no name.
        return *bank < 6 ? kBanked[*bank] : nullptr;
    }
    case 0x8:
        // Only an SWD read is RESEND; over JTAG both directions name SELECT.
        return swd && read ? "RESEND" : "SELECT";
    default:
        if (read)
            return "RDBUFF";
        return swd ? "TARGETSEL" : nullptr;
    }
}

const char *apRegister(int address)
{
    switch (address) {
    case 0x00: return "CSW";
    case 0x04: return "TAR";
    case 0x08: return "TAR_HI";
    case 0x0C: return "DRW";
    case 0x10: return "BD0";
    case 0x14: return "BD1";
    case 0x18: return "BD2";
    case 0x1C: return "BD3";
    case 0xF0: return "BASE_HI";
    case 0xF4: return "CFG";
    case 0xF8: return "BASE";
    case 0xFC: return "IDR";
    default: return nullptr;
    }
}

const char *apRegisterV6(int offset)
{
    if (offset >= 0xD00 && offset < 0xE00) {
        switch (offset) {
        case 0xD00: return "CSW";
        case 0xD04: return "TAR";
        case 0xD08: return "TAR_MSW";
        case 0xD0C: return "DRW";
        case 0xD10: return "BD0";
        case 0xD14: return "BD1";
        case 0xD18: return "BD2";
        case 0xD1C: return "BD3";
        case 0xD20: return "MBT";
        case 0xD24: return "TRR";
        case 0xD28: return "T0TR";
        case 0xDE0: return "CFG1";
        case 0xDF0: return "BASE_MSW";
        case 0xDF4: return "CFG";
        case 0xDF8: return "BASE";
        case 0xDFC: return "IDR";
        default: return nullptr;
        }
    }
    // In address order, where PIDR4 to PIDR7 come before PIDR0: offset 0xFE0 gives index 0x10 / 4
    // = 4, PIDR0.
    static const char *const kIdentification[] = {"PIDR4", "PIDR5", "PIDR6", "PIDR7", "PIDR0", "PIDR1",
                                                  "PIDR2", "PIDR3", "CIDR0", "CIDR1", "CIDR2", "CIDR3"};
    if (offset >= 0xFD0 && offset <= 0xFFC)
        return kIdentification[(offset - 0xFD0) / 4];
    switch (offset) {
    case 0xF00: return "ITCTRL";
    case 0xFA0: return "CLAIMSET";
    case 0xFA4: return "CLAIMCLR";
    case 0xFA8: return "DEVAFF0";
    case 0xFAC: return "DEVAFF1";
    case 0xFB0: return "LAR";
    case 0xFB4: return "LSR";
    case 0xFB8: return "AUTHSTATUS";
    case 0xFBC: return "DEVARCH";
    case 0xFC0: return "DEVID2";
    case 0xFC4: return "DEVID1";
    case 0xFC8: return "DEVID";
    case 0xFCC: return "DEVTYPE";
    default: return nullptr;
    }
}

MemApRole memApRole(int address, bool adiV6)
{
    // ADIv6 moved the MEM-AP's registers up by 0xD00 and kept their order.
    const int offset = adiV6 ? address - 0xD00 : address;
    // On ADIv6 an offset below 0xD00 turns negative, and the identification registers land above
    // the range: 0xFFC becomes 0x2FC. Neither may pass for a MEM-AP register.
    if (offset < 0 || offset > 0xFC)
        return MemApRole::Other;
    switch (offset) {
    case 0x00: return MemApRole::Csw;
    case 0x04: return MemApRole::Tar;
    case 0x08: return MemApRole::TarHigh;
    case 0x0C: return MemApRole::Drw;
    case 0x10:
    case 0x14:
    case 0x18:
    case 0x1C: return MemApRole::Banked;
    case 0xFC: return MemApRole::Idr;
    default: return MemApRole::Other;
    }
}

// The clear bits do not sit in the order of the flags they clear, so each is mapped by itself. An
// ABORT of 0x1E clears all four and gives 0xB2, the same as kStickyBits; bit 0 clears no flag and
// is ignored.
std::uint32_t stickyFromAbort(std::uint32_t abortValue)
{
    std::uint32_t clears = 0;
    if (abortValue & (1u << 1))
        clears |= 1u << 4; // STKCMPCLR
    if (abortValue & (1u << 2))
        clears |= 1u << 5; // STKERRCLR
    if (abortValue & (1u << 3))
        clears |= 1u << 7; // WDERRCLR
    if (abortValue & (1u << 4))
        clears |= 1u << 1; // ORUNERRCLR
    return clears;
}

// Takes a bit position, not a mask; the four named are those set in kStickyBits.
const char *stickyName(int bit)
{
    switch (bit) {
    case 1: return "STICKYORUN";
    case 4: return "STICKYCMP";
    case 5: return "STICKYERR";
    case 7: return "WDATAERR";
    default: return nullptr;
    }
}

// The revision (bits 31:28) and variant (bits 7:4) are left out of the match, so it holds across
// them. An IDR of 0x24770011 gives designer 0x23B, class 8 and type 1, and matches.
bool isCortexMAhbAp(std::uint32_t idr)
{
    const std::uint32_t designer = (idr >> 17) & 0x7FF;
    const std::uint32_t apClass = (idr >> 13) & 0xF;
    const std::uint32_t type = idr & 0xF;
    // Bank 4 goes above the seven code bits: 4 << 7 | 0x3B = 0x23B.
    constexpr std::uint32_t kArm = 0x23B; // JEP106 bank 4, code 0x3B
    constexpr std::uint32_t kMemAp = 0x8;
    return designer == kArm && apClass == kMemAp && (type == 0x1 || type == 0x5);
}

const char *coreRegister(int selector)
{
    static const char *const kLow[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8",
                                       "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xPSR",
                                       "MSP", "PSP"};
    static const char *const kSingles[] = {
        "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10",
        "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18", "s19", "s20", "s21",
        "s22", "s23", "s24", "s25", "s26", "s27", "s28", "s29", "s30", "s31"};
    if (selector >= 0 && selector <= 18)
        return kLow[selector];
    // One selector transfers four registers packed in a word, named from the top byte down.
    if (selector == 20)
        return "CONTROL/FAULTMASK/BASEPRI/PRIMASK";
    if (selector == 33)
        return "FPSCR";
    // Selector 69 gives s5.
    if (selector >= 64 && selector < 96)
        return kSingles[selector - 64];
    return nullptr;
}

} // namespace kx::analyzer::adi
