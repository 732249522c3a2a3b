/*
 * Turns capture findings into the text of at most one warning, worded by the analyzer's own line
 * writer.
 */
#include "decode_note.h"

#include "analyzer/scan_lines.h"

#include <string>

namespace kx::view {

QString decodeNote(const analyzer::CaptureFindings &findings)
{
    std::string out;
    // cJTAG takes precedence: with both kinds found, the undersampling count goes unmentioned.
    if (findings.cjtag())
        analyzer::appendWarningLine(out, analyzer::kWarningCjtag, findings.firstEscape, findings.cjtagEscapes);
    else if (findings.undersampled > 0)
        analyzer::appendWarningLine(out, analyzer::kWarningUndersampled, findings.firstUndersampled,
                                    findings.undersampled);
    return QString::fromStdString(out);
}

} // namespace kx::view
