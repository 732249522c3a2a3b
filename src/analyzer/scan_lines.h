#pragma once

#include "chain.h"
#include "chain_model.h"
#include "jtag_decoder.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// The text of the analysis lines. Each function appends one line, without
// its line break, to out; callers reuse one string for many lines.
namespace kx::analyzer {

struct ScanCounts {
    std::int64_t ir = 0;
    std::int64_t dr = 0;
    std::int64_t resets = 0;
};

// ⌈bits/4⌉ upper-case digits, at least one, the last bit shifted leftmost.
void appendHex(std::string &out, const std::uint64_t *words, std::int64_t bits);
// "0x" and exactly `digits` upper-case digits of value.
void appendFixedHex(std::string &out, unsigned value, int digits);
void appendNumber(std::string &out, std::int64_t value);
// value's decimal digits (and sign) at `at`, at most 20 characters; returns their end.
char *writeDecimal(char *at, std::int64_t value);

// "00", "01" ... "99", two characters each.
inline constexpr char kDecimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
// As appendHex, at `at`; returns the end.
char *writeHex(char *at, const std::uint64_t *words, std::int64_t bits);

// Where a line too long to hold goes while it is made: pass() is given the
// string with the line so far at its end, sends on what it can and leaves
// the rest. A sink that hands out its line buffer takes lines this way.
class LinePieces {
public:
    virtual ~LinePieces() = default;
    virtual void pass(std::string &out) = 0;
};

// Room for a line made millions of times, written through a pointer: no
// length check per piece. `most` must hold the line; only what is written
// goes onto the end of the string when the room goes. A line of a few KB
// is made in the room's own buffer and appended whole, so that no room is
// filled in the string first (resize() would write every byte of `most`);
// a longer one is made in the string itself. All inline, so that the
// pointer can stay in a register while the line is written.
class LineRoom {
public:
    LineRoom(std::string &out, std::size_t most, LinePieces *pieces = nullptr) : m_out(out), m_pieces(pieces)
    {
        if (most <= sizeof m_own) {
            m_at = m_own;
            return;
        }
        m_inOut = true;
        const std::size_t start = out.size();
        out.resize(start + most);
        m_at = out.data() + start;
    }
    ~LineRoom()
    {
        if (m_inOut)
            m_out.resize(static_cast<std::size_t>(m_at - m_out.data()));
        else
            m_out.append(m_own, static_cast<std::size_t>(m_at - m_own));
    }
    LineRoom(const LineRoom &) = delete;
    LineRoom &operator=(const LineRoom &) = delete;

    template <std::size_t N> void put(const char (&text)[N])
    {
        std::memcpy(m_at, text, N - 1);
        m_at += N - 1;
    }
    void put(char c) { *m_at++ = c; }
    void put(std::string_view text)
    {
        std::memcpy(m_at, text.data(), text.size());
        m_at += text.size();
    }
    // The numbers of a line are mostly sample numbers close to one another:
    // when all but the last four digits are those of the number before,
    // they are copied from it.
    void number(std::int64_t value)
    {
        if (value >= 10000 && value / 10000 == m_high) {
            std::memcpy(m_at, m_highDigits, sizeof m_highDigits);
            m_at += m_highLength;
            const auto four = static_cast<unsigned>(value % 10000);
            std::memcpy(m_at, kDecimalPairs + 2 * (four / 100), 2);
            std::memcpy(m_at + 2, kDecimalPairs + 2 * (four % 100), 2);
            m_at += 4;
            return;
        }
        char *const start = m_at;
        m_at = writeDecimal(m_at, value);
        if (value >= 10000) {
            m_high = value / 10000;
            m_highLength = static_cast<std::size_t>(m_at - start) - 4;
            std::memcpy(m_highDigits, start, sizeof m_highDigits);
        }
    }
    void hex(const std::uint64_t *words, std::int64_t bits) { m_at = writeHex(m_at, words, bits); }
    // A scan's value: one whose words are in its spill file is read from
    // there and written a piece at a time, handed on as the line grows,
    // when the line may go in pieces.
    void scanHex(const ScanView &scan, bool tdo)
    {
        if (scan.spill && m_pieces)
            hexInPieces(*scan.spill, tdo, tdo ? scan.tdo : scan.tdi, scan.bits);
        else
            hex(tdo ? scan.tdo : scan.tdi, scan.bits);
    }
    // At least n characters of room from here on.
    void makeRoom(std::size_t n)
    {
        if (!m_inOut) {
            if (sizeof m_own - static_cast<std::size_t>(m_at - m_own) < n)
                moveIntoOut(n);
            return;
        }
        const auto at = static_cast<std::size_t>(m_at - m_out.data());
        if (m_out.size() - at < n) {
            m_out.resize(at + n);
            m_at = m_out.data() + at;
        }
    }
    // Where the next character goes, counted from the start of out.
    std::size_t offsetIn(const std::string &out) const
    {
        return m_inOut ? static_cast<std::size_t>(m_at - out.data()) : out.size() + static_cast<std::size_t>(m_at - m_own);
    }

