/*
 * Turns one decoded record of the ARM debug layers into a line of text, a jsonl object or a csv
 * row, appended to the caller's string. The record functions write their fields in a fixed order
 * and leave hex numbers, register names and AP names to the small helpers at the top, so the
 * formats agree on digits and wording. No state is kept between calls and the string is not
 * cleared first, so records can come in any order. A record value that is not known shows as a
 * question mark in text, null in jsonl and an empty field in csv.
 */
#include "debug_lines.h"

#include "adi_registers.h"
#include "scan_lines.h"

#include <cstring>
#include <string_view>

namespace kx::analyzer {

namespace {

// Digits of a 32-bit value; writeWideHex() doubles them for 64 bits.
constexpr int kValueDigits = 8;
constexpr int kRegisterDigits = 2;
constexpr int kRegisterDigitsV6 = 3; // ADIv6's AP registers lie in 4 KB

// An access that carries an AP base address gets three digits for its register, as in 0xD00; one
// without gets two, as in 0x04.
int registerDigits(const DebugAccess &access) { return access.apAddress ? kRegisterDigitsV6 : kRegisterDigits; }

// 8 digits, or 16 for what does not fit in them (a 64-bit item, an address
// above 4 GB).
char *writeWideHex(char *at, std::uint64_t value, bool wide)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    *at++ = '0', *at++ = 'x';
    // The highest digit goes out first. For 0x20000000 d runs from 7 down to 0, for 0x100000000 it
    // starts at 15 and gives 0x0000000100000000. With wide set a small value keeps its 16 digits
    // too.
    for (int d = (wide || value > 0xFFFFFFFFu ? 2 : 1) * kValueDigits - 1; d >= 0; --d)
        *at++ = kDigits[(value >> (4 * d)) & 0xF];
    // Points one past the last digit. No terminating null is written, so callers work out the
    // length from this pointer.
    return at;
}

void appendWideHex(std::string &out, std::uint64_t value, bool wide)
{
    // The longest result is 0x and 16 digits, 18 characters.
    char digits[20];
    out.append(digits, static_cast<std::size_t>(writeWideHex(digits, value, wide) - digits));
}

// The AP: its APSEL, or on ADIv6 its base address.
void appendApName(std::string &out, int apIndex, const std::optional<std::uint64_t> &apAddress)
{
    // The base address wins where both are set. A negative index means that the AP is not known.
    if (apAddress)
        appendWideHex(out, *apAddress, false);
    else if (apIndex >= 0)
        appendNumber(out, apIndex);
    else
        out += '?';
}

// The key itself tells the two kinds of AP apart: ap holds a plain number or null, ap_address a
// hex string. A reader has to look for both.
void appendJsonAp(std::string &out, int apIndex, const std::optional<std::uint64_t> &apAddress)
{
    if (apAddress) {
        out += ",\"ap_address\":\"";
        appendWideHex(out, *apAddress, false);
        out += '"';
        return;
    }
    out += ",\"ap\":";
    if (apIndex >= 0)
        appendNumber(out, apIndex);
    else
        out += "null";
}

void appendSamples(std::string &out, std::int64_t first, std::int64_t last)
{
    out += " samples ";
    appendNumber(out, first);
    out += '-';
    appendNumber(out, last);
}

void appendJsonSamples(std::string &out, std::int64_t first, std::int64_t last)
{
    out += ",\"first\":";
    appendNumber(out, first);
    out += ",\"last\":";
    appendNumber(out, last);
}

// The value is quoted because JSON has no hex numbers. An unknown one is a bare null, so that it
// cannot be taken for a zero that was really seen.
void appendJsonHex(std::string &out, const char *key, bool known, std::uint32_t value, int digits)
{
    out += ",\"";
    out += key;
    out += "\":";
    if (!known) {
        out += "null";
        return;
    }
    out += '"';
    appendFixedHex(out, value, digits);
    out += '"';
}

// A null name becomes a bare null rather than an empty string.
void appendJsonName(std::string &out, const char *key, const char *name)
{
    out += ",\"";
    out += key;
    out += "\":";
    if (!name) {
        out += "null";
        return;
    }
    out += '"';
    out += name; // register names need no escapes
    out += '"';
}

void appendStickyNames(std::string &out, std::uint32_t bits, const char *separator)
{
    bool first = true;
    for (int bit = 0; bit < 32; ++bit) {
        // Bits without a name are passed over before a separator is written, so they leave no gap
        // in the list. The unsigned 1u keeps the shift to bit 31 well defined.
        if (!(bits & (1u << bit)) || !adi::stickyName(bit))
            continue;
        if (!first)
            out += separator;
        first = false;
        out += adi::stickyName(bit);
    }
}

void appendJsonSticky(std::string &out, const char *key, std::uint32_t bits)
{
    // With no bits set the key is left out altogether, so its absence means none.
    if (!bits)
        return;
    out += ",\"";
    out += key;
    out += "\":[\"";
    // The separator closes one string and opens the next: two names A and B come out as ["A","B"]
    // between the brackets written here.
    appendStickyNames(out, bits, "\",\"");
    out += "\"]";
}

// "CTRL/STAT", or "0x04 (bank unknown)" where SELECT is not known.
void appendRegister(std::string &out, const DebugAccess &access)
{
    // Without a name the address stands in for it. That alone does not mean an unknown bank, so
    // the note depends on bankKnown and not on the missing name.
    if (access.reg) {
        out += access.reg;
        return;
    }
    appendFixedHex(out, static_cast<unsigned>(access.address), registerDigits(access));
    if (!access.bankKnown)
        out += " (bank unknown)";
}

const char *operation(bool read) { return read ? "read" : "write"; }

void appendTarget(std::string &out, const std::optional<std::uint32_t> &target)
{
    if (!target)
        return;
    out += " target ";
    appendFixedHex(out, *target, kValueDigits);
}

} // namespace

