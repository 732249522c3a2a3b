#pragma once

#include "analysis_writer.h"
#include "capture_checks.h"
#include "core/origin_map.h"
#include "jtag_decoder.h"
#include "range_filter.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <vector>

namespace kx {
struct CaptureMeta;
}

namespace kx::analyzer {

struct AnalysisOptions {
    OutputFormat format = OutputFormat::Text;
    bool states = false;                          // also the state lines (text, jsonl)
    bool gapBit = false;                          // bit 4 marks lost samples (see DecoderOptions)
    std::int64_t gapWindow = kDefaultGapWindow;   // the sniffer's W (see DecoderOptions)
    bool startsInReset = false;                   // the TAP was in Test-Logic-Reset at sample 1
    // The start policy, the same for every reader of a capture: the state
    // given (a tap::TapState, -1 when none), else Run-Test/Idle when TCK
    // rests before its first rising edge (idleAtRest, see kRestSamples),
    // else unknown until the TMS levels fix it.
    int startState = -1;
    bool idleAtRest = true;
    std::vector<int> chain;                       // IR lengths given, device 0 nearest TDO
    int trstBit = -1;                             // the bits carrying TRST and SRST, -1: none
    int srstBit = -1;
    // The checks pass (capture_checks.h) before the decode; off only where
    // noise is decoded on purpose, which reads as cJTAG.
    bool checks = true;
    // What the checks pass found; the analysis fills it in itself.
    CaptureFindings findings;
    // The original sample numbers of a reduced capture (its .runs), which
    // analyzeCapture() reads itself; nullptr: the samples are the original.
    const OriginMap *origins = nullptr;
    // The capture's name in the output's heading; empty: the file name of
    // the path (a caller that reaches the file through another name says
    // what the user called it).
    QString title;
    const std::atomic<bool> *cancel = nullptr;    // checked between pieces of the file
    std::atomic<std::int64_t> *progress = nullptr; // bytes read so far, all passes
    // A regular file whose sink takesBlocks() is decoded in parts of
    // partBytes on up to `threads` threads (0: as many as the processors it
    // may run on, at most kMaxThreads; 1: on this one). Without gapBit,
    // trstBit and srstBit only.
    int threads = 0;
    std::size_t partBytes = 0; // 0: kPartBytes
    // Only the lines of events wholly within these samples (and the header);
    // the numbers stay the capture's own. A range is analysed on one thread.
    SampleRange range;
};

constexpr int kMaxThreads = 4;
// How many processors this process may run on (at least 1).
int usableProcessors();
// Small enough that the lines of the parts in flight stay in a few MB.
constexpr std::size_t kPartBytes = 128 * 1024;

// What the options ask of the JTAG decoder, and whether the capture is
// taken to begin in Test-Logic-Reset: for every reader of a capture that
// runs a decoder of its own (the ARM debug layers).
DecoderOptions decoderOptions(const AnalysisOptions &options);
bool startsInReset(const AnalysisOptions &options);
// The summary line's counts of a decoder that has finished.
AnalysisTotals totalsOf(const JtagDecoder &decoder);

// What a capture's .meta says for the decode (gap bit and window, chain,
// TRST and SRST bits), set over the defaults: kestrix-analyze and the
// analyzer window both start from it, so they never disagree on a file.
void applyCaptureMeta(const CaptureMeta &meta, AnalysisOptions &options);

enum class AnalysisOutcome { Complete, Cancelled, Failed };

struct AnalysisResult {
    AnalysisOutcome outcome = AnalysisOutcome::Failed;
    QString error;            // why it failed: the system's reason
    std::int64_t samples = 0; // N, the samples analysed
};

// Analyses samples 1..sampleCount of the capture at path (with its .runs,
// the original sample numbers: a runs file that does not fit the capture
// fails the analysis with the reason); sampleCount -1
// takes all of it, 0 reads nothing (an empty capture, which need not exist
// yet). A regular file is read in pieces, so memory stays the same for any
// length; for text it is read twice, first to count the edges the first
// line gives. A FIFO is read once, as analyzeStream() reads. Other kinds of
// file (a device, a folder) are refused. A failed or cancelled analysis
// ends without its summary line. The lines are the same however many
// threads make them.
AnalysisResult analyzeCapture(const QString &path, std::int64_t sampleCount, LineSink &sink,
                              const AnalysisOptions &options = {});

// Analyses what the descriptor gives until its end, reading it once (a pipe,
// standard input). The text lines are those of the same bytes in a file:
// they are held back (beyond a little memory, in a temporary file) until
// the end gives the first line its counts.
AnalysisResult analyzeStream(int fd, const QString &title, LineSink &sink,
                             const AnalysisOptions &options = {});

// The bytes read by a full text analysis of n samples, for progress bars.
constexpr std::int64_t analysisWork(std::int64_t samples) { return 2 * samples; }

} // namespace kx::analyzer
