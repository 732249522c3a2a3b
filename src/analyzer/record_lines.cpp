/*
 * Turns decoded events into text records, JSON objects or CSV rows, appended to the caller's
 * string without a line end. Nothing is kept between calls. Scan records are written through a
 * LineRoom, which can hand a long line on through LinePieces, while most of the short ones append
 * directly. Most functions write a whole record, but appendJsonTaps writes a single member and the
 * two functions ending in Rest finish an object that the caller has begun.
 */
#include "record_lines.h"

#include "scan_lines.h"
#include "tap/tap_table.h"

namespace kx::analyzer {

namespace {

// Samples count from 1, so 0 stands for no sample and must not appear as a number.
void appendNumberOrNull(std::string &out, std::int64_t value)
{
    if (value == 0)
        out += "null";
    else
        appendNumber(out, value);
}

// A fixed-width hex value as a JSON string.
void appendHexOf(std::string &out, unsigned value, int digits)
{
    // JSON has no hex numbers, so the value has to be a string.
    out += '"';
    appendFixedHex(out, value, digits);
    out += '"';
}

// True for zero bits as well, so a caller that needs real ones must check the length itself.
bool allOnes(const std::uint64_t *words, std::int64_t bits)
{
    for (std::int64_t w = 0; w < bits / 64; ++w)
        if (words[w] != ~std::uint64_t(0))
            return false;
    const std::int64_t rest = bits % 64;
    // For 70 bits, word 0 must be full and word 1 must equal 0x3F, which also requires the unused
    // bits above the scan to be zero. Testing rest first avoids a shift by 64 and a read past the
    // last word.
    return rest == 0 || words[bits / 64] == (~std::uint64_t(0) >> (64 - rest));
}

// {"type":"...","sample":N}: a record of one moment.
void appendJsonAt(std::string &out, std::string_view type, std::int64_t sample)
{
    // The type goes in without escaping, so it must be a plain name such as the literals passed
    // below.
    out += "{\"type\":\"";
    out += type;
    out += "\",\"sample\":";
    appendNumber(out, sample);
    out += '}';
}

const char *kindName(ScanKind kind) { return kind == ScanKind::IR ? "IR" : "DR"; }

} // namespace

void appendJsonString(std::string &out, std::string_view text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte from 0x80 up is negative and would pass for a control
        // character; as unsigned it is copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += kDigits[u >> 4];
            out += kDigits[u & 0x0F];
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendJsonScan(std::string &out, const ScanView &scan, LinePieces *pieces)
{
    LineRoom room(out, LineRoom::forScan(scan, pieces), pieces);
    const auto numberOrNull = [&room](std::int64_t value) {
        if (value == 0)
            room.put("null");
        else
            room.number(value);
    };
    if (scan.kind == ScanKind::IR)
        room.put("{\"type\":\"scan\",\"reg\":\"IR\",\"bits\":");
    else
        room.put("{\"type\":\"scan\",\"reg\":\"DR\",\"bits\":");
    room.number(scan.bits);
    // A scan that shifted nothing has no value, so both sides are null and not a bare 0x.
    if (scan.bits == 0) {
        room.put(",\"tdi\":null,\"tdo\":null,\"first\":");
    } else {
        room.put(",\"tdi\":\"0x");
        room.scanHex(scan, false);
        room.put("\",\"tdo\":\"0x");
        room.scanHex(scan, true);
        room.put("\",\"first\":");
    }
    // The first and last members are the samples of the first and last shift, not scan.first and
    // scan.last, which this record leaves out.
    numberOrNull(scan.firstShift);
    room.put(",\"last\":");
    numberOrNull(scan.lastShift);
    room.put(",\"update\":");
    numberOrNull(scan.update);
    if (scan.complete)
        room.put(",\"complete\":true");
    else
        room.put(",\"complete\":false");
    // All ones is BYPASS for every device of any chain; other codes are the maker's.
    if (scan.kind == ScanKind::IR && scan.bits > 0 && allOnes(scan.tdi, scan.bits))
        room.put(",\"instruction\":\"BYPASS\"");
    room.put('}');
}

// Writes the plain scan record, then reopens it to add one entry per device. The tdi and tdo
// vectors are scratch space refilled for each slice, so their contents mean nothing to the caller
// afterwards. Without slices the plain record stands as it is.
void appendJsonScan(std::string &out, const DeviceScan &split, std::vector<std::uint64_t> &tdi,
                    std::vector<std::uint64_t> &tdo, LinePieces *pieces)
{
    appendJsonScan(out, *split.scan, pieces);
    if (split.sliceCount == 0)
        return;
    // This needs the brace to be the last character in out when the plain overload returns, even
    // if earlier parts of the line went off through pieces. Anything added after the brace there
    // would break the record here.
    out.pop_back(); // the closing brace
    const bool ir = split.scan->kind == ScanKind::IR;
    out += ",\"taps\":[";
    for (std::size_t i = 0; i < split.sliceCount; ++i) {
        const TapSlice &slice = split.slices[i];
        out += i == 0 ? "{\"device\":" : ",{\"device\":";
        appendNumber(out, slice.device);
        out += ",\"bits\":";
        appendNumber(out, slice.bits);
        // An IR slice carries only the instruction shifted in; its TDO bits are left to the whole
        // scan's value.
        if (ir) {
            sliceWords(split.scan->tdi, slice, tdi);
            out += ",\"instruction\":\"0x";
            appendHex(out, tdi.data(), slice.bits);
            out += "\",\"name\":";
            if (slice.name.empty())
                out += "null";
            else
                appendJsonString(out, slice.name);
            out += '}';
            continue;
        }
        // A bypassed device's entry ends at the flag, so it has no tdi, tdo or instruction member.
        if (slice.bypass) {
            out += ",\"bypass\":true}";
            continue;
        }
        if (split.scan->spill && pieces) {
            // A spilled scan's values go from its spill in pieces.
            LineRoom room(out, LineRoom::kRestOfLine, pieces);
            // The room exists only within this branch, so it is gone before the code below appends
            // to out directly again.
            room.put(",\"tdi\":\"0x");
            room.sliceHexInPieces(*split.scan->spill, false, split.scan->tdi, slice);
            room.put("\",\"tdo\":\"0x");
            room.sliceHexInPieces(*split.scan->spill, true, split.scan->tdo, slice);
            room.put("\",\"instruction\":");
        } else {
            sliceWords(split.scan->tdi, slice, tdi);
            sliceWords(split.scan->tdo, slice, tdo);
            out += ",\"tdi\":\"0x";
            appendHex(out, tdi.data(), slice.bits);
            out += "\",\"tdo\":\"0x";
            appendHex(out, tdo.data(), slice.bits);
            out += "\",\"instruction\":";
        }
        // The name is preferred, then the code in hex, and null is left for a device whose
        // instruction has not been seen or is otherwise not known.
        if (!slice.name.empty()) {
            appendJsonString(out, slice.name);
        } else if (slice.instructionKnown) {
            out += '"';
            appendInstructionHex(out, slice.instruction, 64);
            out += '"';
        } else {
            out += "null";
        }
        out += '}';
    }
    out += "]}";
}

// Writes the taps member alone, with no braces or commas around it, so the caller must supply the
// object. A device's number is its index in chain.taps().
void appendJsonTaps(std::string &out, const ChainModel &chain)
{
    const bool known = chain.known();
    out += "\"taps\":[";
    const std::vector<ChainTap> &taps = chain.taps();
    for (std::size_t d = 0; d < taps.size(); ++d) {
        const ChainTap &tap = taps[d];
        out += d == 0 ? "{\"device\":" : ",{\"device\":";
        appendNumber(out, static_cast<std::int64_t>(d));
        out += ",\"idcode\":";
        if (tap.hasIdcode)
            appendHexOf(out, tap.idcode.value, 8);
        else
            out += "null";
        out += ",\"irlen\":";
        // A length of 0 means not known and becomes null.
        if (tap.irLength > 0)
            appendNumber(out, tap.irLength);
        else
            out += "null";
        out += ",\"name\":";
        if (const std::string_view name = tapName(tap); !name.empty())
            appendJsonString(out, name);
        else
            out += "null";
        // Only an IDCODE that was read and found invalid gives false. A device without one has a
        // null idcode and still says valid true.
        out += tap.hasIdcode && !tap.idcode.valid ? ",\"valid\":false" : ",\"valid\":true";
        // While the chain is not known the openocd member is absent, not null, so a reader has to
        // test for it.
        if (known) {
            out += ",\"openocd\":";
            // The declaration is built in a string of its own because it must be escaped before it
            // enters the record.
            std::string line;
            appendOpenOcdDeclaration(line, static_cast<int>(d), tap);
            appendJsonString(out, line);
        }
        out += '}';
    }
    out += ']';
}

void appendJsonAssumed(std::string &out, std::int64_t sample, int state)
{
    out += "{\"type\":\"assumed\",\"state\":\"";
    // The state indexes the table unchecked, so it must be a real TAP state; a negative one would
    // turn into a huge index.
    out += tap::kTapTable[static_cast<std::size_t>(state)].name;
    out += "\",\"sample\":";
    appendNumber(out, sample);
    out += '}';
}

void appendJsonTrst(std::string &out, std::int64_t sample)
{
    appendJsonAt(out, "trst", sample);
}

void appendJsonSrst(std::string &out, std::int64_t sample, bool asserted)
{
    out += "{\"type\":\"srst\",\"sample\":";
    appendNumber(out, sample);
    out += asserted ? ",\"asserted\":true}" : ",\"asserted\":false}";
}

void appendJsonWarning(std::string &out, std::string_view kind, std::int64_t sample, std::int64_t count)
{
    out += "{\"type\":\"warning\",\"kind\":";
    // Unlike a record's type, the kind comes from the caller and is escaped.
    appendJsonString(out, kind);
    out += ",\"sample\":";
    appendNumber(out, sample);
    out += ",\"count\":";
    appendNumber(out, count);
    out += '}';
}

void appendJsonReset(std::string &out, std::int64_t first, std::int64_t last)
{
    // The fixed text takes 33 characters and the two 64-bit numbers at most 20 each, 73 in all,
    // which fits in 80.
    LineRoom room(out, 80);
    room.put("{\"type\":\"reset\",\"first\":");
    room.number(first);
    room.put(",\"last\":");
    room.number(last);
    room.put('}');
}

void appendJsonState(std::string &out, std::int64_t sample, int state)
{
    // State names need no escapes.
    const std::string_view name = tap::kTapTable[static_cast<std::size_t>(state)].name;
    // Here the fixed text is 37 characters and the number at most 20, so 64 plus the name is
    // enough.
    LineRoom room(out, 64 + name.size());
    room.put("{\"type\":\"state\",\"state\":\"");
    room.put(name);
    room.put("\",\"sample\":");
    room.number(sample);
    room.put('}');
}

void appendJsonUnknown(std::string &out, std::int64_t until)
{
    out += "{\"type\":\"unknown\",\"until\":";
    // An until of 0 is written as null, meaning that no sample ended the unknown stretch.
    appendNumberOrNull(out, until);
    out += '}';
}

void appendJsonGap(std::string &out, std::int64_t sample)
{
    appendJsonAt(out, "gap", sample);
}

void appendJsonChain(std::string &out, std::int64_t scan, const ChainInfo &chain)
{
    out += "{\"type\":\"chain\",\"scan\":";
    appendNumber(out, scan);
    appendJsonChainRest(out, chain);
}

// Starts with a comma and closes the object, so the caller must have opened one and written at
// least one member.
void appendJsonChainRest(std::string &out, const ChainInfo &chain)
{
    out += ",\"devices\":";
    appendNumber(out, static_cast<std::int64_t>(chain.devices.size()));
    out += ",\"idcodes\":[";
    for (std::size_t d = 0; d < chain.devices.size(); ++d) {
        if (d > 0)
            out += ',';
        // A device without an IDCODE still takes a place as null, which keeps the list's positions
        // equal to the device numbers and its length equal to devices.
        if (chain.devices[d].hasIdcode)
            appendHexOf(out, chain.devices[d].idcode.value, 8);
        else
            out += "null";
    }
    out += chain.cutShort ? "],\"complete\":false}" : "],\"complete\":true}";
}

void appendJsonIdcode(std::string &out, std::int64_t scan, int device, const IdcodeInfo &idcode)
{
    out += "{\"type\":\"idcode\",\"scan\":";
    appendNumber(out, scan);
    out += ",\"device\":";
    appendNumber(out, device);
    out += ",\"value\":";
    // The value, part and id are hex strings of fixed width, while version and bank are plain
    // numbers.
    appendHexOf(out, idcode.value, 8);
    out += ",\"version\":";
    appendNumber(out, idcode.version);
    out += ",\"part\":";
    appendHexOf(out, idcode.part, 4);
    out += ",\"bank\":";
    appendNumber(out, idcode.bank);
    out += ",\"id\":";
    appendHexOf(out, idcode.id, 2);
    // An invalid IDCODE is not looked up, so it cannot borrow the name of a part that happens to
    // share its bits.
    const KnownPart *part = idcode.valid ? knownPart(idcode.value) : nullptr;
    out += ",\"manufacturer\":";
    // A known part whose maker field is no JEP106 code suppresses the manufacturer, though its own
    // name is still written below.
    if (idcode.manufacturer.empty() || (part && !part->jep106Maker))
        out += "null";
    else
        appendJsonString(out, idcode.manufacturer);
    out += ",\"name\":";
    if (part)
        appendJsonString(out, part->name);
    else
        out += "null";
    out += idcode.valid ? ",\"valid\":true}" : ",\"valid\":false}";
}

void appendJsonIrLengths(std::string &out, std::int64_t scan,
                         const std::vector<std::vector<int>> &fits, bool more)
{
    out += "{\"type\":\"ir_lengths\",\"scan\":";
    appendNumber(out, scan);
    appendJsonIrLengthsRest(out, fits, more);
}

// Each inner list is one possible set of IR lengths, one per device: {4, 5} and {5, 4} give
// [[4,5],[5,4]]. No fits give an empty list. Like the chain's Rest function, it continues an
// object already begun.
void appendJsonIrLengthsRest(std::string &out, const std::vector<std::vector<int>> &fits, bool more)
{
    out += ",\"fits\":[";
    for (std::size_t f = 0; f < fits.size(); ++f) {
        out += f > 0 ? ",[" : "[";
        for (std::size_t d = 0; d < fits[f].size(); ++d) {
            if (d > 0)
                out += ',';
            appendNumber(out, fits[f][d]);
        }
        out += ']';
    }
    out += more ? "],\"more\":true}" : "],\"more\":false}";
}

void appendJsonSummary(std::string &out, const AnalysisTotals &totals)
{
    out += "{\"type\":\"summary\",\"samples\":";
    // These are counts, not sample numbers, so a zero is written as 0 and never as null.
    appendNumber(out, totals.samples);
    out += ",\"edges\":";
    appendNumber(out, totals.edges);
    out += ",\"ir\":";
    appendNumber(out, totals.irScans);
    out += ",\"dr\":";
    appendNumber(out, totals.drScans);
    out += ",\"resets\":";
    appendNumber(out, totals.resets);
    out += ",\"gaps\":";
    appendNumber(out, totals.gaps);
    out += '}';
}

void appendCsvHeader(std::string &out)
{
    // The order must match both branches of appendCsvScan. As in the JSON record, first and last
    // are the shift samples.
    out += "reg,bits,tdi,tdo,first,last,update,complete";
}

void appendCsvScan(std::string &out, const ScanView &scan, LinePieces *pieces)
{
    // This branch and the one below must produce the same columns; they differ only in where the
    // hex values come from.
    if (scan.spill && pieces) {
        // A spilled scan's values go from its spill in pieces.
        LineRoom room(out, LineRoom::forScan(scan, pieces), pieces);
        room.put(kindName(scan.kind));
        room.put(',');
        room.number(scan.bits);
        room.put(",0x");
        room.scanHex(scan, false);
        room.put(",0x");
        room.scanHex(scan, true);
        room.put(',');
        // A missing sample leaves its field empty, but the comma is still written so that later
        // columns keep their place: a scan without an update ends in 10,13,,false.
        if (scan.firstShift != 0)
            room.number(scan.firstShift);
        room.put(',');
        if (scan.lastShift != 0)
            room.number(scan.lastShift);
        room.put(',');
        if (scan.update != 0)
            room.number(scan.update);
        if (scan.complete)
            room.put(",true");
        else
            room.put(",false");
        return;
    }
    const auto numberOrEmpty = [&out](std::int64_t value) {
        if (value != 0)
            appendNumber(out, value);
    };
    out += kindName(scan.kind);
    out += ',';
    appendNumber(out, scan.bits);
    out += ",0x";
    appendHex(out, scan.tdi, scan.bits);
    out += ",0x";
    appendHex(out, scan.tdo, scan.bits);
    out += ',';
    numberOrEmpty(scan.firstShift);
    out += ',';
    numberOrEmpty(scan.lastShift);
    out += ',';
    numberOrEmpty(scan.update);
    out += scan.complete ? ",true" : ",false";
}

} // namespace kx::analyzer
