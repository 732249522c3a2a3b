/*
 * Decides which analysis one capture gets and runs it. The protocol comes from the metadata, and
 * from the samples only where that names none. A JTAG capture must also show debug port traffic
 * before analyzeDebugCapture() is called; without it, or with no protocol settled,
 * analyzeCapture() does the work instead.
 */
#include "command_analysis.h"

#include "core/capture_meta.h"

namespace kx::analyzer {

DebugProtocol metaProtocol(const QString &capturePath)
{
    // The first line that matches decides; a protocol= with another value is passed over.
    for (const QByteArray &line : CaptureMeta::load(capturePath).otherLines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed == "protocol=swd")
            return DebugProtocol::Swd;
        if (trimmed == "protocol=jtag")
            return DebugProtocol::Jtag;
    }
    return DebugProtocol::Auto;
}

AnalysisResult analyzeAsCommand(const QString &path, std::int64_t sampleCount, LineSink &sink,
                                const AnalysisOptions &options)
{
    DebugAnalysisOptions debug;
    debug.format = options.format;
    debug.scans = options;
    debug.jtagDp.irLengths = options.chain;
    debug.cancel = options.cancel;
    debug.protocol = metaProtocol(path);
    if (debug.protocol != DebugProtocol::Auto) {
        debug.chosenBy = DebugAnalysisOptions::ChosenBy::Meta;
    } else {
        QString error;
        debug.protocol = detectCaptureProtocol(path, options.gapBit, error);
        // What cannot be read is the scans' analysis to say, in its words.
        if (debug.protocol == DebugProtocol::Auto)
            return analyzeCapture(path, sampleCount, sink, options);
    }
    if (debug.protocol == DebugProtocol::Jtag) {
        QString error;
        if (!hasJtagDpTraffic(path, debug, error))
            return analyzeCapture(path, sampleCount, sink, options);
    }
    AnalysisResult result = analyzeDebugCapture(path, sink, debug);
    // A cancel that stops the reading leaves the outcome unset by the decode, so the flag is asked
    // here.
    if (result.outcome == AnalysisOutcome::Failed && options.cancel && options.cancel->load())
        result.outcome = AnalysisOutcome::Cancelled;
    return result;
}

} // namespace kx::analyzer
