/*
 * Turns SWD packets and JTAG-DP scans into debug accesses, and these into memory transactions and
 * core events for one listener. An access becomes a Pending named by the SELECT in force; its
 * effect on the port is applied when it is acknowledged, a read gets its value when the wire
 * brings it, often with a later access, and then the listener hears of it. SELECT, the AP
 * registers and the open reads are kept per target, and m_port points at the target in use.
 * Packets and scans must come in capture order, with the end of the capture told last.
 */
#include "adi_decoder.h"

#include "adi_registers.h"

#include <string_view>

namespace kx::analyzer {

namespace {

constexpr std::uint32_t kDefaultWrap = 1024;       // all ADIv5 promises
constexpr std::uint32_t kCortexMWrap = 4096;       // what a Cortex-M's AHB-AP carries (OpenOCD relies on it)
// These three bits are all that debugControl remembers of a DHCSR write, so two writes can be
// compared without the key in the upper half.
constexpr std::uint32_t kDhcsrHalt = 1u << 1;
constexpr std::uint32_t kDhcsrStep = 1u << 2;
constexpr std::uint32_t kDhcsrDebugEnable = 1u << 0;
constexpr std::uint32_t kDcrsrWrite = 1u << 16;
constexpr std::uint32_t kAircrSysResetReq = 1u << 2;
constexpr std::uint32_t kAircrVectReset = 1u << 0;

DebugAck swdAck(unsigned bits)
{
    switch (bits) {
    case 0b001: return DebugAck::Ok;
    case 0b010: return DebugAck::Wait;
    case 0b100: return DebugAck::Fault;
    case 0b111: return DebugAck::None; // nobody drove the line: the pull-up
    default: return DebugAck::ProtocolError;
    }
}

// The patterns differ from SWD's: 0b010 is OK here but WAIT in swdAck, and 0b001 the other way
// round, so the two tables cannot be merged.
DebugAck jtagAck(unsigned bits)
{
    switch (bits) {
    case 0b010: return DebugAck::Ok;
    case 0b001: return DebugAck::Wait;
    default: return DebugAck::ProtocolError;
    }
}

// The item of a 32-bit data word that the byte lanes of `address` carry.
std::uint32_t laneValue(std::uint32_t word, std::uint64_t address, int size)
{
    if (size >= 32)
        return word;
    // A halfword ignores address bit 0, a byte uses both low bits. With word 0xAABBCCDD, 16 bits
    // at an address ending in 2 give shift 16 and 0xAABB; 8 bits at one ending in 1 give shift 8
    // and 0xCC.
    const unsigned shift = 8 * (address & (size == 16 ? 2u : 3u));
    return (word >> shift) & (size == 16 ? 0xFFFFu : 0xFFu);
}

} // namespace

const char *ackName(DebugAck ack)
{
    switch (ack) {
    case DebugAck::Ok: return "OK";
    case DebugAck::Wait: return "WAIT";
    case DebugAck::Fault: return "FAULT";
    case DebugAck::None: return "NONE";
    case DebugAck::ProtocolError: break;
    }
    // ProtocolError lands here, as would a value outside the enum, so the result is never null.
    return "ERROR";
}

AdiDecoder::AdiDecoder(AdiListener &listener, const AdiOptions &options)
    : m_listener(&listener), m_options(options)
{
    // The port under nullopt serves while no target is selected. Only it gets the assumed SELECT;
    // a port that selectTarget makes later has to see a SELECT of its own.
    m_port = &m_ports[std::nullopt];
    m_port->select = options.assumedSelect;
}

// Carries on from the other decoder's state with a listener of its own. m_port and each lowWordOf
// point into m_ports, so copying them as they are would let the copy write into the original; both
// are set anew here.
AdiDecoder::AdiDecoder(const AdiDecoder &other, AdiListener &listener)
    : m_listener(&listener), m_options(other.m_options), m_target(other.m_target), m_ports(other.m_ports)
{
    m_port = &m_ports[m_target];
    // A 64-bit read's low word goes to the copy's own AP, not the original's.
    const auto relink = [](std::optional<Pending> &pending, const std::optional<Pending> &original,
                           PortState &port, const PortState &originalPort) {
        if (!pending || !pending->lowWordOf)
            return;
        // A Pending holds only the address of its AP, so the key is found by comparing addresses
        // in the original and then looked up in the copied map, which has the same keys.
        for (const auto &[where, ap] : originalPort.aps)
            if (&ap == original->lowWordOf)
                pending->lowWordOf = &port.aps[where];
    };
    for (auto &[target, port] : m_ports) {
        const PortState &original = other.m_ports.at(target);
        relink(port.postedAp, original.postedAp, port, original);
        relink(port.jtagPending, original.jtagPending, port, original);
    }
}

// A new target gets a fresh port; one seen before gets back its own SELECT, CSW, TAR and register
// state, so targets used in turn do not mix.
void AdiDecoder::selectTarget(std::optional<std::uint32_t> target)
{
    m_target = target;
    m_port = &m_ports[target];
}

// Makes the AP's state on first use, keyed by ADIv6 base address or ADIv5 index. Callers first
// check that one of them is set: a negative index would turn into a huge key and gather state for
// an AP that does not exist.
AdiDecoder::ApState &AdiDecoder::apState(const DebugAccess &access)
{
    return m_port->aps[access.apAddress ? *access.apAddress : static_cast<std::uint64_t>(access.apIndex)];
}

// Names an access by the SELECT seen so far, so it has to run before the access itself is
// performed: a write to SELECT must not be named by its own value. It changes no state and fills
// in neither ack nor value.
AdiDecoder::Pending AdiDecoder::makeAccess(DebugTransport transport, int device, bool ap, bool read, int a,
                                           std::int64_t first, std::int64_t last)
{
    Pending pending;
    DebugAccess &access = pending.access;
    access.transport = transport;
    access.device = device;
    access.ap = ap;
    access.read = read;
    access.first = first;
    access.last = last;
    access.target = m_target;
    const std::optional<std::uint32_t> &select = m_port->select;
    if (!ap) {
        access.address = a;
        std::optional<int> bank;
        if (select)
            bank = adi::dpBank(*select);
        // Only DP address 0x4 is taken to depend on the bank in SELECT, so the others count as
        // known even before any SELECT was seen.
        access.bankKnown = a != 0x4 || bank.has_value();
        access.reg = adi::dpRegister(transport == DebugTransport::Swd, read, a, bank);
    } else if (select && m_port->adiV6) {
        access.apAddress = adi::apBaseV6(*select, m_port->select1);
        access.address = adi::apOffsetV6(*select) | a;
        access.reg = adi::apRegisterV6(access.address);
    } else if (select) {
        access.apIndex = adi::apSelect(*select);
        // SELECT gives the bank, the packet only the low address bits: bank 1 with a = 0xC gives
        // register 0x1C.
        access.address = adi::apBank(*select) << 4 | a;
        access.reg = adi::apRegister(access.address);
    } else {
        // Without a SELECT neither the AP nor the bank can be told, so only the address bits from
        // the wire are reported.
        access.address = a;
        access.bankKnown = false;
    }
    return pending;
}

void AdiDecoder::swdLineReset()
{
    // The posted read's value stays in RDBUFF only until the next packet
    // that is not an RDBUFF read; after a reset nobody can know it.
    std::optional<Pending> &posted = m_port->postedAp;
    if (posted)
        complete(*posted, std::nullopt), deliver(*posted), posted.reset();
    // Must come after the posted read is delivered: complete and deliver work on m_port, which has
    // to be the port that read belongs to.
    selectTarget(std::nullopt);
}

// An AP read is posted: its own data phase carries the result of the AP read before it. For AP
// read A, AP read B, RDBUFF, the packet of B brings A's value and RDBUFF brings B's. The listener
// therefore hears of an AP read later than of DP reads and writes sent in between.
void AdiDecoder::swdPacket(const SwdPacket &packet)
{
    Pending pending = makeAccess(DebugTransport::Swd, 0, packet.ap, packet.read, packet.address,
                                 packet.first, packet.last);
    DebugAccess &access = pending.access;
    access.ack = swdAck(packet.ackBits);
    access.parityError = packet.hasData && !packet.parityOk;
    const bool dataTaken = packet.hasData && packet.parityOk;
    if (!packet.read) {
        access.value = packet.data;
        // The data bits are kept even when parity fails, but are not marked as known, and such a
        // write is not performed.
        access.valueKnown = dataTaken;
    }
    // In multi-drop no target answers TARGETSEL; the write selects anyway.
    const bool targetSelect = !packet.ap && !packet.read && packet.address == 0xC;
    if (targetSelect && dataTaken && access.ack != DebugAck::ProtocolError) {
        selectTarget(packet.data);
        // makeAccess stamped the target selected before; this write is reported under the one it
        // selects.
        access.target = m_target;
        deliver(pending);
        return;
    }
    if (access.ack != DebugAck::Ok || (!packet.read && !dataTaken)) {
        deliver(pending); // not performed: nothing changes
        return;
    }
    if (!packet.read) {
        perform(pending);
        deliver(pending);
        return;
    }
    // An acknowledged read with missing or damaged data still took place on the target, so it is
    // performed and moves TAR on; only its value stays unknown.
    const std::optional<std::uint32_t> value = dataTaken ? std::optional<std::uint32_t>(packet.data) : std::nullopt;
    std::optional<Pending> &posted = m_port->postedAp;
    if (!packet.ap) {
        const bool rdbuff = packet.address == 0xC;
        if (rdbuff && posted) {
            complete(*posted, value);
            deliver(*posted);
            posted.reset();
        }
        complete(pending, value);
        deliver(pending);
        return;
    }
    perform(pending);
    if (posted) {
        complete(*posted, value);
        deliver(*posted);
    }
    posted = std::move(pending);
}

// TDI holds the request: bit 0 is read, bits 1 and 2 are the address, the data follows from bit 3.
// TDO holds the ack in its low three bits and, above them, the result of the previous access. So
// every DPACC or APACC access, writes too, waits in jtagPending until the next scan answered OK.
void AdiDecoder::jtagScan(int device, JtagDpInstruction instruction, std::uint64_t tdi, std::uint64_t tdo,
                          std::int64_t first, std::int64_t last)
{
    const bool read = (tdi & 1) != 0;
    // The two bits are address bits 2 and 3: a TDI ending in 0b101 is a read with field 0b10, thus
    // address 0x8.
    const int a = static_cast<int>((tdi >> 1) & 0x3) << 2;
    const auto data = static_cast<std::uint32_t>(tdi >> 3);
    if (instruction == JtagDpInstruction::Abort) {
        // ABORT is taken whatever the DP is doing; what it shifts out means nothing.
        Pending abort = makeAccess(DebugTransport::Jtag, device, false, false, 0x0, first, last);
        abort.access.value = data;
        abort.access.valueKnown = true;
        perform(abort);
        deliver(abort);
        return;
    }
    Pending pending = makeAccess(DebugTransport::Jtag, device, instruction == JtagDpInstruction::Apacc, read, a,
                                 first, last);
    if (!read) {
        pending.access.value = data;
        pending.access.valueKnown = true;
    }
    pending.access.ack = jtagAck(static_cast<unsigned>(tdo & 0x7));
    if (pending.access.ack != DebugAck::Ok) {
        // WAIT: the previous access goes on and this request is dropped.
        deliver(pending);
        return;
    }
    std::optional<Pending> &previous = m_port->jtagPending;
    // The previous access is finished before this one is performed, so a CSW or TAR value that has
    // just come back already counts for this access's address and size.
    if (previous) {
        complete(*previous, static_cast<std::uint32_t>(tdo >> 3));
        deliver(*previous);
    }
    perform(pending);
    previous = std::move(pending);
}

void AdiDecoder::finish()
{
    for (std::optional<Pending> *open : {&m_port->postedAp, &m_port->jtagPending}) {
        if (!*open)
            continue;
        if ((*open)->access.read)
            complete(**open, std::nullopt);
        deliver(**open);
        // Emptied once delivered, so a second finish does not report the access again.
        open->reset();
    }
}

// Applies what is known at request time. A memory access gets its address from CSW and TAR as they
// stand now, not when the value arrives, because TAR may have been rewritten by then. What a read
// teaches waits for applyRead.
void AdiDecoder::perform(Pending &pending)
{
    DebugAccess &access = pending.access;
    if (!access.read)
        applyWrite(access);
    if (access.ap && (access.apIndex >= 0 || access.apAddress))
        memoryFor(pending);
}

void AdiDecoder::applyWrite(DebugAccess &access)
{
    if (!access.ap) {
        // A register without a name has a null pointer here, from which a string_view must not be
        // built.
        const char *reg = access.reg ? access.reg : "";
        const std::string_view name(reg);
        if (name == "SELECT")
            m_port->select = access.value;
        else if (name == "SELECT1")
            m_port->select1 = access.value;
        else if (name == "CTRL/STAT")
            m_port->overrunDetect = (access.value & adi::kOverrunDetect) != 0;
        else if (name == "ABORT")
            access.clears = adi::stickyFromAbort(access.value);
        return;
    }
    if (access.apIndex < 0 && !access.apAddress)
        return;
    ApState &ap = apState(access);
    switch (adi::memApRole(access.address, access.apAddress.has_value())) {
    // A new CSW or TAR also drops a half-done 64-bit item: the next DRW access is a low word
    // again.
    case adi::MemApRole::Csw: ap.csw = access.value, ap.lowWordTaken = false; break;
    case adi::MemApRole::Tar: ap.tar = access.value, ap.pastWrap = false, ap.lowWordTaken = false; break;
    case adi::MemApRole::TarHigh: ap.tarHigh = access.value, ap.pastWrap = false; break;
    default: break;
    }
}

void AdiDecoder::applyRead(const DebugAccess &access)
{
    if (!access.valueKnown)
        return;
    if (!access.ap) {
        const std::string_view name(access.reg ? access.reg : "");
        if (name == "SELECT")
            m_port->select = access.value; // JTAG-DP reads SELECT back
        else if (name == "DPIDR")
            m_port->adiV6 = adi::dpVersion(access.value) >= adi::kDpVersionAdiV6;
        return;
    }
    if (access.apIndex < 0 && !access.apAddress)
        return;
    ApState &ap = apState(access);
    switch (adi::memApRole(access.address, access.apAddress.has_value())) {
    case adi::MemApRole::Csw: ap.csw = access.value; break;
    case adi::MemApRole::Idr: ap.idr = access.value; break;
    case adi::MemApRole::Tar:
        // The value tells what TAR was when it was read, and the tracked one may have moved on
        // since, so a read only fills in a TAR not yet known.
        if (!ap.tar)
            ap.tar = access.value;
        break;
    default: break;
    }
}

std::uint32_t AdiDecoder::wrapFor(const ApState &ap) const
{
    // Zero means no override. The wrap has to be a power of two, since memoryFor makes a mask from
    // it.
    if (m_options.tarWrap)
        return m_options.tarWrap;
    return ap.idr && adi::isCortexMAhbAp(*ap.idr) ? kCortexMWrap : kDefaultWrap;
}

void AdiDecoder::memoryFor(Pending &pending)
{
    DebugAccess &access = pending.access;
    const adi::MemApRole role = adi::memApRole(access.address, access.apAddress.has_value());
    const bool drw = role == adi::MemApRole::Drw;
    const bool banked = role == adi::MemApRole::Banked;
    if (!drw && !banked)
        return;
    ApState &ap = apState(access);
    if (!ap.csw || !ap.tar)
        return; // a CSW or TAR not seen: the address or size is not known
    const int size = adi::cswSizeBits(*ap.csw);
    if (size > 64 || (size == 64 && banked))
        return; // wider items and banked 64-bit access: not decoded
    const auto bytes = static_cast<std::uint32_t>(size / 8);
    const std::uint64_t tar = std::uint64_t{ap.tarHigh} << 32 | *ap.tar;
    MemTransaction memory;
    memory.device = access.device;
    memory.apIndex = access.apIndex;
    memory.apAddress = access.apAddress;
    memory.read = access.read;
    memory.size = size;
    memory.target = access.target;
    memory.first = access.first;
    memory.last = access.last;
    memory.valueKnown = !access.read;
    if (banked) {
        // Banked registers reach the four words around TAR and leave TAR alone: TAR 0x20000014
        // with register 0x1C gives 0x2000001C.
        memory.address = (tar & ~std::uint64_t{0xF}) | static_cast<std::uint32_t>(access.address & 0xC);
        memory.crossedWrap = ap.pastWrap;
        if (!access.read)
            memory.value = laneValue(access.value, memory.address, size);
        pending.memory[pending.memoryCount++] = memory;
        return;
    }
    if (size == 64 && !ap.lowWordTaken) {
        // The low word: the item is made with the high one, TAR moves after it.
        ap.lowWordTaken = true;
        ap.lowWord = access.read ? std::nullopt : std::optional<std::uint32_t>(access.value);
        // A read's low word is not here yet; complete stores it through this pointer. The AP's
        // state must therefore stay at its address while other APs are added to the map.
        if (access.read)
            pending.lowWordOf = &ap;
        return;
    }
    const adi::AddressIncrement increment = adi::cswIncrement(*ap.csw);
    std::uint32_t items = 1;
    if (increment == adi::AddressIncrement::Packed && size < 32)
        items = 4 / bytes; // a whole word, its items in the lanes of their addresses
    for (std::uint32_t i = 0; i < items; ++i) {
        // Packed bytes at TAR 0x20000000 with 0x44332211 written become four items, 0x11 at the
        // first address up to 0x44 at 0x20000003, and TAR then moves on by 4.
        memory.address = tar + i * bytes;
        memory.crossedWrap = ap.pastWrap;
        if (size == 64) {
            memory.valueKnown = !access.read && ap.lowWord.has_value();
            memory.value = std::uint64_t{access.value} << 32 | ap.lowWord.value_or(0);
        } else if (!access.read) {
            memory.value = laneValue(access.value, memory.address, size);
        }
        pending.memory[pending.memoryCount++] = memory;
    }
    ap.lowWordTaken = false;
    if (increment == adi::AddressIncrement::Single || increment == adi::AddressIncrement::Packed) {
        const std::uint64_t next = tar + items * bytes;
        const std::uint64_t wrap = wrapFor(ap);
        // With a wrap of 1024, a word at 0x200003FC moves TAR to 0x20000400, another block. That
        // word is still inside; the accesses after it are marked as crossed until TAR is written
        // again.
        if ((next & ~(wrap - 1)) != (tar & ~(wrap - 1)))
            ap.pastWrap = true;
        // Only within the wrap does ADIv5 promise the carry; a Cortex-M
        // carries it on, as the low word does here.
        ap.tar = static_cast<std::uint32_t>(next);
        ap.tarHigh = static_cast<std::uint32_t>(next >> 32);
    }
}

// Gives a read its value, or nullopt when it was lost, and only then lets it change the port's
// state. A write had its value from the start and is left as it is.
void AdiDecoder::complete(Pending &pending, std::optional<std::uint32_t> value)
{
    DebugAccess &access = pending.access;
    if (!access.read)
        return;
    access.valueKnown = value.has_value();
    access.value = value.value_or(0);
    if (access.valueKnown && !access.ap && access.reg && std::string_view(access.reg) == "CTRL/STAT")
        access.sticky = access.value & adi::kStickyBits;
    applyRead(access);
    // A lost value is stored as nullopt too, so the 64-bit item made from it is not reported as
    // known.
    if (pending.lowWordOf)
        pending.lowWordOf->lowWord = value;
    for (int i = 0; i < pending.memoryCount; ++i) {
        MemTransaction &memory = pending.memory[i];
        if (memory.size == 64) {
            // The low word came with the access before, in order.
            const ApState &ap = apState(access);
            memory.valueKnown = access.valueKnown && ap.lowWord.has_value();
            memory.value = std::uint64_t{access.value} << 32 | ap.lowWord.value_or(0);
            continue;
        }
        memory.valueKnown = access.valueKnown;
        memory.value = laneValue(access.value, memory.address, memory.size);
    }
}

// The listener gets the access first, then each memory item directly followed by the core event it
// causes. An access that was not performed has no items, so it changes no core state.
void AdiDecoder::deliver(Pending &pending)
{
    m_listener->onAccess(pending.access);
    for (int i = 0; i < pending.memoryCount; ++i) {
        const MemTransaction &memory = pending.memory[i];
        m_listener->onMemory(memory);
        if (memory.read)
            coreRead(memory);
        else
            coreWrite(memory);
    }
    pending.memoryCount = 0;
}

void AdiDecoder::coreWrite(const MemTransaction &memory)
{
    if (memory.size != 32)
        return;
    CoreEvent event;
    event.device = memory.device;
    event.target = memory.target;
    event.first = memory.first;
    event.last = memory.last;
    if (memory.address > 0xFFFFFFFFu)
        return;
    switch (static_cast<std::uint32_t>(memory.address)) {
    case adi::kDcrdr:
        // Remembered because the value comes first: the DCRSR write that follows names the
        // register and makes the event.
        m_port->dcrdr = static_cast<std::uint32_t>(memory.value);
        return;
    case adi::kDcrsr: {
        const int selector = static_cast<int>(memory.value & 0x7F);
        // Without bit 16 this asks for a register: 0x0000000F requests selector 15, whose value
        // coreRead takes from the next DCRDR read, while 0x0001000F writes it.
        if (!(memory.value & kDcrsrWrite)) {
            m_port->registerRequested = selector;
            return;
        }
        m_port->registerRequested.reset();
        event.kind = CoreEventKind::WriteRegister;
        event.reg = adi::coreRegister(selector);
        event.value = m_port->dcrdr.value_or(0);
        event.valueKnown = m_port->dcrdr.has_value();
        m_listener->onCore(event);
        return;
    }
    case adi::kDhcsr:
        debugControl(memory);
        return;
    case adi::kAircr: {
        const auto reset = static_cast<std::uint32_t>(memory.value) & (kAircrSysResetReq | kAircrVectReset);
        if (!reset)
            return;
        event.kind = CoreEventKind::ResetRequest;
        event.reg = (reset & kAircrSysResetReq) ? "SYSRESETREQ" : "VECTRESET";
        event.value = static_cast<std::uint32_t>(memory.value);
        // The core ignores a write without the key in its upper half. It is still reported, marked
        // as ignored.
        event.ignored = (memory.value >> 16) != adi::kVectorKey;
        m_listener->onCore(event);
        return;
    }
    default:
        return;
    }
}

void AdiDecoder::debugControl(const MemTransaction &memory)
{
    CoreEvent event;
    event.device = memory.device;
    event.target = memory.target;
    event.first = memory.first;
    event.last = memory.last;
    event.value = static_cast<std::uint32_t>(memory.value);
    event.ignored = (memory.value >> 16) != adi::kDebugKey;
    const auto control = static_cast<std::uint32_t>(memory.value) & (kDhcsrDebugEnable | kDhcsrHalt | kDhcsrStep);
    if (!(control & kDhcsrDebugEnable))
        event.kind = CoreEventKind::DebugOff;
    else if (control & kDhcsrHalt)
        event.kind = CoreEventKind::Halt;
    else if (control & kDhcsrStep)
        event.kind = CoreEventKind::Step;
    else
        event.kind = CoreEventKind::Run;
    // Only changes are told. Control 1 first gives no event, 3 gives a halt, 3 again nothing, and
    // 1 after it a run. A write without the key is reported but not remembered, so it cannot spoil
    // the next comparison.
    const std::optional<std::uint32_t> before = m_port->debugControl;
    if (!event.ignored)
        m_port->debugControl = control;
    // Debug enabled on a core not known to be halted is no event: the
    // debugger says hello; a run is a resume from halt or step.
    if (!event.ignored && event.kind == CoreEventKind::Run && !(before && (*before & (kDhcsrHalt | kDhcsrStep))))
        return;
    if (!event.ignored && before && *before == control)
        return;
    m_listener->onCore(event);
}

void AdiDecoder::coreRead(const MemTransaction &memory)
{
    if (memory.size != 32 || memory.address != adi::kDcrdr || !m_port->registerRequested)
        return;
    CoreEvent event;
    event.device = memory.device;
    event.target = memory.target;
    event.first = memory.first;
    event.last = memory.last;
    event.kind = CoreEventKind::ReadRegister;
    event.reg = adi::coreRegister(*m_port->registerRequested);
    event.value = static_cast<std::uint32_t>(memory.value);
    event.valueKnown = memory.valueKnown;
    // One request answers one read, so reading DCRDR again is not reported as the register. A read
    // whose value was lost uses the request up as well.
    m_port->registerRequested.reset();
    m_listener->onCore(event);
}

} // namespace kx::analyzer
