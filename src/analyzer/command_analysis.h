#pragma once

#include "capture_analysis.h"
#include "debug_analysis.h"

#include <QString>

#include <cstdint>

// The analysis kestrix-analyze runs on a whole capture file when no layer
// or range is asked for: the ARM debug layers where the capture carries
// SWD, or a JTAG-DP's traffic, else the scans alone as they have always
// read. The protocol comes from the .meta's protocol= (the analyzer
// window's choice), else from the samples. For the 分 析 log, so that it
// prints what the command prints.
namespace kx::analyzer {

// protocol= of a capture's .meta: Auto where it names none.
DebugProtocol metaProtocol(const QString &capturePath);

AnalysisResult analyzeAsCommand(const QString &path, std::int64_t sampleCount, LineSink &sink,
                                const AnalysisOptions &options);

} // namespace kx::analyzer
