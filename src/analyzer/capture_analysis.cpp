#include "capture_analysis.h"

#include "jtag_decoder.h"
#include "scan_lines.h"

#include <QFile>
#include <QFileInfo>

#include <string>
#include <vector>

namespace kx::analyzer {

namespace {

constexpr std::int64_t kPieceBytes = 1 << 20;

// Turns the decoder's events into lines, reusing one string for all of them.
class LinePrinter : public DecoderListener {
public:
    explicit LinePrinter(LineSink &sink) : m_sink(sink) {}

    void onStateChange(std::int64_t sample, int state) override
    {
        if (!m_sink.wants(LineKind::State))
            return;
        m_text.clear();
        appendStateLine(m_text, sample, state);
        m_sink.line(LineKind::State, m_text);
    }
    void onScan(const ScanView &scan) override
    {
        if (!m_sink.wants(LineKind::Scan))
            return;
        m_text.clear();
        appendScanLine(m_text, scan);
        m_sink.line(LineKind::Scan, m_text);
    }
    void onReset(std::int64_t sample) override
    {
        if (!m_sink.wants(LineKind::Reset))
            return;
        m_text.clear();
        appendResetLine(m_text, sample);
        m_sink.line(LineKind::Reset, m_text);
    }
    void onUnfinished(const ScanView &scan) override
    {
        if (!m_sink.wants(LineKind::Unfinished))
            return;
        m_text.clear();
        appendUnfinishedLine(m_text, scan);
        m_sink.line(LineKind::Unfinished, m_text);
    }

private:
    LineSink &m_sink;
    std::string m_text;
};

// Samples 1..count of one file, piece by piece, into one reused buffer.
class PieceReader {
public:
    bool open(const QString &path, std::int64_t count, QString &error)
    {
        m_count = count;
        if (count == 0)
            return true;
        if (QFileInfo(path).isDir()) {
            error = QStringLiteral("Is a directory");
            return false;
        }
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            error = m_file.errorString();
            return false;
        }
        if (m_count < 0)
            m_count = m_file.size();
        m_buffer.resize(static_cast<std::size_t>(std::min(m_count, kPieceBytes)));
        m_left = m_count;
        return true;
    }
    std::int64_t count() const { return m_count; }

    bool rewind(QString &error)
    {
        m_left = m_count;
        if (m_count == 0 || m_file.seek(0))
            return true;
        error = m_file.errorString();
        return false;
    }

    // The next piece's length: 0 at the end, -1 when the file cannot give it.
    std::int64_t next(QString &error)
    {
        const std::int64_t want = std::min(m_left, kPieceBytes);
        if (want == 0)
            return 0;
        const qint64 got = m_file.read(reinterpret_cast<char *>(m_buffer.data()), want);
        if (got <= 0) {
            error = got < 0 ? m_file.errorString()
                            : QStringLiteral("the file became shorter while it was read");
            return -1;
        }
        m_left -= got;
        return got;
    }
    const std::uint8_t *data() const { return m_buffer.data(); }

private:
    QFile m_file;
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_count = 0;
    std::int64_t m_left = 0;
};

bool cancelled(const AnalysisOptions &options)
{
    return options.cancel && options.cancel->load(std::memory_order_relaxed);
}

// Runs use(data, length) over every piece; the outcome of the whole pass.
template <typename Use>
AnalysisOutcome eachPiece(PieceReader &reader, const AnalysisOptions &options, QString &error,
                          Use use)
{
    if (!reader.rewind(error))
        return AnalysisOutcome::Failed;
    for (;;) {
        if (cancelled(options))
            return AnalysisOutcome::Cancelled;
        const std::int64_t got = reader.next(error);
        if (got < 0)
            return AnalysisOutcome::Failed;
        if (got == 0)
            return AnalysisOutcome::Complete;
        use(reader.data(), static_cast<std::size_t>(got));
        if (options.progress)
            options.progress->fetch_add(got, std::memory_order_relaxed);
    }
}

void sendLine(LineSink &sink, LineKind kind, std::string &text)
{
    if (sink.wants(kind))
        sink.line(kind, text);
    text.clear();
}

} // namespace

AnalysisResult analyzeCapture(const QString &path, std::int64_t sampleCount, LineSink &sink,
                              const AnalysisOptions &options)
{
    AnalysisResult result;
    PieceReader reader;
    if (!reader.open(path, sampleCount, result.error))
        return result;
    result.samples = reader.count();

    std::int64_t edges = 0;
    bool tckBefore = true;
    result.outcome = eachPiece(reader, options, result.error,
                               [&](const std::uint8_t *data, std::size_t n) {
                                   edges += countRisingEdges(data, n, tckBefore);
                               });
    if (result.outcome != AnalysisOutcome::Complete)
        return result;

    std::string text;
    appendHeaderLine(text, QFileInfo(path).fileName().toStdString(), result.samples, edges);
    sendLine(sink, LineKind::Header, text);

    LinePrinter printer(sink);
    JtagDecoder decoder(printer, options.states);
    result.outcome = eachPiece(reader, options, result.error,
                               [&](const std::uint8_t *data, std::size_t n) {
                                   decoder.feed(data, n);
                               });
    if (result.outcome != AnalysisOutcome::Complete)
        return result;
    if (decoder.risingEdges() != edges) {
        result.outcome = AnalysisOutcome::Failed;
        result.error = QStringLiteral("the file changed while it was read");
        return result;
    }
    decoder.finish();
    appendSummaryLine(text, {decoder.irScans(), decoder.drScans(), decoder.resets()});
    sendLine(sink, LineKind::Summary, text);
    return result;
}

} // namespace kx::analyzer
