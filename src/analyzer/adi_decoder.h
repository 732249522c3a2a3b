#pragma once

#include <cstdint>
#include <map>
#include <optional>

// The ARM debug interface (ADIv5, and ADIv6 where its DP differs) above
// either transport: DP and AP accesses with their registers named, posted
// reads given back to the access they belong to, MEM-AP memory transactions
// and Cortex-M core registers and events. It knows nothing of samples: the
// SWD line decoder or the JTAG-DP scans feed it one access at a time.
namespace kx::analyzer {

enum class DebugTransport { Jtag, Swd };

// As the transport reports it. JTAG-DP has OK (0b010, which also stands for
// a fault: its faults are CTRL/STAT's sticky bits) and WAIT (0b001) only.
enum class DebugAck { Ok, Wait, Fault, None, ProtocolError };

const char *ackName(DebugAck ack);

// One DP or AP access, reported once its value is known (or known to be
// lost). What the wire cannot tell is said as unknown, never guessed.
struct DebugAccess {
    DebugTransport transport = DebugTransport::Swd;
    int device = 0;
    bool ap = false;
    bool read = false;
    int apIndex = -1;         // APSEL; -1 when SELECT is not known, or on ADIv6
    // ADIv6 (after a DPIDR of version 3): the AP by its base address,
    // SELECT1:SELECT[31:12]; address is then the register's offset in it.
    std::optional<std::uint64_t> apAddress;
    int address = 0;          // DP: A[3:2] << 2; AP: APBANKSEL << 4 | A[3:2] << 2 (ADIv6: SELECT[11:4] << 4 | ...)
    bool bankKnown = true;    // DPBANKSEL (DP 0x4) or APBANKSEL (AP)
    const char *reg = nullptr; // the register's name, nullptr where none or unknown
    std::uint32_t value = 0;
    bool valueKnown = false;  // a read whose result never came, or a bad parity: false
    bool parityError = false;
    DebugAck ack = DebugAck::Ok;
    std::uint32_t sticky = 0; // CTRL/STAT's sticky error bits a read showed
    std::uint32_t clears = 0; // the sticky bits an ABORT write clears
    std::optional<std::uint32_t> target; // after a multi-drop TARGETSEL
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// One read or write of memory through a MEM-AP's DRW or BD0-BD3.
struct MemTransaction {
    int device = 0;
    int apIndex = 0;
    std::optional<std::uint64_t> apAddress; // ADIv6: the AP's base address
    bool read = false;
    int size = 32; // bits: 8, 16, 32, or 64 (two DRW accesses, the low word first)
    std::uint64_t address = 0; // TAR, with its upper word (TAR_MSW) where written
    std::uint64_t value = 0;
    bool valueKnown = true;
    // The address came from an auto-increment past the wrap boundary, where
    // ADIv5 leaves it to the implementation.
    bool crossedWrap = false;
    std::optional<std::uint32_t> target;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

enum class CoreEventKind { ReadRegister, WriteRegister, Halt, Step, Run, DebugOff, ResetRequest };

struct CoreEvent {
    int device = 0;
    CoreEventKind kind = CoreEventKind::ReadRegister;
    const char *reg = nullptr; // registers: the name; reset requests: SYSRESETREQ or VECTRESET
    std::uint32_t value = 0;
    bool valueKnown = true;
    // A DHCSR or AIRCR write without its key: the core ignored it.
    bool ignored = false;
    std::optional<std::uint32_t> target;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

class AdiListener {
public:
    virtual ~AdiListener() = default;
    virtual void onAccess(const DebugAccess &access) = 0;
    virtual void onMemory(const MemTransaction &memory) = 0;
    virtual void onCore(const CoreEvent &event) = 0;
};

// One SWD packet as the line decoder read it.
struct SwdPacket {
    bool ap = false;
    bool read = false;
    int address = 0;            // A[3:2] << 2
    unsigned ackBits = 0;       // the three ACK bits, the first one in bit 0
    bool hasData = false;       // a data phase was clocked
    std::uint32_t data = 0;
    bool parityOk = true;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// One DPACC, APACC or ABORT scan of a JTAG-DP: 35 bits, RnW in bit 0,
// A[3:2] in bits 2:1, data in 34:3; the ACK in TDO's bits 2:0.
enum class JtagDpInstruction { Abort = 0x8, Dpacc = 0xA, Apacc = 0xB };

// Where a JTAG-DP's scans go: the ADI decoder, or a queue on the way to it.
class JtagDpScans {
public:
    virtual ~JtagDpScans() = default;
    virtual void jtagScan(int device, JtagDpInstruction instruction, std::uint64_t tdi, std::uint64_t tdo,
                          std::int64_t first, std::int64_t last) = 0;
};

struct AdiOptions {
    std::optional<std::uint32_t> assumedSelect; // SELECT in force at the capture's start
    std::uint32_t tarWrap = 0;                  // 0: 1 KB, or 4 KB on a Cortex-M AHB-AP
};

class AdiDecoder : public JtagDpScans {
public:
    AdiDecoder(AdiListener &listener, const AdiOptions &options = {});
    // The same decoder with what it knows so far (SELECT, CSW, TAR, posted
    // reads, the core's), telling listener what comes next.
    AdiDecoder(const AdiDecoder &other, AdiListener &listener);

