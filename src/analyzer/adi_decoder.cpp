#include "adi_decoder.h"

#include "adi_registers.h"

#include <string_view>

namespace kx::analyzer {

namespace {

constexpr std::uint32_t kDefaultWrap = 1024;       // all ADIv5 promises
constexpr std::uint32_t kCortexMWrap = 4096;       // what a Cortex-M's AHB-AP carries (OpenOCD relies on it)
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

DebugAck jtagAck(unsigned bits)
{
    switch (bits) {
    case 0b010: return DebugAck::Ok;
    case 0b001: return DebugAck::Wait;
    default: return DebugAck::ProtocolError;
    }
}

// The item of a 32-bit data word that the byte lanes of `address` carry.
std::uint32_t laneValue(std::uint32_t word, std::uint32_t address, int size)
{
    if (size == 32)
        return word;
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
    return "ERROR";
}

AdiDecoder::AdiDecoder(AdiListener &listener, const AdiOptions &options)
    : m_listener(listener), m_options(options), m_select(options.assumedSelect), m_aps(256)
{
}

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
    if (!ap) {
        access.address = a;
        std::optional<int> bank;
        if (m_select)
            bank = adi::dpBank(*m_select);
        access.bankKnown = a != 0x4 || bank.has_value();
        access.reg = adi::dpRegister(transport == DebugTransport::Swd, read, a, bank);
    } else if (m_select) {
        access.apIndex = adi::apSelect(*m_select);
        access.address = adi::apBank(*m_select) << 4 | a;
        access.reg = adi::apRegister(access.address);
    } else {
        access.address = a;
        access.bankKnown = false;
    }
    return pending;
}

void AdiDecoder::swdLineReset()
{
    // The posted read's value stays in RDBUFF only until the next packet
    // that is not an RDBUFF read; after a reset nobody can know it.
    if (m_postedAp)
        complete(*m_postedAp, std::nullopt), deliver(*m_postedAp), m_postedAp.reset();
    m_target.reset();
}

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
        access.valueKnown = dataTaken;
    }
    // In multi-drop no target answers TARGETSEL; the write selects anyway.
    const bool targetSelect = !packet.ap && !packet.read && packet.address == 0xC;
    if (targetSelect && dataTaken && access.ack != DebugAck::ProtocolError) {
        m_target = packet.data;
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
    const std::optional<std::uint32_t> value = dataTaken ? std::optional<std::uint32_t>(packet.data) : std::nullopt;
    if (!packet.ap) {
        const bool rdbuff = packet.address == 0xC;
        if (rdbuff && m_postedAp) {
            complete(*m_postedAp, value);
            deliver(*m_postedAp);
            m_postedAp.reset();
        }
        complete(pending, value);
        deliver(pending);
        return;
    }
    perform(pending);
    if (m_postedAp) {
        complete(*m_postedAp, value);
        deliver(*m_postedAp);
    }
    m_postedAp = std::move(pending);
}

void AdiDecoder::jtagScan(int device, JtagDpInstruction instruction, std::uint64_t tdi, std::uint64_t tdo,
                          std::int64_t first, std::int64_t last)
{
    const bool read = (tdi & 1) != 0;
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
    if (m_jtagPending) {
        complete(*m_jtagPending, static_cast<std::uint32_t>(tdo >> 3));
        deliver(*m_jtagPending);
    }
    perform(pending);
    m_jtagPending = std::move(pending);
}

void AdiDecoder::finish()
{
    for (std::optional<Pending> *open : {&m_postedAp, &m_jtagPending}) {
        if (!*open)
            continue;
        if ((*open)->access.read)
            complete(**open, std::nullopt);
        deliver(**open);
        open->reset();
    }
}

void AdiDecoder::perform(Pending &pending)
{
    DebugAccess &access = pending.access;
    if (!access.read)
        applyWrite(access);
    if (access.ap && access.apIndex >= 0)
        memoryFor(pending);
}

void AdiDecoder::applyWrite(DebugAccess &access)
{
    if (!access.ap) {
        const char *reg = access.reg ? access.reg : "";
        const std::string_view name(reg);
        if (name == "SELECT")
            m_select = access.value;
        else if (name == "CTRL/STAT")
            m_overrunDetect = (access.value & adi::kOverrunDetect) != 0;
        else if (name == "ABORT")
            access.clears = adi::stickyFromAbort(access.value);
        return;
    }
    if (access.apIndex < 0)
        return;
    ApState &ap = apState(access.apIndex);
    if (access.address == 0x00)
        ap.csw = access.value;
    else if (access.address == 0x04)
        ap.tar = access.value, ap.pastWrap = false;
}

void AdiDecoder::applyRead(const DebugAccess &access)
{
    if (!access.valueKnown)
        return;
    if (!access.ap) {
        if (access.reg && std::string_view(access.reg) == "SELECT")
            m_select = access.value; // JTAG-DP reads SELECT back
        return;
    }
    if (access.apIndex < 0)
        return;
    ApState &ap = apState(access.apIndex);
    if (access.address == 0x00)
        ap.csw = access.value;
    else if (access.address == 0xFC)
        ap.idr = access.value;
    else if (access.address == 0x04 && !ap.tar)
        ap.tar = access.value;
}

std::uint32_t AdiDecoder::wrapFor(int apIndex) const
{
    if (m_options.tarWrap)
        return m_options.tarWrap;
    const auto &idr = m_aps[static_cast<std::size_t>(apIndex & 0xFF)].idr;
    return idr && adi::isCortexMAhbAp(*idr) ? kCortexMWrap : kDefaultWrap;
}