const char *coreEventName(CoreEventKind kind)
{
    // There is no default, so a compiler that checks switches over enums can point out a kind
    // added without a name. The last kind leaves by break for the return below, which gives the
    // function a result on every path.
    switch (kind) {
    case CoreEventKind::ReadRegister: return "read";
    case CoreEventKind::WriteRegister: return "write";
    case CoreEventKind::Halt: return "halt";
    case CoreEventKind::Step: return "step";
    case CoreEventKind::Run: return "run";
    case CoreEventKind::DebugOff: return "debug_off";
    case CoreEventKind::ResetRequest: break;
    }
    return "reset_request";
}

// The value and the ACK are on every line, while the notes in brackets show up only when there is
// something to tell. A good access without sticky bits therefore goes straight from its ACK to the
// target, if it has one, and the samples.
void appendAccessLine(std::string &out, const DebugAccess &access)
{
    if (access.ap) {
        out += "[AP ";
        appendApName(out, access.apIndex, access.apAddress);
        out += "] ";
    } else {
        out += "[DP] ";
    }
    out += operation(access.read);
    out += ' ';
    appendRegister(out, access);
    out += " = ";
    if (access.valueKnown)
        appendFixedHex(out, access.value, kValueDigits);
    else
        out += '?';
    out += ' ';
    out += ackName(access.ack);
    if (access.parityError)
        out += " (bad parity)";
    if (access.sticky) {
        out += " (";
        appendStickyNames(out, access.sticky, " ");
        out += ')';
    }
    if (access.clears) {
        out += " (clears ";
        appendStickyNames(out, access.clears, " ");
        out += ')';
    }
    appendTarget(out, access.target);
    appendSamples(out, access.first, access.last);
}

void appendMemoryLine(std::string &out, const MemTransaction &memory)
{
    out += "[MEM] ";
    out += operation(memory.read);
    // The size is joined to the operation, so a 32-bit read starts as read32.
    appendNumber(out, memory.size);
    out += ' ';
    appendWideHex(out, memory.address, false);
    out += " = ";
    // Only a 64-bit item asks for 16 digits: the value 1 is written 0x0000000000000001 there and
    // 0x00000001 for the smaller sizes.
    if (memory.valueKnown)
        appendWideHex(out, memory.value, memory.size == 64);
    else
        out += '?';
    if (memory.crossedWrap)
        out += " (address past the auto-increment boundary)";
    // Text names the AP only when it is known by its base address; an APSEL index is left to jsonl
    // and csv.
    if (memory.apAddress) {
        out += " AP ";
        appendApName(out, memory.apIndex, memory.apAddress);
    }
    appendTarget(out, memory.target);
    appendSamples(out, memory.first, memory.last);
}

void appendCoreLine(std::string &out, const CoreEvent &event)
{
    out += "[CORE] ";
    switch (event.kind) {
    case CoreEventKind::ReadRegister:
    case CoreEventKind::WriteRegister:
        // Register accesses share their words with jsonl. The other kinds have their own wording
        // here, such as "debug off" for debug_off.
        out += coreEventName(event.kind);
        out += ' ';
        out += event.reg ? event.reg : "unknown register";
        out += " = ";
        if (event.valueKnown)
            appendFixedHex(out, event.value, kValueDigits);
        else
            out += '?';
        break;
    case CoreEventKind::Halt: out += "halt"; break;
    case CoreEventKind::Step: out += "step"; break;
    case CoreEventKind::Run: out += "run"; break;
    case CoreEventKind::DebugOff: out += "debug off"; break;
    case CoreEventKind::ResetRequest:
        out += "reset request (";
        // A reset request must come with its register's name: a null pointer cannot be appended to
        // a string.
        out += event.reg;
        out += ')';
        break;
    }
    // An ignored event keeps its usual wording and gets the reason after it, so the attempt stays
    // visible in the listing.
    if (event.ignored) {
        out += event.kind == CoreEventKind::ResetRequest ? " ignored by the core: AIRCR written without VECTKEY"
                                                         : " ignored by the core: DHCSR written without DBGKEY";
    }
    appendTarget(out, event.target);
    appendSamples(out, event.first, event.last);
}