    void swdPacket(const SwdPacket &packet);
    // A line reset or a switch sequence: the SW-DP leaves any multi-drop
    // selection and forgets a posted read's data.
    void swdLineReset();
    void jtagScan(int device, JtagDpInstruction instruction, std::uint64_t tdi, std::uint64_t tdo,
                  std::int64_t first, std::int64_t last) override;
    // The capture ended: accesses still waiting for their value are
    // reported without it.
    void finish();

    // For the SWD line decoder's framing: whether WAIT and FAULT still clock
    // a data phase (CTRL/STAT.ORUNDETECT as last written).
    bool overrunDetect() const { return m_port->overrunDetect; }

private:
    struct ApState {
        std::optional<std::uint32_t> csw, tar, idr;
        std::uint32_t tarHigh = 0; // TAR's upper word (ADIv5 LPAE at 0x08, ADIv6 TAR_MSW)
        bool pastWrap = false;     // TAR auto-incremented across the wrap since it was written
        // A 64-bit access's low word, taken with the first of its two DRW
        // accesses: written, or read (its value still to come).
        bool lowWordTaken = false;
        std::optional<std::uint32_t> lowWord;
    };
    struct Pending {
        DebugAccess access;
        // A DRW/BD access's transactions (up to four bytes of a packed
        // word), made when the request was taken.
        MemTransaction memory[4];
        int memoryCount = 0;
        // The first DRW access of a 64-bit item: its value is the item's low word.
        ApState *lowWordOf = nullptr;
    };
    // What one debug port knows: on multi-drop SWD each target selected by
    // TARGETSEL keeps its own, and the one before any TARGETSEL is the
    // port of a capture that has none.
    struct PortState {
        std::optional<std::uint32_t> select;
        std::uint32_t select1 = 0; // ADIv6: the AP address's upper word, 0 until written
        bool adiV6 = false;        // a DPIDR of version 3 was read
        bool overrunDetect = false;
        std::map<std::uint64_t, ApState> aps; // by APSEL, or on ADIv6 by base address
        std::optional<Pending> postedAp;      // SWD: an AP read whose value comes with the next one
        std::optional<Pending> jtagPending;   // JTAG-DP: the access the next scan completes
        // Cortex-M debug: DCRDR as last written, and which register a DCRSR
        // read request asked for.
        std::optional<std::uint32_t> dcrdr;
        std::optional<int> registerRequested;
        std::optional<std::uint32_t> debugControl; // DHCSR's C_ bits as last written with the key
    };

    void perform(Pending &pending);
    void complete(Pending &pending, std::optional<std::uint32_t> value);
    void deliver(Pending &pending);
    Pending makeAccess(DebugTransport transport, int device, bool ap, bool read, int a,
                       std::int64_t first, std::int64_t last);
    void applyWrite(DebugAccess &access);
    void applyRead(const DebugAccess &access);
    void memoryFor(Pending &pending);
    void coreWrite(const MemTransaction &memory);
    void coreRead(const MemTransaction &memory);
    void debugControl(const MemTransaction &memory);
    std::uint32_t wrapFor(const ApState &ap) const;
    ApState &apState(const DebugAccess &access);
    void selectTarget(std::optional<std::uint32_t> target);

    AdiListener *m_listener;
    AdiOptions m_options;
    std::optional<std::uint32_t> m_target;
    std::map<std::optional<std::uint32_t>, PortState> m_ports;
    PortState *m_port = nullptr; // the selected target's
};

} // namespace kx::analyzer
