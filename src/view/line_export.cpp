/*
 * Runs an analysis into a sink that gathers lines in memory and writes them to a QSaveFile in
 * large pieces. Both exports go through writeLines(), which lends the sink's failure flag to the
 * analysis as its cancel flag and commits only after the last flush and a complete outcome.
 */
#include "line_export.h"

#include <QFileInfo>
#include <QSaveFile>

#include <string>

namespace kx::view {

namespace {

constexpr std::size_t kFlushBytes = 1 << 20;

// Lines into a file that replaces the target only once it is whole.
class FileLines : public analyzer::LineSink {
public:
    explicit FileLines(QSaveFile &file) : m_file(file) {}

    void line(analyzer::LineKind, std::string_view text) override
    {
        m_buffer += text;
        m_buffer += '\n';
        if (m_buffer.size() >= kFlushBytes)
            flush();
    }
    // The same buffer line() appends to, so text put in either way stays in one order.
    std::string *lineBuffer() override { return &m_buffer; }
    std::size_t bufferLimit() const override { return kFlushBytes; }
    void bufferFilled() override { flush(); }

    bool flush()
    {
        // A short write counts as failed. m_failed is never cleared, so a later flush that
        // succeeds still returns false.
        if (!m_buffer.empty() && m_file.write(m_buffer.data(), static_cast<qint64>(m_buffer.size()))
                                     != static_cast<qint64>(m_buffer.size()))
            m_failed = true;
        m_buffer.clear();
        return !m_failed;
    }
    std::atomic<bool> m_failed{false};

private:
    QSaveFile &m_file;
    std::string m_buffer;
};

// Runs analyze(lines, cancel) into a file that replaces target only once whole.
template <typename Analyze> QString writeLines(const QString &target, Analyze analyze)
{
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    FileLines lines(file);
    const analyzer::AnalysisResult result = analyze(lines, &lines.m_failed); // a full disk stops the analysis
    // Writes the tail still below kFlushBytes. Checked before the outcome: a failed write also
    // cancels the analysis, and the file's error is then the cause to report.
    if (!lines.flush()) {
        file.cancelWriting();
        return file.errorString();
    }
    if (result.outcome != analyzer::AnalysisOutcome::Complete) {
        file.cancelWriting();
        return result.error.isEmpty() ? QStringLiteral("导出未完成") : result.error;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace

QString exportLines(const LineExport &job)
{
    return writeLines(job.targetPath, [&](FileLines &lines, const std::atomic<bool> *cancel) {
        analyzer::AnalysisOptions options = job.options;
        options.cancel = cancel;
        return analyzer::analyzeCapture(job.capturePath, -1, lines, options);
    });
}

QString exportDebugLines(const QString &capturePath, const QString &targetPath,
                         const analyzer::DebugAnalysisOptions &debug)
{
    return writeLines(targetPath, [&](FileLines &lines, const std::atomic<bool> *cancel) {
        analyzer::DebugAnalysisOptions options = debug;
        options.cancel = cancel;
        // The nested scan options hold a cancel pointer of their own, so both are set.
        options.scans.cancel = cancel;
        return analyzer::analyzeDebugCapture(capturePath, lines, options);
    });
}

} // namespace kx::view
