#pragma once

#include "analyzer/capture_analysis.h"
#include "analyzer/debug_analysis.h"

#include <QString>

// The analyzer's own lines (kestrix-analyze's, for the same options and
// range) written to a file: the analyzer window's export.
namespace kx::view {

struct LineExport {
    QString capturePath;
    QString targetPath;
    analyzer::AnalysisOptions options; // format, range, gap bit and window as kestrix-analyze takes them
};

// Empty on success, else what went wrong; a failed export leaves no file.
QString exportLines(const LineExport &job);

// The same for the ARM debug layers: kestrix-analyze --layer dap|mem|core
// with the options and range given (debug.scans.range).
QString exportDebugLines(const QString &capturePath, const QString &targetPath,
                         const analyzer::DebugAnalysisOptions &debug);

} // namespace kx::view
