#include "capture_analysis.h"

#include "scan_lines.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kx::analyzer {

namespace {

constexpr std::size_t kPieceBytes = 1 << 20;
// Text lines of a stream held back in memory before they go to a temporary file.
constexpr std::size_t kSpoolMemory = 1 << 20;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool cancelled(const AnalysisOptions &options)
{
    return options.cancel && options.cancel->load(std::memory_order_relaxed);
}

// A descriptor read piece by piece into one reused buffer, up to a limit.
class PieceReader {
public:
    PieceReader(int fd, std::int64_t limit) : m_fd(fd), m_left(limit), m_buffer(kPieceBytes) {}

    // The next piece's length: 0 at the end, -1 when it cannot be read.
    std::int64_t next(QString &error)
    {
        std::size_t want = kPieceBytes;
        if (m_left >= 0)
            want = static_cast<std::size_t>(std::min<std::int64_t>(m_left, kPieceBytes));
        if (want == 0)
            return 0;
        ssize_t got;
        do {
            got = ::read(m_fd, m_buffer.data(), want);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            error = systemReason(errno);
            return -1;
        }
        if (got == 0 && m_left > 0) {
            error = QStringLiteral("the file became shorter while it was read");
            return -1;
        }
        if (m_left > 0)
            m_left -= got;
        return got;
    }
    const std::uint8_t *data() const { return m_buffer.data(); }

private:
    int m_fd;
    std::int64_t m_left; // -1: to the end
    std::vector<std::uint8_t> m_buffer;
};

// Runs use(data, length) over every piece; the outcome of the whole pass.
template <typename Use>
AnalysisOutcome eachPiece(PieceReader &reader, const AnalysisOptions &options, QString &error,
                          Use use)
{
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

class Descriptor {
public:
    Descriptor() = default;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    void reset(int fd) { m_fd = fd; }
    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

enum class InputKind { Regular, Stream };

QString kindReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return systemReason(EISDIR);
    if (!S_ISREG(mode) && !S_ISFIFO(mode))
        return QStringLiteral("not a capture file but a device or socket (to read one, use - and "
                              "redirect standard input)");
    return {};
}

// Opens a regular file or a FIFO. The kind is looked at before the open,
// since opening a device can have effects of its own, and again after it.
bool openInput(const QString &path, Descriptor &fd, InputKind &kind, std::int64_t &size,
               QString &error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        error = systemReason(errno);
        return false;
    }
    if (error = kindReason(st.st_mode); !error.isEmpty())
        return false;
    int opened;
    do {
        opened = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        error = systemReason(errno);
        return false;
    }
    fd.reset(opened);
    if (::fstat(opened, &st) != 0) {
        error = systemReason(errno);
        return false;
    }
    if (error = kindReason(st.st_mode); !error.isEmpty())
        return false;
    kind = S_ISREG(st.st_mode) ? InputKind::Regular : InputKind::Stream;
    size = st.st_size;
    return true;
}

DecoderOptions decoderOptions(const AnalysisOptions &options)
{
    DecoderOptions d;
    d.reportStates = options.states;
    d.gapBit = options.gapBit;
    d.startsInReset = options.startsInReset;
    return d;
}

AnalysisTotals totalsOf(const JtagDecoder &decoder)
{
    AnalysisTotals t;
    t.samples = decoder.samples();
    t.edges = decoder.risingEdges();
    t.irScans = decoder.irScans();
    t.drScans = decoder.drScans();
    t.resets = decoder.resets();
    t.gaps = decoder.gaps();
    return t;
}

// Holds lines back until the first one can be written: in memory first,
// then in an unnamed temporary file, so that memory stays flat.
class LineSpool : public LineSink {
public:
    explicit LineSpool(LineSink &target) : m_target(target) {}
    ~LineSpool() override
    {
        if (m_file)
            std::fclose(m_file);
    }
    LineSpool(const LineSpool &) = delete;
    LineSpool &operator=(const LineSpool &) = delete;

    bool wants(LineKind kind) override { return m_target.wants(kind); }
    void line(LineKind kind, std::string_view text) override
    {
        if (m_replayed) {
            m_target.line(kind, text);
            return;
        }
        const auto length = static_cast<std::uint32_t>(text.size());
        m_memory += static_cast<char>(kind);
        m_memory.append(reinterpret_cast<const char *>(&length), sizeof length);
        m_memory += text;
        if (m_memory.size() >= kSpoolMemory)
            spill();
    }

