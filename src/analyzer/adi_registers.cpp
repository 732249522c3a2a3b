#include "adi_registers.h"

namespace kx::analyzer::adi {

const char *dpRegister(bool swd, bool read, int address, std::optional<int> bank)
{
    switch (address) {
    case 0x0:
        if (!read)
            return "ABORT";
        if (!bank || *bank == 0)
            return "DPIDR";
        return *bank == 1 ? "DPIDR1" : *bank == 2 ? "BASEPTR0" : *bank == 3 ? "BASEPTR1" : nullptr;
    case 0x4: {
        if (!bank)
            return nullptr;
        static const char *const kBanked[] = {"CTRL/STAT", "DLCR", "TARGETID", "DLPIDR", "EVENTSTAT", "SELECT1"};
        return *bank < 6 ? kBanked[*bank] : nullptr;
    }
    case 0x8:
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

bool isCortexMAhbAp(std::uint32_t idr)
{
    const std::uint32_t designer = (idr >> 17) & 0x7FF;
    const std::uint32_t apClass = (idr >> 13) & 0xF;
    const std::uint32_t type = idr & 0xF;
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
    if (selector == 20)
        return "CONTROL/FAULTMASK/BASEPRI/PRIMASK";
    if (selector == 33)
        return "FPSCR";
    if (selector >= 64 && selector < 96)
        return kSingles[selector - 64];
    return nullptr;
}

} // namespace kx::analyzer::adi