    // Room for a scan's two hex values and the rest of its line; for the
    // rest alone when its values go in pieces.
    static std::size_t forScan(const ScanView &scan, const LinePieces *pieces)
    {
        return scan.spill && pieces ? kRestOfLine : 2 * static_cast<std::size_t>(scan.bits / 4) + kRestOfLine;
    }

    // What a line holds besides its hex values, at most.
    static constexpr std::size_t kRestOfLine = 256;

    // A device's part of a spilled scan's value, read from the spill a piece
    // at a time and handed on as scanHex does; for a line that may go in
    // pieces. words: the scan's mapped words, should the file fail.
    void sliceHexInPieces(const ScanSpill &spill, bool tdo, const std::uint64_t *words, const TapSlice &slice);

private:
    void hexInPieces(const ScanSpill &spill, bool tdo, const std::uint64_t *words, std::int64_t bits);
    // Digits of `count` words of a value whose lowest `bits` bits from
    // words[0] up are to be written (the top piece may be partial); the
    // line is handed on once it is long.
    void putHexPiece(const std::uint64_t *words, std::size_t count, std::int64_t bits);

    // What the own buffer holds goes into the string, with `more` bytes of
    // room after it: for a line that grows in pieces.
    void moveIntoOut(std::size_t more)
    {
        const std::size_t start = m_out.size();
        const auto used = static_cast<std::size_t>(m_at - m_own);
        m_out.resize(start + used + more);
        std::memcpy(m_out.data() + start, m_own, used);
        m_at = m_out.data() + start + used;
        m_inOut = true;
    }

    std::string &m_out;
    LinePieces *m_pieces;
    char *m_at;
    bool m_inOut = false;
    char m_own[4096]; // not cleared: only what is written is read
    std::int64_t m_high = -1; // the last number of five digits or more, less its last four
    std::size_t m_highLength = 0;
    char m_highDigits[16] = {}; // its digits; room holds 20 from any number's start
};

void appendHeaderLine(std::string &out, std::string_view title, std::int64_t samples,
                      std::int64_t edges);
void appendScanLine(std::string &out, const ScanView &scan, LinePieces *pieces = nullptr);
void appendUnfinishedLine(std::string &out, const ScanView &scan, LinePieces *pieces = nullptr);
void appendResetLine(std::string &out, std::int64_t sample);
void appendStateLine(std::string &out, std::int64_t sample, int state);
void appendSummaryLine(std::string &out, const ScanCounts &counts);

// "[Unknown] state unknown until sample N"; sample 0: to the capture's end.
void appendUnknownLine(std::string &out, std::int64_t until);
void appendGapLine(std::string &out, std::int64_t sample);
void appendChainLine(std::string &out, const ChainInfo &chain);
void appendIdcodeLine(std::string &out, int device, const ChainDevice &entry);
void appendIrLengthsLine(std::string &out, const std::vector<std::vector<int>> &fits, bool more);

// "ARM Ltd, part 0xBA00, version 4 (bank 5, id 0x3B)" and the like: what an
// IDCODE says, for the log and the analyzer window; a known part's name
// comes first, and its maker only where the field is a JEP106 code.
void appendIdcodeText(std::string &out, const IdcodeInfo &idcode);
// The name a device goes by: its part's, else its maker's; empty when neither is known.
std::string_view tapName(const ChainTap &tap);

// A slice's bits moved to bit 0 of words (resized to hold them).
void sliceWords(const std::uint64_t *scanWords, const TapSlice &slice, std::vector<std::uint64_t> &words);
// " dev0 DPACC (0xA), dev1 BYPASS (0x1F)" after an IR scan line; after a DR
// scan line " dev0 DPACC 35 bits TDI=0x… TDO=0x…, dev1 BYPASS".
// A spilled scan's slices go in pieces when pieces is given.
void appendTapSlices(std::string &out, const DeviceScan &split, std::vector<std::uint64_t> &tdi,
                     std::vector<std::uint64_t> &tdo, LinePieces *pieces = nullptr);
// An instruction's code in hex, as many digits as the IR's bits need.
void appendInstructionHex(std::string &out, std::uint64_t code, std::int64_t bits);

// "[Assumed] Run-Test/Idle before sample N (TCK at rest)"
void appendAssumedLine(std::string &out, std::int64_t sample, int state);
void appendTrstLine(std::string &out, std::int64_t sample);
// The kinds of warning jsonl names, and their text lines.
inline constexpr std::string_view kWarningCjtag = "cjtag";
inline constexpr std::string_view kWarningUndersampled = "undersampled";
void appendWarningLine(std::string &out, std::string_view kind, std::int64_t sample, std::int64_t count);
void appendSrstLine(std::string &out, std::int64_t sample, bool asserted);
// "jtag newtap auto0 tap -irlen 4 -expected-id 0x3BA00477", OpenOCD's own
// declaration of the device (no -expected-id without an IDCODE).
void appendOpenOcdDeclaration(std::string &out, int device, const ChainTap &tap);
void appendOpenOcdLine(std::string &out, int device, const ChainTap &tap);

} // namespace kx::analyzer
