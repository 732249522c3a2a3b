/*
 * Builds the analysis's text lines, each appended to the caller's string without its line break.
 * Short pieces go straight onto the string, while scan lines and device slices are written through
 * a LineRoom, whose pointer needs enough room set aside beforehand and whose destructor settles
 * what the string gains. Numbers and hex values come down to writeDecimal and writeHex, which
 * write at a raw pointer and return the new end. Values in a spill file take another path when a
 * LinePieces is given: words are read top piece first, turned into digits in the string itself,
 * and passed on whenever the string grows long.
 */
#include "scan_lines.h"

#include "tap/tap_table.h"

#include <algorithm>
#include <cstring>

namespace kx::analyzer {

namespace {

constexpr std::int64_t kBitsPerDigit = 4;
constexpr std::int64_t kDigitsPerWord = 16;
// The words a spilled scan's value is read and written in at a time.
constexpr std::int64_t kPieceWords = 4096;

// Shared by finished and unfinished scan lines, after their bracketed tag. The caller must size
// the room with LineRoom::forScan, since nothing here checks the space left.
void appendScanBody(LineRoom &room, const ScanView &scan)
{
    room.number(scan.bits);
    room.put(" bits TDI=0x");
    room.scanHex(scan, false);
    room.put(" TDO=0x");
    room.scanHex(scan, true);
    room.put(" samples ");
    room.number(scan.first);
    room.put('-');
    room.number(scan.last);
}

constexpr char kDigits[] = "0123456789ABCDEF";

} // namespace


// Sample numbers are most of what the lines say: they are written four
// digits at a time from the end, each four split into two pairs, which
// keeps the chain of divisions short.
char *writeDecimal(char *at, std::int64_t value)
{
    // Indexed by a digit count: kPowers[n] is the smallest number of n + 1 digits. The last entry,
    // 10 to the 19th, fits only because the type is unsigned.
    static constexpr std::uint64_t kPowers[] = {1ull,
                                                10ull,
                                                100ull,
                                                1000ull,
                                                10000ull,
                                                100000ull,
                                                1000000ull,
                                                10000000ull,
                                                100000000ull,
                                                1000000000ull,
                                                10000000000ull,
                                                100000000000ull,
                                                1000000000000ull,
                                                10000000000000ull,
                                                100000000000000ull,
                                                1000000000000000ull,
                                                10000000000000000ull,
                                                100000000000000000ull,
                                                1000000000000000000ull,
                                                10000000000000000000ull};
    std::uint64_t v = static_cast<std::uint64_t>(value);
    if (value < 0) {
        *at++ = '-';
        // Negated as unsigned, so the smallest int64 gives 2^63 here, where negating the signed
        // value would overflow.
        v = 0 - v;
    }
    // Zero has to leave here, because __builtin_clzll is undefined for 0.
    if (v < 10) {
        *at = static_cast<char>('0' + v);
        return at + 1;
    }
    // ⌊log10⌋ from ⌊log2⌋, then one comparison to settle it.
    const unsigned log2 = 63u - static_cast<unsigned>(__builtin_clzll(v));
    // 1233/4096 approximates log10(2), so this gives the digit count or one less. For 1000, log2
    // is 9 and 10 * 1233 >> 12 is 3; 1000 >= kPowers[3] then makes it 4. For 99 it gives 2, and 99
    // < kPowers[2] leaves it there.
    unsigned digits = (log2 + 1) * 1233 >> 12;
    digits += v >= kPowers[digits] ? 1 : 0;
    char *const end = at + digits;
    char *p = end;
    // With 1234567 the end is 7 characters on: the loop writes 4567 and leaves 123, then 23 goes
    // in as a pair and 1 as the single top digit.
    while (v >= 10000) {
        const auto four = static_cast<unsigned>(v % 10000);
        v /= 10000;
        p -= 4;
        std::memcpy(p, kDecimalPairs + 2 * (four / 100), 2);
        std::memcpy(p + 2, kDecimalPairs + 2 * (four % 100), 2);
    }
    const auto rest = static_cast<unsigned>(v);
    if (rest >= 100) {
        p -= 2;
        std::memcpy(p, kDecimalPairs + 2 * (rest % 100), 2);
    }
    // One or two digits are left to go before p. The choice between pair and single character must
    // agree with the digit count above, or the number would not start at the first character.
    const unsigned top = rest >= 100 ? rest / 100 : rest;
    if (top >= 10)
        std::memcpy(p - 2, kDecimalPairs + 2 * top, 2);
    else
        p[-1] = static_cast<char>('0' + top);
    return end;
}


// Two digits for each byte value, high digit first.
struct HexPairs {
    char pair[256][2];
};
// Evaluated at compile time. For 0xA7 the high nibble picks 'A' and the low one '7', so a byte's
// two digits can be copied together.
constexpr HexPairs makeHexPairs()
{
    HexPairs t{};
    for (int v = 0; v < 256; ++v) {
        t.pair[v][0] = kDigits[v >> 4];
        t.pair[v][1] = kDigits[v & 0x0F];
    }
    return t;
}
constexpr HexPairs kHexPairs = makeHexPairs();

// Writes from the highest word down and returns the end without a terminator. Bits above `bits` in
// the top digit are not masked, so the caller must have them clear: 35 bits make 9 digits, and the
// first one shows bits 32 to 35. With 0 bits one digit is still written, so words[0] must be
// readable.
char *writeHex(char *at, const std::uint64_t *words, std::int64_t bits)
{
    const std::int64_t digits = std::max<std::int64_t>(1, (bits + kBitsPerDigit - 1) / kBitsPerDigit);
    const std::int64_t top = (digits - 1) / kDigitsPerWord;
    for (std::int64_t w = top; w >= 0; --w) {
        const std::uint64_t word = words[w];
        // The top word gives only the digits left over, the words below it all 16. For 70 bits
        // there are 18 digits: 2 from word 1, then 16 from word 0.
        int n = static_cast<int>(w == top ? digits - top * kDigitsPerWord : kDigitsPerWord);
        // An odd digit goes first on its own, so that the remaining digits line up with whole
        // bytes for the pair table.
        if (n & 1) {
            --n;
            *at++ = kDigits[(word >> (n * kBitsPerDigit)) & 0x0F];
        }
        for (int k = n / 2 - 1; k >= 0; --k) {
            std::memcpy(at, kHexPairs.pair[(word >> (8 * k)) & 0xFF], 2);
            at += 2;
        }
    }
    return at;
}

// From the top word down, as the digits go: each piece read from the file
// into one small buffer (from the mapped words should the file fail), and
// the line handed on once it is long, so that neither the scan's words nor
// its line are ever all in memory.
void LineRoom::hexInPieces(const ScanSpill &spill, bool tdo, const std::uint64_t *words, std::int64_t bits)
{
    std::vector<std::uint64_t> piece(static_cast<std::size_t>(kPieceWords));
    // putHexPiece takes its offset from the start of m_out, so the line must have left the room's
    // own buffer before the first piece.
    if (!m_inOut)
        moveIntoOut(kRestOfLine);
    // top is one past the highest word still to be written. A value of 10000 words goes as words
    // 5904 to 9999, then 1808 to 5903, then 0 to 1807.
    for (std::int64_t top = (bits + 63) / 64; top > 0;) {
        const std::int64_t first = std::max<std::int64_t>(0, top - kPieceWords);
        const auto count = static_cast<std::size_t>(top - first);
        const std::uint64_t *from = spill.read(tdo, first, count, piece.data()) ? piece.data() : words + first;
        // Only the first piece, the value's top, can have a partial word; for those below, the
        // minimum is count * 64, so they keep their leading zeros.
        putHexPiece(from, count, std::min<std::int64_t>(bits - first * 64, std::int64_t(count) * 64));
        top = first;
    }
}

// As sliceWords, a piece at a time: slice word w is the scan's bits from
// offset + 64w, so each piece reads one scan word more than it makes.
void LineRoom::sliceHexInPieces(const ScanSpill &spill, bool tdo, const std::uint64_t *words, const TapSlice &slice)
{
    const std::int64_t base = slice.offset / 64;
    const int shift = static_cast<int>(slice.offset % 64);
    const std::int64_t sourceWords = (slice.offset + slice.bits + 63) / 64;
    const std::int64_t sliceWordCount = (slice.bits + 63) / 64;
    std::vector<std::uint64_t> raw(static_cast<std::size_t>(kPieceWords) + 1);
    std::vector<std::uint64_t> piece(static_cast<std::size_t>(kPieceWords));
    if (!m_inOut)
        moveIntoOut(kRestOfLine);
    for (std::int64_t top = sliceWordCount; top > 0;) {
        const std::int64_t first = std::max<std::int64_t>(0, top - kPieceWords);
        const auto count = static_cast<std::size_t>(top - first);
        const std::int64_t from = base + first;
        // One word past the piece supplies the high bits of its last slice word, but reading stops
        // at the last scan word the slice touches. That bound is never less than count, since the
        // shift can only add to the words needed.
        const auto available = static_cast<std::size_t>(std::min(base + top + 1, sourceWords) - from);
        const std::uint64_t *source = spill.read(tdo, from, available, raw.data()) ? raw.data() : words + from;
        for (std::size_t w = 0; w < count; ++w) {
            std::uint64_t value = source[w] >> shift;
            // Shifting by 64 is undefined, so an aligned slice takes its words as they are. The
            // second test keeps the read within what was fetched.
            if (shift != 0 && w + 1 < available)
                value |= source[w + 1] << (64 - shift);
            piece[w] = value;
        }
        // The slice's top word may carry bits of whatever follows it in the scan; writeHex would
        // print those in its top digits. Only the first piece holds that word.
        if (const std::int64_t rest = slice.bits % 64; rest != 0 && top == sliceWordCount)
            piece[count - 1] &= (std::uint64_t{1} << rest) - 1;
        putHexPiece(piece.data(), count, std::min<std::int64_t>(slice.bits - first * 64, std::int64_t(count) * 64));
        top = first;
    }
}

// Needs m_pieces set and the line already in the string. Resizing can move the string's buffer, so
// the position is kept as an offset and m_at is made anew after each resize.
void LineRoom::putHexPiece(const std::uint64_t *words, std::size_t count, std::int64_t bits)
{
    constexpr std::size_t kPassAt = 256 * 1024;
    // Room for the piece's digits and the rest of the line after them.
    std::size_t at = static_cast<std::size_t>(m_at - m_out.data());
    m_out.resize(at + count * kDigitsPerWord + kRestOfLine);
    m_at = writeHex(m_out.data() + at, words, bits);
    at = static_cast<std::size_t>(m_at - m_out.data());
    if (at >= kPassAt) {
        // Cut to what is written, so that pass() sees the line's end at the string's end and no
        // unused room is sent.
        m_out.resize(at);
        m_pieces->pass(m_out);
        // pass() may have taken any amount from the string, so the position is read back from its
        // size. The room for the rest of the line is then added again, as the characters after the
        // value are written unchecked.
        at = m_out.size();
        m_out.resize(at + kRestOfLine);
        m_at = m_out.data() + at;
    }
}

void appendNumber(std::string &out, std::int64_t value)
{
    // Holds the 20 characters writeDecimal can need, with some to spare.
    char digits[24];
    const char *end = writeDecimal(digits, value);
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// The room is sized to the exact digit count by the same rounding as writeHex, including the one
// digit for an empty value. The two must change together.
void appendHex(std::string &out, const std::uint64_t *words, std::int64_t bits)
{
    LineRoom room(out, static_cast<std::size_t>(std::max<std::int64_t>(1, (bits + kBitsPerDigit - 1) / kBitsPerDigit)));
    room.hex(words, bits);
}

void appendHeaderLine(std::string &out, std::string_view title, std::int64_t samples,
                      std::int64_t edges)
{
    out += "[Analyze] ";
    out += title;
    out += ": ";
    appendNumber(out, samples);
    out += " samples, ";
    appendNumber(out, edges);
    out += " TCK rising edges";
}

// The line reaches the string when the room goes out of scope. With pieces and a spilled scan,
// parts of it may have been passed on before then, so out need not hold the whole line afterwards.
void appendScanLine(std::string &out, const ScanView &scan, LinePieces *pieces)
{
    LineRoom room(out, LineRoom::forScan(scan, pieces), pieces);
    if (scan.kind == ScanKind::IR)
        room.put("[IR] ");
    else
        room.put("[DR] ");
    appendScanBody(room, scan);
}

void appendUnfinishedLine(std::string &out, const ScanView &scan, LinePieces *pieces)
{
    LineRoom room(out, LineRoom::forScan(scan, pieces), pieces);
    if (scan.kind == ScanKind::IR)
        room.put("[Unfinished IR] ");
    else
        room.put("[Unfinished DR] ");
    appendScanBody(room, scan);
}

void appendResetLine(std::string &out, std::int64_t sample)
{
    LineRoom room(out, 40);
    room.put("[Reset] sample ");
    room.number(sample);
}

void appendStateLine(std::string &out, std::int64_t sample, int state)
{
    // state indexes the table unchecked, so it must be a valid TAP state number.
    const std::string_view name = tap::kTapTable[static_cast<std::size_t>(state)].name;
    // 20 characters for the longest number and one for the space, with a little over.
    LineRoom room(out, 24 + name.size());
    room.number(sample);
    room.put(' ');
    room.put(name);
}

void appendSummaryLine(std::string &out, const ScanCounts &counts)
{
    out += "[Summary] ";
    appendNumber(out, counts.ir + counts.dr);
    out += " scans (";
    appendNumber(out, counts.ir);
    out += " IR, ";
    appendNumber(out, counts.dr);
    out += " DR), ";
    appendNumber(out, counts.resets);
    out += " resets";
}

// Digits above what `digits` allows are dropped: 0x1234 with 2 digits gives "0x34". Counts outside
// 0 to 16 are clamped to fit the buffer.
void appendFixedHex(std::string &out, unsigned value, int digits)
{
    // Made whole, then one append: the IDCODE and register values of every
    // chain read and debug access come through here.
    constexpr int kMost = 16;
    char text[2 + kMost] = {'0', 'x'};
    const int n = std::clamp(digits, 0, kMost);
    for (int d = 0; d < n; ++d) {
        const int shift = 4 * (n - 1 - d);
        // Shifting a 32-bit value by 32 or more is undefined, so digits past the eighth are
        // written as plain zeros.
        text[2 + d] = shift < 32 ? kDigits[(value >> shift) & 0x0F] : '0';
    }
    out.append(text, static_cast<std::size_t>(2 + n));
}

void appendUnknownLine(std::string &out, std::int64_t until)
{
    out += "[Unknown] state unknown ";
    // 0 stands for no known end, so it is not printed as a sample number.
    if (until == 0) {
        out += "to the end of the capture";
        return;
    }
    out += "until sample ";
    appendNumber(out, until);
}

void appendGapLine(std::string &out, std::int64_t sample)
{
    out += "[Gap] samples lost before sample ";
    appendNumber(out, sample);
}

void appendChainLine(std::string &out, const ChainInfo &chain)
{
    out += "[Chain] ";
    appendNumber(out, static_cast<std::int64_t>(chain.devices.size()));
    out += chain.devices.size() == 1 ? " device" : " devices";
    if (!chain.devices.empty())
        out += ", device 0 nearest TDO";
    if (chain.cutShort)
        out += "; the scan ends before the chain does";
}

// An IDCODE that is not valid gives no maker name. The result can also be empty for a valid one
// whose maker is not known, so callers must handle an empty name.
std::string_view tapName(const ChainTap &tap)
{
    if (tap.part)
        return tap.part->name;
    if (tap.hasIdcode && tap.idcode.valid)
        return tap.idcode.manufacturer;
    return {};
}

void appendIdcodeText(std::string &out, const IdcodeInfo &idcode)
{
    // An invalid IDCODE gets no part name, even if its value is found among the known parts.
    if (const KnownPart *part = knownPart(idcode.value); part && idcode.valid) {
        out += part->name;
        out += ", ";
        // The maker field is no JEP106 code for such a part, so the line ends after the version,
        // without maker, bank or identity. Other known parts go on below, with their maker after
        // the name.
        if (!part->jep106Maker) {
            out += "part ";
            appendFixedHex(out, idcode.part, 4);
            out += ", version ";
            appendNumber(out, idcode.version);
            return;
        }
    }
    if (!idcode.valid) {
        out += "invalid (identity ";
        appendFixedHex(out, idcode.id, 2);
        out += ')';
        return;
    }
    if (idcode.manufacturer.empty())
        out += "unknown maker";
    else
        out += idcode.manufacturer;
    out += ", part ";
    appendFixedHex(out, idcode.part, 4);
    out += ", version ";
    appendNumber(out, idcode.version);
    out += " (bank ";
    appendNumber(out, idcode.bank);
    out += ", id ";
    appendFixedHex(out, idcode.id, 2);
    out += ')';
}

void appendIdcodeLine(std::string &out, int device, const ChainDevice &entry)
{
    out += "[IDCODE] device ";
    appendNumber(out, device);
    out += ": ";
    if (!entry.hasIdcode) {
        out += "no IDCODE";
        return;
    }
    appendFixedHex(out, entry.idcode.value, 8);
    out += ' ';
    appendIdcodeText(out, entry.idcode);
}

// Each entry of fits is one possible set of lengths, one per device. {4, 5} alone gives "IR
// lengths 4+5"; {4, 5} and {5, 4} give "IR lengths that fit: 4+5 or 5+4".
void appendIrLengthsLine(std::string &out, const std::vector<std::vector<int>> &fits, bool more)
{
    out += "[Chain] ";
    if (fits.empty()) {
        out += "no IR lengths fit the IR capture";
        return;
    }
    // A single fit is stated as the answer only if the search has no more; otherwise the wording
    // says it is one of several.
    out += fits.size() == 1 && !more ? "IR lengths " : "IR lengths that fit: ";
    for (std::size_t f = 0; f < fits.size(); ++f) {
        if (f > 0)
            out += " or ";
        for (std::size_t d = 0; d < fits[f].size(); ++d) {
            if (d > 0)
                out += '+';
            appendNumber(out, fits[f][d]);
        }
    }
    if (more)
        out += " or more";
}

} // namespace kx::analyzer

namespace kx::analyzer {

// The words are shifted down and joined across word boundaries. A slice of 10 bits at offset 60
// takes 4 bits from scan word 0 and, moved up by 4, the rest from word 1; the mask then keeps 10
// bits.
void sliceWords(const std::uint64_t *scanWords, const TapSlice &slice, std::vector<std::uint64_t> &words)
{
    const auto count = static_cast<std::size_t>((slice.bits + 63) / 64);
    // At least one word even for an empty slice, because writeHex reads words[0] whatever the bit
    // count.
    words.assign(std::max<std::size_t>(count, 1), 0);
    const std::int64_t word = slice.offset / 64;
    const int shift = static_cast<int>(slice.offset % 64);
    const std::int64_t sourceWords = (slice.offset + slice.bits + 63) / 64;
    for (std::size_t w = 0; w < count; ++w) {
        const std::int64_t from = word + static_cast<std::int64_t>(w);
        std::uint64_t value = scanWords[from] >> shift;
        // The next word is read only if the slice reaches into it, so a slice at the scan's end
        // does not read past the scan's words.
        if (shift != 0 && from + 1 < sourceWords)
            value |= scanWords[from + 1] << (64 - shift);
        words[w] = value;
    }
    // Clears the bits of the next device, which writeHex relies on. A slice filling its last word
    // needs no mask, and an empty one must not reach words[count - 1].
    if (const std::int64_t rest = slice.bits % 64; rest != 0)
        words[count - 1] &= (std::uint64_t{1} << rest) - 1;
}

void appendInstructionHex(std::string &out, std::uint64_t code, std::int64_t bits)
{
    out += "0x";
    // code is a single word, so the digits stop at 64 bits however long the instruction register
    // is.
    appendHex(out, &code, std::min<std::int64_t>(bits, 64));
}

// The slices come in the order given, with the devices' names taken from the split. tdi and tdo
// are scratch: their contents are replaced for each slice that is not written in pieces, and
// callers can reuse them to save allocations.
void appendTapSlices(std::string &out, const DeviceScan &split, std::vector<std::uint64_t> &tdi,
                     std::vector<std::uint64_t> &tdo, LinePieces *pieces)
{
    const bool ir = split.scan->kind == ScanKind::IR;
    // A spilled scan's values go from its spill in pieces: the room holds the rest.
    const bool inPieces = split.scan->spill && pieces;
    // Every scan of a known chain has these: made through one room, as the
    // scan line before them is.
    std::size_t most = 0;
    // 96 covers a slice's fixed text, its numbers and an instruction code, and also the digit that
    // bits / 4 rounds away from each value. Any text added below must still fit. IR values count
    // in full even for a spilled scan, because they are written from the mapped words in one go.
    for (std::size_t i = 0; i < split.sliceCount; ++i)
        most += 96 + split.slices[i].name.size() +
                (inPieces && !ir ? 0 : 2 * static_cast<std::size_t>(split.slices[i].bits / 4));
    LineRoom room(out, most, pieces);
    for (std::size_t i = 0; i < split.sliceCount; ++i) {
        const TapSlice &slice = split.slices[i];
        if (i == 0)
            room.put(" dev");
        else
            room.put(", dev");
        room.number(slice.device);
        room.put(' ');
        if (ir) {
            if (!slice.name.empty()) {
                room.put(slice.name);
                room.put(" (");
            }
            sliceWords(split.scan->tdi, slice, tdi);
            room.put("0x");
            room.hex(tdi.data(), slice.bits);
            if (!slice.name.empty())
                room.put(')');
            continue;
        }
        // A bypassed device holds one bit of no interest in a DR scan, so its values are left out.
        // In an IR scan the code is shown, bypass or not.
        if (slice.bypass) {
            room.put("BYPASS");
            continue;
        }
        if (!slice.name.empty()) {
            room.put(slice.name);
            room.put(' ');
        } else if (slice.instructionKnown) {
            room.put("0x");
            room.hex(&slice.instruction, 64);
            room.put(' ');
        }
        room.number(slice.bits);
        room.put(" bits TDI=0x");
        if (inPieces) {
            room.sliceHexInPieces(*split.scan->spill, false, split.scan->tdi, slice);
            room.put(" TDO=0x");
            room.sliceHexInPieces(*split.scan->spill, true, split.scan->tdo, slice);
            // Writing in pieces leaves only kRestOfLine characters after the value, which long
            // names or many slices could exceed.
            room.makeRoom(most); // what the later slices write besides their values
            continue;
        }
        sliceWords(split.scan->tdi, slice, tdi);
        sliceWords(split.scan->tdo, slice, tdo);
        room.hex(tdi.data(), slice.bits);
        room.put(" TDO=0x");
        room.hex(tdo.data(), slice.bits);
    }
}

void appendAssumedLine(std::string &out, std::int64_t sample, int state)
{
    out += "[Assumed] ";
    out += tap::kTapTable[static_cast<std::size_t>(state)].name;
    out += " before sample ";
    appendNumber(out, sample);
    out += " (TCK at rest)";
}

// Any kind other than kWarningCjtag gets the under-sampled text, so a new kind needs its own
// branch here.
void appendWarningLine(std::string &out, std::string_view kind, std::int64_t sample, std::int64_t count)
{
    if (kind == kWarningCjtag) {
        out += "[Warning] 2-wire cJTAG (IEEE 1149.7): not decoded as 4-wire JTAG (four or more TMS edges "
               "while TCK is high, first at sample ";
        appendNumber(out, sample);
        out += ", ";
        appendNumber(out, count);
        out += count == 1 ? " time)" : " times)";
        return;
    }
    out += "[Warning] under-sampled: TMS or TDI changes on the sample of a TCK rising edge, first at sample ";
    appendNumber(out, sample);
    out += " (";
    appendNumber(out, count);
    out += count == 1 ? " edge); the decode may be wrong" : " edges); the decode may be wrong";
}

void appendTrstLine(std::string &out, std::int64_t sample)
{
    out += "[TRST] low at sample ";
    appendNumber(out, sample);
}

// The line is active low: asserted is reported as low, released as high.
void appendSrstLine(std::string &out, std::int64_t sample, bool asserted)
{
    out += asserted ? "[SRST] low at sample " : "[SRST] high at sample ";
    appendNumber(out, sample);
}

void appendOpenOcdDeclaration(std::string &out, int device, const ChainTap &tap)
{
    out += "jtag newtap auto";
    appendNumber(out, device);
    out += " tap -irlen ";
    appendNumber(out, tap.irLength);
    // An IDCODE that is present but not valid is left out too, so the declaration then gives only
    // the IR length.
    if (tap.hasIdcode && tap.idcode.valid) {
        out += " -expected-id ";
        appendFixedHex(out, tap.idcode.value, 8);
    }
}

void appendOpenOcdLine(std::string &out, int device, const ChainTap &tap)
{
    out += "[OpenOCD] ";
    appendOpenOcdDeclaration(out, device, tap);
}

} // namespace kx::analyzer
