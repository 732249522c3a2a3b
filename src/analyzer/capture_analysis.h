#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <string_view>

namespace kx::analyzer {

enum class LineKind { Header, State, Scan, Reset, Unfinished, Summary };

// Where the analysis lines go, in order, each without its line break.
class LineSink {
public:
    virtual ~LineSink() = default;
    // Asked once before each line: false lets the analysis skip making a
    // line nobody keeps.
    virtual bool wants(LineKind) { return true; }
    virtual void line(LineKind kind, std::string_view text) = 0;
};

struct AnalysisOptions {
    bool states = false;                          // also the "<k> <state>" lines
    const std::atomic<bool> *cancel = nullptr;    // checked between pieces of the file
    std::atomic<std::int64_t> *progress = nullptr; // bytes read so far, both passes
};

enum class AnalysisOutcome { Complete, Cancelled, Failed };

struct AnalysisResult {
    AnalysisOutcome outcome = AnalysisOutcome::Failed;
    QString error;            // why it failed: the system's reason
    std::int64_t samples = 0; // N, the samples analysed
};

// Analyses samples 1..sampleCount of the capture at path; sampleCount -1
// takes the file's length when it is opened, 0 reads nothing (an empty
// capture, which need not exist yet). The file is read twice in pieces, so
// memory stays the same for any length: first to count the edges for the
// first line, then to decode. A failed or cancelled analysis ends without its
// summary line.
AnalysisResult analyzeCapture(const QString &path, std::int64_t sampleCount, LineSink &sink,
                              const AnalysisOptions &options = {});

// The bytes read by a full analysis of n samples, for progress bars.
constexpr std::int64_t analysisWork(std::int64_t samples) { return 2 * samples; }

} // namespace kx::analyzer
