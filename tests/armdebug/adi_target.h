#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// A model of an ADIv5 debug port behind either transport: the DP's
// registers, one MEM-AP (a Cortex-M4's AHB-AP) over a small RAM, a ROM
// table and a Cortex-M debug register block with a core that halts, steps
// and runs. It keeps its own record of every access and every memory
// transaction, for the decode to be checked against.
namespace kx::armdebug {

enum class TargetAck { Ok, Wait, Fault };

struct ModelAccess {
    bool ap = false;
    bool read = false;
    int apIndex = 0;
    int address = 0; // DP: A; AP: bank << 4 | A (ADIv6: the offset in the AP's 4 KB)
    std::uint64_t apBase = 0; // ADIv6: the base of the AP the access reached
    std::uint32_t value = 0;
    TargetAck ack = TargetAck::Ok;
};

struct ModelMemory {
    bool read = false;
    int size = 32;
    std::uint32_t address = 0;
    std::uint32_t value = 0;
};

class AdiTarget {
public:
    static constexpr std::uint32_t kDpidr = 0x2BA01477;
    static constexpr std::uint32_t kDpidrV6 = 0x4BA03477; // version 3: ADIv6
    static constexpr std::uint32_t kApIdr = 0x24770011;
    static constexpr std::uint32_t kRamBase = 0x20000000;
    static constexpr std::uint32_t kRamBytes = 64 * 1024;
    static constexpr std::uint32_t kFaultBase = 0x60000000; // no memory: a bus fault
    static constexpr std::uint32_t kFaultEnd = 0xA0000000;

    AdiTarget();

    // A DP or AP access as the DP takes it. An AP read's value is the one
    // it returns on the wire: on SWD the previous AP read's (posted), with
    // posted = true; on JTAG-DP the scan after it carries it.
    TargetAck dpRead(int address, std::uint32_t &value);
    TargetAck dpWrite(int address, std::uint32_t value);
    TargetAck apRead(int address, std::uint32_t &value);
    TargetAck apWrite(int address, std::uint32_t value);
    // The SWD line was reset: the DP reads DPIDR first, SELECT stays.
    void lineReset() {}

    // What a write's ACK will be, known before its data: a WAIT or FAULT
    // answer is recorded at once (its data is never taken).
    TargetAck writeAck(bool ap, int address);
    // Behind a JTAG-DP, RDBUFF reads as zero.
    void setJtagDp(bool jtag) { m_jtagDp = jtag; }
    // An ADIv6 port: the MEM-AP at this base (4 KB aligned), addressed
    // through SELECT1:SELECT[31:4] with its registers at 0xD00; DPIDR1 (32
    // address bits, or 40 for a base above 4 GB) and BASEPTR0 in the DP's
    // banks 1 and 2, SELECT1 at bank 5's 0x4. An AP access is recorded by
    // its register's offset in the AP's 4 KB.
    void setAdiV6(std::uint64_t apBase) { m_apBaseV6 = apBase; }
    std::uint32_t dpidr() const { return m_apBaseV6 ? kDpidrV6 : kDpidr; }
    // The next `count` AP accesses answer WAIT and do nothing.
    void waitNext(int count) { m_waits = count; }
    bool overrunDetect() const { return (m_ctrlStat & 1u) != 0; }
    std::uint32_t readBuffer() const { return m_readBuffer; }

    const std::vector<ModelAccess> &accesses() const { return m_accesses; }
    const std::vector<ModelMemory> &memory() const { return m_memory; }
    std::uint32_t coreRegister(int selector) const { return m_registers[static_cast<std::size_t>(selector & 0x7F)]; }
    bool halted() const { return m_halted; }
    std::uint32_t ramWord(std::uint32_t address) const;

private:
    TargetAck record(bool ap, bool read, int address, std::uint32_t value, TargetAck ack, std::uint64_t apBase = 0);
    std::optional<std::uint32_t> busRead(std::uint32_t address, int size);
    bool busWrite(std::uint32_t address, int size, std::uint32_t value);
    std::optional<std::uint32_t> readWord(std::uint32_t address);
    bool writeWord(std::uint32_t address, std::uint32_t value, std::uint32_t laneMask);
    std::uint32_t systemRead(std::uint32_t address) const;
    void systemWrite(std::uint32_t address, std::uint32_t value);
    struct DataItems {
        std::uint32_t first = 0, count = 1, bytes = 4;
        int size = 32;
        bool increments = false;
    };
    DataItems dataItems(int address) const;
    void advanceTar(std::uint32_t bytes);
    int apBank() const { return static_cast<int>((m_select >> 4) & 0xF); }
    int apSelect() const { return m_apBaseV6 ? 0 : static_cast<int>(m_select >> 24); }
    // The AP register an access with A reaches: its ADIv5 address, and
    // whether the MEM-AP answers there.
    struct ApRegister {
        int address = 0;          // as recorded
        std::uint64_t base = 0;   // ADIv6: the AP's base
        int memAp = -1;           // the MEM-AP's register (ADIv5 offset), -1: not the MEM-AP's
    };
    ApRegister apRegister(int a) const;

    std::uint32_t m_ctrlStat = 0;
    std::uint32_t m_select = 0;
    std::uint32_t m_readBuffer = 0;
    std::uint32_t m_csw = 0x03000042; // 32-bit, no increment, device enabled
    std::uint32_t m_tar = 0;
    int m_waits = 0;
    bool m_jtagDp = false;
    std::optional<std::uint64_t> m_apBaseV6;
    std::uint32_t m_select1 = 0;
    std::vector<std::uint8_t> m_ram;
    std::uint32_t m_registers[128] = {};
    std::uint32_t m_dcrdr = 0;
    std::uint32_t m_dhcsrControl = 0;
    std::uint32_t m_demcr = 0;
    std::uint32_t m_dfsr = 0;
    bool m_halted = false;
    std::vector<ModelAccess> m_accesses;
    std::vector<ModelMemory> m_memory;
};

} // namespace kx::armdebug
