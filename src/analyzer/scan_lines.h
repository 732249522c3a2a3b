#pragma once

#include "jtag_decoder.h"

#include <cstdint>
#include <string>
#include <string_view>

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

void appendHeaderLine(std::string &out, std::string_view title, std::int64_t samples,
                      std::int64_t edges);
void appendScanLine(std::string &out, const ScanView &scan);
void appendUnfinishedLine(std::string &out, const ScanView &scan);
void appendResetLine(std::string &out, std::int64_t sample);
void appendStateLine(std::string &out, std::int64_t sample, int state);
void appendSummaryLine(std::string &out, const ScanCounts &counts);

} // namespace kx::analyzer