void appendSwdEventLine(std::string &out, const SwdEvent &event)
{
    out += "[SWD] ";
    switch (event.kind) {
    case SwdEventKind::LineReset: out += "line reset"; break;
    case SwdEventKind::JtagToSwd: out += "JTAG-to-SWD switch"; break;
    case SwdEventKind::SwdToJtag: out += "SWD-to-JTAG switch"; break;
    case SwdEventKind::Dormant: out += "switch to dormant"; break;
    case SwdEventKind::Activation: out += "dormant: SWD selected and activated"; break;
    case SwdEventKind::DormantToJtag: out += "dormant: JTAG selected and activated"; break;
    case SwdEventKind::ParityError: out += "parity error: the data is not taken"; break;
    case SwdEventKind::ProtocolError: out += "protocol error: no valid ACK, framing lost until the next line reset"; break;
    }
    appendSamples(out, event.first, event.last);
}

// The keys up to addr, then value, ack and the samples, are in each record, apart from the AP's,
// which only AP accesses have. The others are written only when they say something.
void appendJsonAccess(std::string &out, const DebugAccess &access)
{
    out += access.ap ? "{\"type\":\"ap\"" : "{\"type\":\"dp\"";
    out += access.transport == DebugTransport::Swd ? ",\"transport\":\"swd\"" : ",\"transport\":\"jtag\"";
    out += ",\"device\":";
    appendNumber(out, access.device);
    if (access.ap)
        appendJsonAp(out, access.apIndex, access.apAddress);
    out += ",\"op\":\"";
    out += operation(access.read);
    out += '"';
    appendJsonName(out, "reg", access.reg);
    appendJsonHex(out, "addr", true, static_cast<unsigned>(access.address), registerDigits(access));
    // The bank key appears only as null, for a SELECT that is not known; a known bank gets no key.
    if (!access.bankKnown)
        out += ",\"bank\":null";
    appendJsonHex(out, "value", access.valueKnown, access.value, kValueDigits);
    out += ",\"ack\":\"";
    out += ackName(access.ack);
    out += '"';
    // A good parity is not written, so a missing key must not be read as unknown.
    if (access.parityError)
        out += ",\"parity\":\"bad\"";
    appendJsonSticky(out, "sticky", access.sticky);
    appendJsonSticky(out, "clears", access.clears);
    if (access.target)
        appendJsonHex(out, "target", true, *access.target, kValueDigits);
    appendJsonSamples(out, access.first, access.last);
    out += '}';
}

void appendJsonMemory(std::string &out, const MemTransaction &memory)
{
    // The commonest record of a session: made in one buffer, written once.
    char line[256];
    // Nothing checks for room. With every optional key present, device and size at 11 characters,
    // sample numbers at 20 and 64-bit hex at 20 with its quotes, a record takes 252 of the 256
    // bytes. A new key or a longer one needs a larger buffer.
    char *at = line;
    // Both lambdas hold the write position by reference and move it on, so the pieces land in the
    // order of the calls.
    auto put = [&at](std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    };
    auto hex = [&at](std::uint64_t value, bool wide = false) {
        *at++ = '"';
        at = writeWideHex(at, value, wide);
        *at++ = '"';
    };
    put("{\"type\":\"mem\",\"device\":");
    at = writeDecimal(at, memory.device);
    if (memory.apAddress) {
        put(",\"ap_address\":");
        hex(*memory.apAddress);
    } else {
        put(",\"ap\":");
        at = writeDecimal(at, memory.apIndex);
    }
    put(memory.read ? ",\"op\":\"read\",\"size\":" : ",\"op\":\"write\",\"size\":");
    at = writeDecimal(at, memory.size);
    put(",\"addr\":");
    hex(memory.address);
    put(",\"value\":");
    if (memory.valueKnown)
        hex(memory.value, memory.size == 64);
    else
        put("null");
    if (memory.crossedWrap)
        put(",\"crossed\":true");
    // The target has 32 bits, so this gives the same eight digits as appendJsonHex() in the other
    // records.
    if (memory.target) {
        put(",\"target\":");
        hex(*memory.target);
    }
    put(",\"first\":");
    at = writeDecimal(at, memory.first);
    put(",\"last\":");
    at = writeDecimal(at, memory.last);
    *at++ = '}';
    // The caller's string is touched only here, with one append of the whole record.
    out.append(line, static_cast<std::size_t>(at - line));
}

