/*
 * Emulates a debug port and one MEM-AP in memory, turning register reads and writes into bus
 * transfers on a small RAM and a few core debug registers. SELECT (with SELECT1 on ADIv6) must be
 * written first, since it picks the bank and the AP that later accesses reach. A data access at
 * the AP goes from CSW and TAR through dataItems to busRead or busWrite, which work on whole words
 * and shift the byte lanes. A failed transfer raises the sticky error in CTRL/STAT; the AP then
 * answers FAULT until ABORT clears it. Accesses and successful bus transfers go to two separate
 * logs, in order.
 */
#include "adi_target.h"

namespace kx::armdebug {

namespace {

constexpr std::uint32_t kStickyErr = 1u << 5;
// Each request bit has its acknowledge bit one place higher, which is why dpRead shifts this mask
// left by one to build the answer.
constexpr std::uint32_t kPowerUpRequests = (1u << 28) | (1u << 30);
// Bit 5 is left out, so a CTRL/STAT write cannot clear the sticky error; that takes ABORT.
constexpr std::uint32_t kCtrlStatWritable = 0x54FFFF0Du;
constexpr std::uint32_t kCswWritable = 0xFF000037u;
constexpr std::uint32_t kCswDeviceEnabled = 1u << 6;
constexpr std::uint32_t kTarget = 0x01002927; // TARGETID: an ARM-designed part 0x1002
constexpr std::uint32_t kCpuid = 0x410FC241;  // Cortex-M4 r0p1
constexpr std::uint32_t kRomTable = 0xE00FF000;
constexpr std::uint32_t kScs = 0xE000E000;
constexpr std::uint32_t kDhcsr = 0xE000EDF0, kDcrsr = 0xE000EDF4, kDcrdr = 0xE000EDF8, kDemcr = 0xE000EDFC;
constexpr std::uint32_t kAircr = 0xE000ED0C, kDfsr = 0xE000ED30, kCpuidAddress = 0xE000ED00;
constexpr int kPc = 15;

// The identification words of a CoreSight component at `base`, 4 KB long.
std::optional<std::uint32_t> componentId(std::uint32_t address, std::uint32_t base, const std::uint32_t (&pidr)[5],
                                         std::uint32_t cidrClass)
{
    // An address outside the page, or at an offset without an identification word, gives nullopt
    // rather than zero. systemRead relies on this to go on to the ordinary registers that share
    // the page, such as DHCSR in the SCS.
    if ((address & ~0xFFFu) != base)
        return std::nullopt;
    switch (address & 0xFFF) {
    // PIDR4 sits below PIDR0 in the address map, so the array index does not follow the offset
    // order.
    case 0xFD0: return pidr[4];
    case 0xFE0: return pidr[0];
    case 0xFE4: return pidr[1];
    case 0xFE8: return pidr[2];
    case 0xFEC: return pidr[3];
    case 0xFF0: return 0x0D;
    case 0xFF4: return cidrClass;
    case 0xFF8: return 0x05;
    case 0xFFC: return 0xB1;
    default: return std::nullopt;
    }
}

} // namespace

AdiTarget::AdiTarget() : m_ram(kRamBytes)
{
    // Memory that reads the same every run, and registers worth reading.
    std::uint32_t seed = 0x02255100;
    // Taking bits 16 to 23 avoids the low bits of the generator, which repeat after a short
    // period.
    for (std::size_t i = 0; i < m_ram.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        m_ram[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    m_ram[0] = 0x00, m_ram[1] = 0x51, m_ram[2] = 0x25, m_ram[3] = 0x02; // 0x02255100 at the base
    // The value tells the register apart at a glance: selector 5 holds 0x55550005 and selector 17
    // holds 0x11110011. The lines below replace a few of them with plausible addresses and state.
    for (int r = 0; r < 128; ++r)
        m_registers[r] = 0x11110000u * static_cast<std::uint32_t>(r % 16) + static_cast<std::uint32_t>(r);
    m_registers[0] = 0x40011000;
    m_registers[13] = 0x20001000;
    m_registers[kPc] = 0x08000100;
    // Selector 16 is xPSR, here with just the Thumb bit set.
    m_registers[16] = 0x01000000;
}

// Assembles a little-endian word. There is no range check: the address must lie in RAM with three
// more bytes after it, which readWord and writeWord ensure by testing the range on an aligned
// address.
std::uint32_t AdiTarget::ramWord(std::uint32_t address) const
{
    const std::uint32_t at = address - kRamBase;
    return static_cast<std::uint32_t>(m_ram[at]) | static_cast<std::uint32_t>(m_ram[at + 1]) << 8 |
           static_cast<std::uint32_t>(m_ram[at + 2]) << 16 | static_cast<std::uint32_t>(m_ram[at + 3]) << 24;
}

// Hands the ack back so that callers can log and return in one expression. The AP index is taken
// from SELECT as it stands at the call.
TargetAck AdiTarget::record(bool ap, bool read, int address, std::uint32_t value, TargetAck ack, std::uint64_t apBase)
{
    m_accesses.push_back({ap, read, ap ? apSelect() : 0, address, apBase, value, ack});
    return ack;
}

TargetAck AdiTarget::dpRead(int address, std::uint32_t &value)
{
    const int bank = static_cast<int>(m_select & 0xF);
    // With a sticky error only DPIDR and CTRL/STAT may be read.
    if ((m_ctrlStat & kStickyErr) && address != 0x0 && !(address == 0x4 && bank == 0))
        return record(false, true, address, 0, TargetAck::Fault);
    switch (address) {
    case 0x0:
        // ADIv6 banks address 0: DPIDR1 (32-bit addresses), BASEPTR0 (the AP).
        value = !m_apBaseV6 || bank == 0 ? dpidr()
              : bank == 1                 ? (*m_apBaseV6 >> 32 ? 40u : 32u)
              : bank == 2                 ? static_cast<std::uint32_t>(*m_apBaseV6) | 1u
              : bank == 3                 ? static_cast<std::uint32_t>(*m_apBaseV6 >> 32)
                                          : 0;
        break;
    case 0x4:
        // Power-up is acknowledged at once: after 0x50000000 is written, bank 0 reads 0xF0000000.
        // Bits 29 and 31 are masked out first, so they depend on the requests alone.
        value = bank == 0 ? (m_ctrlStat & ~0xA0000000u) | (m_ctrlStat & kPowerUpRequests) << 1
              : bank == 2 ? kTarget
              : bank == 3 ? 0x00000001
                          : 0;
        break;
    case 0x8: value = m_jtagDp ? m_select : m_readBuffer; break; // SELECT on JTAG-DP, RESEND on SW-DP
    default: value = m_jtagDp ? 0 : m_readBuffer; break;
    }
    return record(false, true, address, value, TargetAck::Ok);
}

TargetAck AdiTarget::dpWrite(int address, std::uint32_t value)
{
    // ... and only ABORT written (TARGETSEL is never answered).
    if ((m_ctrlStat & kStickyErr) && address != 0x0 && address != 0xC)
        return record(false, false, address, value, TargetAck::Fault);
    switch (address) {
    case 0x0:
        // The clear bits of ABORT do not line up with the flags they clear: writing 0x4 clears bit
        // 5, and writing 0x10 clears bit 1.
        if (value & (1u << 1))
            m_ctrlStat &= ~(1u << 4);
        if (value & (1u << 2))
            m_ctrlStat &= ~kStickyErr;
        if (value & (1u << 3))
            m_ctrlStat &= ~(1u << 7);
        if (value & (1u << 4))
            m_ctrlStat &= ~(1u << 1);
        break;
    case 0x4:
        if ((m_select & 0xF) == 0)
            m_ctrlStat = (m_ctrlStat & ~kCtrlStatWritable) | (value & kCtrlStatWritable);
        else if ((m_select & 0xF) == 5 && m_apBaseV6)
            m_select1 = value;
        break;
    case 0x8: m_select = value; break;
    default: break; // TARGETSEL: one target, always selected
    }
    return record(false, false, address, value, TargetAck::Ok);
}

// ADIv5 joins the bank and A: SELECT 0x000000F0 with A 0xC gives 0xFC. ADIv6 forms a full address:
// for an AP at 0x80002000, SELECT 0x80002DF0 with A 0xC gives offset 0xDFC, which maps to the same
// MEM-AP register 0xFC. Both forms therefore share one switch in apRead and apWrite.
AdiTarget::ApRegister AdiTarget::apRegister(int a) const
{
    if (!m_apBaseV6) {
        const int address = apBank() << 4 | a;
        return {address, 0, apSelect() == 0 ? address : -1};
    }
    const std::uint64_t full = std::uint64_t{m_select1} << 32 | (m_select & ~0xFu) | static_cast<std::uint32_t>(a);
    const int offset = static_cast<int>(full & 0xFFF);
    const bool memAp = (full & ~std::uint64_t{0xFFF}) == *m_apBaseV6 && offset >= 0xD00 && offset < 0xE00;
    return {offset, full & ~std::uint64_t{0xFFF}, memAp ? offset - 0xD00 : -1};
}

TargetAck AdiTarget::apRead(int a, std::uint32_t &value)
{
    const ApRegister reg = apRegister(a);
    const int address = reg.address;
    // WAIT is tested before the sticky error and uses up one pending wait. Neither refusal touches
    // value or the read buffer.
    if (m_waits > 0)
        return --m_waits, record(true, true, address, 0, TargetAck::Wait, reg.base);
    if (m_ctrlStat & kStickyErr)
        return record(true, true, address, 0, TargetAck::Fault, reg.base);
    value = 0;
    if (reg.memAp >= 0) {
        switch (reg.memAp) {
        case 0x00: value = m_csw; break;
        case 0x04: value = m_tar; break;
        case 0x0C: case 0x10: case 0x14: case 0x18: case 0x1C: {
            const DataItems data = dataItems(reg.memAp);
            std::uint32_t at = data.first;
            // Each item stays in the lane of its own address: a byte read at 0x20000003 arrives in
            // bits 31:24. On a bus error the loop stops, yet this access still answers OK; the
            // sticky error makes the next AP access FAULT.
            for (std::uint32_t i = 0; i < data.count; ++i, at += data.bytes) {
                const std::optional<std::uint32_t> item = busRead(at, data.size);
                if (!item) {
                    m_ctrlStat |= kStickyErr;
                    break;
                }
                value |= *item << (8 * (at & 3));
            }
            if (data.increments)
                advanceTar(data.count * data.bytes);
            break;
        }
        case 0xF4: value = 0; break;          // CFG: 32-bit addresses, little-endian
        case 0xF8: value = kRomTable | 0x3; break; // BASE: a ROM table, ADIv5 format
        case 0xFC: value = kApIdr; break;
        default: break;
        }
    }
    // A register that nothing answers, or another AP, reads as zero with OK, and that zero
    // replaces the buffered value too.
    m_readBuffer = value;
    return record(true, true, address, value, TargetAck::Ok, reg.base);
}

// On OK nothing is recorded or changed, and the caller still has to make the write itself. The
// refusal tests must match those in apWrite and dpWrite: these calls pass a dummy zero, which
// would be stored if the write were accepted.
TargetAck AdiTarget::writeAck(bool ap, int a)
{
    const bool sticky = (m_ctrlStat & kStickyErr) != 0;
    if (ap && (m_waits > 0 || sticky))
        return apWrite(a, 0);
    if (!ap && sticky && a != 0x0 && a != 0xC)
        return dpWrite(a, 0);
    return TargetAck::Ok;
}

TargetAck AdiTarget::apWrite(int a, std::uint32_t value)
{
    const ApRegister reg = apRegister(a);
    const int address = reg.address;
    if (m_waits > 0)
        return --m_waits, record(true, false, address, value, TargetAck::Wait, reg.base);
    if (m_ctrlStat & kStickyErr)
        return record(true, false, address, value, TargetAck::Fault, reg.base);
    if (reg.memAp >= 0) {
        switch (reg.memAp) {
        case 0x00: {
            // The device-enabled bit reads as set whatever was written: 0x23000012 is stored as
            // 0x23000052.
            std::uint32_t csw = (value & kCswWritable) | kCswDeviceEnabled;
            // The cap also keeps dataItems at 32 bits or less, which the mask shifts and the
            // packed item count depend on.
            if ((csw & 7) > 2)
                csw = (csw & ~7u) | 2; // no 64-bit accesses
            m_csw = csw;
            break;
        }
        case 0x04: m_tar = value; break;
        case 0x0C: case 0x10: case 0x14: case 0x18: case 0x1C: {
            const DataItems data = dataItems(reg.memAp);
            // Shifting a 32-bit value by 32 is undefined, so the full word gets its own mask.
            const std::uint32_t mask = data.size == 32 ? 0xFFFFFFFFu : (1u << data.size) - 1;
            std::uint32_t at = data.first;
            for (std::uint32_t i = 0; i < data.count; ++i, at += data.bytes) {
                // With packed halfwords and TAR at 0x20000002, the upper half of value goes to
                // 0x20000002 first, then the lower half to 0x20000004.
                if (!busWrite(at, data.size, (value >> (8 * (at & 3))) & mask)) {
                    m_ctrlStat |= kStickyErr;
                    break;
                }
            }
            if (data.increments)
                advanceTar(data.count * data.bytes);
            break;
        }
        default: break;
        }
    }
    return record(true, false, address, value, TargetAck::Ok, reg.base);
}

AdiTarget::DataItems AdiTarget::dataItems(int address) const
{
    // DRW from TAR, packed items in their lanes; BD0-BD3 at TAR's 16 bytes.
    DataItems data;
    const bool banked = address != 0x0C;
    data.size = 8 << (m_csw & 7);
    data.bytes = static_cast<std::uint32_t>(data.size / 8);
    const bool packed = ((m_csw >> 4) & 3) == 2 && data.size < 32;
    // Packed bytes make four items and packed halfwords two; otherwise one access moves one item.
    data.count = banked || !packed ? 1 : 4 / data.bytes;
    // With TAR at 0x20000014, register 0x18 reaches 0x20000018: TAR's low four bits are dropped
    // and the register supplies the word offset. TAR itself does not move for these registers.
    data.first = banked ? (m_tar & ~0xFu) | static_cast<std::uint32_t>(address - 0x10) : m_tar;
    data.increments = !banked && ((m_csw >> 4) & 3) != 0;
    return data;
}

// From 0x20000FFC, four more bytes give 0x20000000, not 0x20001000, so a longer block needs TAR
// written again at each 4 KB boundary.
void AdiTarget::advanceTar(std::uint32_t bytes)
{
    // A Cortex-M's AHB-AP increments TAR within 4 KB.
    m_tar = (m_tar & ~0xFFFu) | ((m_tar + bytes) & 0xFFFu);
}

// Logs the item after lane extraction, with its own address and size, and logs nothing when the
// word cannot be read.
std::optional<std::uint32_t> AdiTarget::busRead(std::uint32_t address, int size)
{
    const std::optional<std::uint32_t> word = readWord(address & ~3u);
    if (!word)
        return std::nullopt;
    const std::uint32_t mask = size == 32 ? 0xFFFFFFFFu : (1u << size) - 1;
    const std::uint32_t value = (*word >> (8 * (address & 3))) & mask;
    m_memory.push_back({true, size, address, value});
    return value;
}

bool AdiTarget::busWrite(std::uint32_t address, int size, std::uint32_t value)
{
    const std::uint32_t mask = size == 32 ? 0xFFFFFFFFu : (1u << size) - 1;
    const unsigned shift = 8 * (address & 3);
    // Value and mask are moved into the item's lanes together, so that writeWord can merge them
    // into the RAM word without disturbing its neighbours.
    if (!writeWord(address & ~3u, (value & mask) << shift, mask << shift))
        return false;
    m_memory.push_back({false, size, address, value & mask});
    return true;
}

std::optional<std::uint32_t> AdiTarget::readWord(std::uint32_t address)
{
    if (address >= kRamBase && address < kRamBase + kRamBytes)
        return ramWord(address);
    if (address >= kFaultBase && address < kFaultEnd)
        return std::nullopt;
    // Addresses outside RAM and the fault range do not fail: those systemRead does not know read
    // as zero.
    return systemRead(address);
}

bool AdiTarget::writeWord(std::uint32_t address, std::uint32_t value, std::uint32_t laneMask)
{
    if (address >= kRamBase && address < kRamBase + kRamBytes) {
        const std::uint32_t word = (ramWord(address) & ~laneMask) | (value & laneMask);
        for (int i = 0; i < 4; ++i)
            m_ram[address - kRamBase + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(word >> (8 * i));
        return true;
    }
    if (address >= kFaultBase && address < kFaultEnd)
        return false;
    systemWrite(address, value);
    return true;
}

std::uint32_t AdiTarget::systemRead(std::uint32_t address) const
{
    static const std::uint32_t kRomPidr[5] = {0xC4, 0xB4, 0x0B, 0x00, 0x04};
    static const std::uint32_t kScsPidr[5] = {0x0C, 0xB0, 0x0B, 0x00, 0x04};
    if (auto id = componentId(address, kRomTable, kRomPidr, 0x10))
        return *id;
    if (auto id = componentId(address, kScs, kScsPidr, 0xE0))
        return *id;
    switch (address) {
    // The entry's offset is added to the table's base modulo 2^32: 0xE00FF000 plus 0xFFF0F000
    // gives 0xE000E000, the SCS.
    case kRomTable: return 0xFFF0F003; // the SCS, present
    case kRomTable + 0xFCC: return 0x1; // MEMTYPE: system memory on the bus
    case kCpuidAddress: return kCpuid;
    // S_HALT, or S_RETIRE_ST while the core runs; S_REGRDY always.
    case kDhcsr: return (m_halted ? 1u << 17 : 1u << 24) | 1u << 16 | m_dhcsrControl;
    case kDcrdr: return m_dcrdr;
    case kDemcr: return m_demcr;
    case kDfsr: return m_dfsr;
    case kAircr: return 0xFA050000;
    default: return 0;
    }
}

void AdiTarget::systemWrite(std::uint32_t address, std::uint32_t value)
{
    switch (address) {
    case kDhcsr: {
        if ((value >> 16) != 0xA05F)
            return; // without DBGKEY the core ignores it
        // From here the order of tests matters: halt wins over step. Writing 0xA05F0003 halts, and
        // DHCSR then reads 0x00030003. Writing 0xA05F0005 while halted moves the PC from
        // 0x08000100 to 0x08000102 and stays halted; on a running core it just leaves it running.
        const std::uint32_t control = value & 0x2F;
        if (!(control & 1))
            m_halted = false;
        else if (control & 2)
            m_halted = true, m_dfsr |= 1;
        else if (m_halted && (control & 4))
            m_registers[kPc] += 2, m_dfsr |= 1; // one instruction, halted again
        else
            m_halted = false;
        m_dhcsrControl = control;
        return;
    }
    case kDcrsr: {
        // Seven bits cover exactly the 128 entries of m_registers. The transfer is immediate, so
        // DCRDR must be loaded before a write request and read after a read request: 0x0001000F
        // copies DCRDR into the PC.
        const int selector = static_cast<int>(value & 0x7F);
        if (value & (1u << 16))
            m_registers[selector] = m_dcrdr;
        else
            m_dcrdr = m_registers[selector];
        return;
    }
    case kDcrdr: m_dcrdr = value; return;
    case kDemcr: m_demcr = value; return;
    // Writing a one clears the flag, so writing back the value just read clears what was seen.
    case kDfsr: m_dfsr &= ~value; return;
    default: return;
    }
}

} // namespace kx::armdebug