    // Gives the held lines to the target, in order, and later ones straight
    // through; false with the reason when the temporary file failed.
    bool replay(QString &error)
    {
        m_replayed = true;
        if (m_file) {
            spill();
            if (!m_error.isEmpty() || std::fflush(m_file) != 0 || std::fseek(m_file, 0, SEEK_SET) != 0) {
                error = m_error.isEmpty() ? systemReason(errno) : m_error;
                return false;
            }
            std::string text;
            for (;;) {
                char head[1 + sizeof(std::uint32_t)];
                if (std::fread(head, 1, sizeof head, m_file) != sizeof head)
                    break;
                std::uint32_t length;
                std::memcpy(&length, head + 1, sizeof length);
                text.resize(length);
                if (std::fread(text.data(), 1, length, m_file) != length)
                    break;
                m_target.line(static_cast<LineKind>(head[0]), text);
            }
            if (std::ferror(m_file)) {
                error = systemReason(errno);
                return false;
            }
        }
        replayMemory();
        return true;
    }

private:
    void spill()
    {
        if (!m_error.isEmpty())
            return;
        if (!m_file && !(m_file = std::tmpfile())) {
            m_error = QStringLiteral("cannot hold the lines back in a temporary file: %1").arg(systemReason(errno));
            return;
        }
        if (std::fwrite(m_memory.data(), 1, m_memory.size(), m_file) != m_memory.size())
            m_error = QStringLiteral("cannot hold the lines back in a temporary file: %1").arg(systemReason(errno));
        m_memory.clear();
    }
    void replayMemory()
    {
        std::size_t at = 0;
        while (at < m_memory.size()) {
            std::uint32_t length;
            std::memcpy(&length, m_memory.data() + at + 1, sizeof length);
            m_target.line(static_cast<LineKind>(m_memory[at]),
                          std::string_view(m_memory.data() + at + 1 + sizeof length, length));
            at += 1 + sizeof length + length;
        }
        m_memory.clear();
    }

    LineSink &m_target;
    std::string m_memory;
    std::FILE *m_file = nullptr;
    QString m_error;
    bool m_replayed = false;
};

AnalysisResult analyzeOnce(int fd, std::int64_t limit, const QString &title, LineSink &sink,
                           const AnalysisOptions &options)
{
    AnalysisResult result;
    const bool holdBack = options.format == OutputFormat::Text;
    LineSpool spool(sink);
    LineSink &lines = holdBack ? static_cast<LineSink &>(spool) : sink;
    AnalysisWriter writer(lines, options.format, options.startsInReset);
    if (!holdBack)
        writer.writeHeader(title.toStdString(), 0, 0);
    JtagDecoder decoder(writer, decoderOptions(options));
    PieceReader reader(fd, limit);
    result.outcome = eachPiece(reader, options, result.error,
                               [&](const std::uint8_t *data, std::size_t n) { decoder.feed(data, n); });
    result.samples = decoder.samples();
    if (result.outcome != AnalysisOutcome::Complete)
        return result;
    decoder.finish();
    if (holdBack) {
        std::string header;
        appendHeaderLine(header, title.toStdString(), decoder.samples(), decoder.risingEdges());
        if (sink.wants(LineKind::Header))
            sink.line(LineKind::Header, header);
        if (!spool.replay(result.error)) {
            result.outcome = AnalysisOutcome::Failed;
            return result;
        }
    }
    writer.writeSummary(totalsOf(decoder));
    return result;
}

AnalysisResult analyzeFile(int fd, std::int64_t count, const QString &title, LineSink &sink,
                           const AnalysisOptions &options)
{
    AnalysisResult result;
    result.samples = count;
    std::int64_t edges = 0;
    const bool countFirst = options.format == OutputFormat::Text;
    if (countFirst) {
        bool tckBefore = true;
        PieceReader counting(fd, count);
        result.outcome = eachPiece(counting, options, result.error,
                                   [&](const std::uint8_t *data, std::size_t n) {
                                       edges += countRisingEdges(data, n, tckBefore);
                                   });
        if (result.outcome != AnalysisOutcome::Complete)
            return result;
        if (count > 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
            result.outcome = AnalysisOutcome::Failed;
            result.error = systemReason(errno);
            return result;
        }
    }
    AnalysisWriter writer(sink, options.format, options.startsInReset);
    writer.writeHeader(title.toStdString(), count, edges);
    JtagDecoder decoder(writer, decoderOptions(options));
    PieceReader reader(fd, count);
    result.outcome = eachPiece(reader, options, result.error,
                               [&](const std::uint8_t *data, std::size_t n) { decoder.feed(data, n); });
    if (result.outcome != AnalysisOutcome::Complete)
        return result;
    if (countFirst && decoder.risingEdges() != edges) {
        result.outcome = AnalysisOutcome::Failed;
        result.error = QStringLiteral("the file changed while it was read");
        return result;
    }
    decoder.finish();
    writer.writeSummary(totalsOf(decoder));
    return result;
}

} // namespace

AnalysisResult analyzeCapture(const QString &path, std::int64_t sampleCount, LineSink &sink,
                              const AnalysisOptions &options)
{
    const QString title = QFileInfo(path).fileName();
    if (sampleCount == 0) {
        // Nothing to read: the file need not exist, so no descriptor at all.
        return analyzeFile(-1, 0, title, sink, options);
    }
    AnalysisResult result;
    Descriptor fd;
    InputKind kind = InputKind::Regular;
    std::int64_t size = 0;
    if (!openInput(path, fd, kind, size, result.error))
        return result;
    if (kind == InputKind::Stream)
        return analyzeOnce(fd.get(), sampleCount, title, sink, options);
    return analyzeFile(fd.get(), sampleCount < 0 ? size : sampleCount, title, sink, options);
}

AnalysisResult analyzeStream(int fd, const QString &title, LineSink &sink,
                             const AnalysisOptions &options)
{
    return analyzeOnce(fd, -1, title, sink, options);
}

} // namespace kx::analyzer