void appendJsonCore(std::string &out, const CoreEvent &event)
{
    out += "{\"type\":\"core\",\"device\":";
    appendNumber(out, event.device);
    out += ",\"op\":\"";
    out += coreEventName(event.kind);
    out += '"';
    // The reg key belongs to these two kinds and the reset request, where it is null if the name
    // is missing. Halt, step, run and debug_off have no such key, but they do have value, null
    // when not known.
    const bool registerAccess = event.kind == CoreEventKind::ReadRegister || event.kind == CoreEventKind::WriteRegister;
    if (registerAccess || event.kind == CoreEventKind::ResetRequest)
        appendJsonName(out, "reg", event.reg);
    appendJsonHex(out, "value", event.valueKnown, event.value, kValueDigits);
    if (event.ignored)
        out += ",\"ignored\":true";
    if (event.target)
        appendJsonHex(out, "target", true, *event.target, kValueDigits);
    appendJsonSamples(out, event.first, event.last);
    out += '}';
}

void appendJsonSwdEvent(std::string &out, const SwdEvent &event)
{
    out += "{\"type\":\"swd\",\"event\":\"";
    out += swdEventName(event.kind);
    out += '"';
    appendJsonSamples(out, event.first, event.last);
    out += '}';
}

// The eleven names must match the fields of appendCsvAccess() one for one. Parity, sticky bits,
// cleared bits and target have no column and are found only in text and jsonl.
void appendCsvAccessHeader(std::string &out) { out += "type,transport,device,ap,op,reg,addr,value,ack,first,last"; }

void appendCsvAccess(std::string &out, const DebugAccess &access)
{
    out += access.ap ? "ap," : "dp,";
    out += access.transport == DebugTransport::Swd ? "swd," : "jtag,";
    appendNumber(out, access.device);
    out += ',';
    // A DP access, or an AP that is not known, leaves the field empty; the comma after it is
    // written all the same, which keeps the later columns in place.
    if (access.ap && (access.apIndex >= 0 || access.apAddress))
        appendApName(out, access.apIndex, access.apAddress);
    out += ',';
    out += operation(access.read);
    out += ',';
    // An unnamed register leaves its field empty, and the address in the next column still
    // identifies it. Fields are not quoted, so a name must not hold a comma.
    if (access.reg)
        out += access.reg;
    out += ',';
    appendFixedHex(out, static_cast<unsigned>(access.address), registerDigits(access));
    out += ',';
    if (access.valueKnown)
        appendFixedHex(out, access.value, kValueDigits);
    out += ',';
    out += ackName(access.ack);
    out += ',';
    appendNumber(out, access.first);
    out += ',';
    appendNumber(out, access.last);
}

void appendCsvMemoryHeader(std::string &out) { out += "type,device,ap,op,size,addr,value,first,last"; }

// The nine fields follow appendCsvMemoryHeader(). The AP column takes an APSEL or a base address,
// whichever the record has.
void appendCsvMemory(std::string &out, const MemTransaction &memory)
{
    out += "mem,";
    appendNumber(out, memory.device);
    out += ',';
    appendApName(out, memory.apIndex, memory.apAddress);
    out += ',';
    out += operation(memory.read);
    out += ',';
    appendNumber(out, memory.size);
    out += ',';
    appendWideHex(out, memory.address, false);
    out += ',';
    if (memory.valueKnown)
        appendWideHex(out, memory.value, memory.size == 64);
    out += ',';
    appendNumber(out, memory.first);
    out += ',';
    appendNumber(out, memory.last);
}

void appendCsvCoreHeader(std::string &out) { out += "type,device,op,reg,value,first,last"; }

// Each row has all seven fields, with reg and value empty where the event has none. The ignored
// mark and the target are left to text and jsonl.
void appendCsvCore(std::string &out, const CoreEvent &event)
{
    out += "core,";
    appendNumber(out, event.device);
    out += ',';
    out += coreEventName(event.kind);
    out += ',';
    if (event.reg)
        out += event.reg;
    out += ',';
    if (event.valueKnown)
        appendFixedHex(out, event.value, kValueDigits);
    out += ',';
    appendNumber(out, event.first);
    out += ',';
    appendNumber(out, event.last);
}

} // namespace kx::analyzer
