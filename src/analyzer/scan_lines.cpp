#include "scan_lines.h"

#include "tap/tap_table.h"

#include <algorithm>
#include <charconv>

namespace kx::analyzer {

namespace {

constexpr std::int64_t kBitsPerDigit = 4;
constexpr std::int64_t kDigitsPerWord = 16;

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

void appendNumber(std::string &out, std::int64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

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

namespace {

void appendFixedHex(std::string &out, unsigned value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "0x";
    for (int d = digits - 1; d >= 0; --d)
        out += kDigits[(value >> (4 * d)) & 0x0F];
}

} // namespace

void appendUnknownLine(std::string &out, std::int64_t until)
{
    out += "[Unknown] state unknown ";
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

void appendIdcodeText(std::string &out, const IdcodeInfo &idcode)
{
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

void appendIrLengthsLine(std::string &out, const std::vector<std::vector<int>> &fits, bool more)
{
    out += "[Chain] ";
    if (fits.empty()) {
        out += "no IR lengths fit the IR capture";
        return;
    }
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