void AdiDecoder::memoryFor(Pending &pending)
{
    DebugAccess &access = pending.access;
    const bool drw = access.address == 0x0C;
    const bool banked = access.address >= 0x10 && access.address <= 0x1C;
    if (!drw && !banked)
        return;
    ApState &ap = apState(access.apIndex);
    if (!ap.csw || !ap.tar)
        return; // a CSW or TAR not seen: the address or size is not known
    const int size = adi::cswSizeBits(*ap.csw);
    if (size > 32)
        return;
    const std::uint32_t bytes = static_cast<std::uint32_t>(size / 8);
    MemTransaction memory;
    memory.device = access.device;
    memory.apIndex = access.apIndex;
    memory.read = access.read;
    memory.size = size;
    memory.target = access.target;
    memory.first = access.first;
    memory.last = access.last;
    memory.valueKnown = !access.read;
    if (banked) {
        memory.address = (*ap.tar & ~0xFu) | static_cast<std::uint32_t>(access.address - 0x10);
        memory.crossedWrap = ap.pastWrap;
        if (!access.read)
            memory.value = laneValue(access.value, memory.address, size);
        pending.memory[pending.memoryCount++] = memory;
        return;
    }
    const adi::AddressIncrement increment = adi::cswIncrement(*ap.csw);
    std::uint32_t items = 1;
    if (increment == adi::AddressIncrement::Packed && size < 32)
        items = 4 / bytes; // a whole word, its items in the lanes of their addresses
    for (std::uint32_t i = 0; i < items; ++i) {
        memory.address = *ap.tar + i * bytes;
        memory.crossedWrap = ap.pastWrap;
        if (!access.read)
            memory.value = laneValue(access.value, memory.address, size);
        pending.memory[pending.memoryCount++] = memory;
    }
    if (increment == adi::AddressIncrement::Single || increment == adi::AddressIncrement::Packed) {
        const std::uint32_t next = *ap.tar + items * bytes;
        const std::uint32_t wrap = wrapFor(access.apIndex);
        if ((next & ~(wrap - 1)) != (*ap.tar & ~(wrap - 1)))
            ap.pastWrap = true;
        ap.tar = next;
    }
}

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
    for (int i = 0; i < pending.memoryCount; ++i) {
        MemTransaction &memory = pending.memory[i];
        memory.valueKnown = access.valueKnown;
        memory.value = laneValue(access.value, memory.address, memory.size);
    }
}

void AdiDecoder::deliver(Pending &pending)
{
    m_listener.onAccess(pending.access);
    for (int i = 0; i < pending.memoryCount; ++i) {
        const MemTransaction &memory = pending.memory[i];
        m_listener.onMemory(memory);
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
    switch (memory.address) {
    case adi::kDcrdr:
        m_dcrdr = memory.value;
        return;
    case adi::kDcrsr: {
        const int selector = static_cast<int>(memory.value & 0x7F);
        if (!(memory.value & kDcrsrWrite)) {
            m_registerRequested = selector;
            return;
        }
        m_registerRequested.reset();
        event.kind = CoreEventKind::WriteRegister;
        event.reg = adi::coreRegister(selector);
        event.value = m_dcrdr.value_or(0);
        event.valueKnown = m_dcrdr.has_value();
        m_listener.onCore(event);
        return;
    }
    case adi::kDhcsr:
        debugControl(memory);
        return;
    case adi::kAircr: {
        const std::uint32_t reset = memory.value & (kAircrSysResetReq | kAircrVectReset);
        if (!reset)
            return;
        event.kind = CoreEventKind::ResetRequest;
        event.reg = (reset & kAircrSysResetReq) ? "SYSRESETREQ" : "VECTRESET";
        event.value = memory.value;
        event.ignored = (memory.value >> 16) != adi::kVectorKey;
        m_listener.onCore(event);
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
    event.value = memory.value;
    event.ignored = (memory.value >> 16) != adi::kDebugKey;
    const std::uint32_t control = memory.value & (kDhcsrDebugEnable | kDhcsrHalt | kDhcsrStep);
    if (!(control & kDhcsrDebugEnable))
        event.kind = CoreEventKind::DebugOff;
    else if (control & kDhcsrHalt)
        event.kind = CoreEventKind::Halt;
    else if (control & kDhcsrStep)
        event.kind = CoreEventKind::Step;
    else
        event.kind = CoreEventKind::Run;
    const std::optional<std::uint32_t> before = m_debugControl;
    if (!event.ignored)
        m_debugControl = control;
    // Debug enabled on a core not known to be halted is no event: the
    // debugger says hello; a run is a resume from halt or step.
    if (!event.ignored && event.kind == CoreEventKind::Run && !(before && (*before & (kDhcsrHalt | kDhcsrStep))))
        return;
    if (!event.ignored && before && *before == control)
        return;
    m_listener.onCore(event);
}

void AdiDecoder::coreRead(const MemTransaction &memory)
{
    if (memory.size != 32 || memory.address != adi::kDcrdr || !m_registerRequested)
        return;
    CoreEvent event;
    event.device = memory.device;
    event.target = memory.target;
    event.first = memory.first;
    event.last = memory.last;
    event.kind = CoreEventKind::ReadRegister;
    event.reg = adi::coreRegister(*m_registerRequested);
    event.value = memory.value;
    event.valueKnown = memory.valueKnown;
    m_registerRequested.reset();
    m_listener.onCore(event);
}

} // namespace kx::analyzer
