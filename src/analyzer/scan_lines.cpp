#include "scan_lines.h"

#include "tap/tap_table.h"

#include <algorithm>

namespace kx::analyzer {

namespace {

constexpr std::int64_t kBitsPerDigit = 4;
constexpr std::int64_t kDigitsPerWord = 16;

void appendNumber(std::string &out, std::int64_t value)
{
    out += std::to_string(value);
}

const char *kindName(ScanKind kind) { return kind == ScanKind::IR ? "IR" : "DR"; }

void appendScanBody(std::string &out, const ScanView &scan)
{
    appendNumber(out, scan.bits);
    out += " bits TDI=0x";
    appendHex(out, scan.tdi, scan.bits);
    out += " TDO=0x";
    appendHex(out, scan.tdo, scan.bits);
    out += " samples ";
    appendNumber(out, scan.first);
    out += '-';
    appendNumber(out, scan.last);
}

} // namespace

void appendHex(std::string &out, const std::uint64_t *words, std::int64_t bits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::int64_t digits = std::max<std::int64_t>(1, (bits + kBitsPerDigit - 1) / kBitsPerDigit);
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(digits));
    char *p = &out[start];
    for (std::int64_t d = digits - 1; d >= 0; --d) {
        const std::uint64_t word = words[d / kDigitsPerWord];
        *p++ = kDigits[(word >> ((d % kDigitsPerWord) * kBitsPerDigit)) & 0x0F];
    }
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

void appendScanLine(std::string &out, const ScanView &scan)
{
    out += '[';
    out += kindName(scan.kind);
    out += "] ";
    appendScanBody(out, scan);
}

void appendUnfinishedLine(std::string &out, const ScanView &scan)
{
    out += "[Unfinished ";
    out += kindName(scan.kind);
    out += "] ";
    appendScanBody(out, scan);
}

void appendResetLine(std::string &out, std::int64_t sample)
{
    out += "[Reset] sample ";
    appendNumber(out, sample);
}

void appendStateLine(std::string &out, std::int64_t sample, int state)
{
    appendNumber(out, sample);
    out += ' ';
    out += tap::kTapTable[static_cast<std::size_t>(state)].name;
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

} // namespace kx::analyzer
