#include "debug_analysis.h"

#include "debug_stream.h"
#include "debug_writer.h"
#include "scan_lines.h"
#include "swd_decoder.h"

#include "core/capture_meta.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kx::analyzer {

namespace {

constexpr std::size_t kPieceBytes = 1 << 20;

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The capture's bytes piece by piece, from its start each time asked.
class CaptureReader {
public:
    ~CaptureReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool open(const QString &path, QString &error)
    {
        const QByteArray name = QFile::encodeName(path);
        // Looked at before the open: opening a device can have effects of its own.
        struct stat before {};
        if (::stat(name.constData(), &before) == 0 && !S_ISREG(before.st_mode)) {
            error = S_ISDIR(before.st_mode) ? systemReason(EISDIR)
                                            : QStringLiteral("the ARM debug layers are read from a capture file only");
            return false;
        }
        do {
            m_fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        } while (m_fd < 0 && errno == EINTR);
        struct stat st {};
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
            error = systemReason(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // Decoding down to the debug layers reads the capture twice.
            error = S_ISDIR(st.st_mode) ? systemReason(EISDIR)
                                        : QStringLiteral("the ARM debug layers are read from a capture file only");
            return false;
        }
        return true;
    }
    // Calls use(data, count) for each piece; false when reading failed or
    // use() said stop.
    template <typename Use> bool forEach(std::size_t limit, const std::atomic<bool> *cancel, QString &error, Use use)
    {
        return forEach(0, limit, cancel, error, use);
    }
    template <typename Use> bool forEach(std::size_t start, std::size_t limit, QString &error, Use use)
    {
        return forEach(start, limit, nullptr, error, use);
    }
    template <typename Use>
    bool forEach(std::size_t start, std::size_t limit, const std::atomic<bool> *cancel, QString &error, Use use)
    {
        std::vector<std::uint8_t> piece(std::min(kPieceBytes, limit));
        std::size_t done = 0;
        auto at = static_cast<off_t>(start);
        while (done < limit) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                error = QStringLiteral("cancelled");
                return false;
            }
            const ssize_t n = ::pread(m_fd, piece.data(), std::min(piece.size(), limit - done), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = systemReason(errno);
                return false;
            }
            if (n == 0)
                return true;
            at += n;
            done += static_cast<std::size_t>(n);
            use(piece.data(), static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    int m_fd = -1;
};

void writeProtocolLine(LineSink &sink, OutputFormat format, DebugProtocol protocol,
                       DebugAnalysisOptions::ChosenBy chosenBy)
{
    using ChosenBy = DebugAnalysisOptions::ChosenBy;
    if (format == OutputFormat::Csv)
        return;
    std::string line;
    if (format == OutputFormat::Text) {
        line = protocol == DebugProtocol::Swd ? "[Protocol] SWD" : "[Protocol] JTAG";
        line += chosenBy == ChosenBy::Option ? " (as asked)"
              : chosenBy == ChosenBy::Meta   ? " (as the capture's .meta says)"
              : protocol == DebugProtocol::Swd ? " (auto: SWD line resets and framing)"
                                               : " (auto: no SWD framing)";
    } else {
        line = "{\"type\":\"protocol\",\"protocol\":\"";
        line += protocolName(protocol);
        line += chosenBy == ChosenBy::Option ? "\",\"chosen\":\"option\"}"
              : chosenBy == ChosenBy::Meta   ? "\",\"chosen\":\"meta\"}"
                                             : "\",\"chosen\":\"auto\"}";
    }
    sink.line(LineKind::Header, line);
}

void writeDebugSummary(LineSink &sink, OutputFormat format, std::int64_t samples, std::int64_t packets,
                       const DebugTotals &totals)
{
    std::string line;
    if (format == OutputFormat::Csv)
        return;
    if (format == OutputFormat::Text) {
        line = "[Summary] ";
        appendNumber(line, packets);
        line += " SWD packets, ";
        appendNumber(line, totals.accesses);
        line += " DP/AP accesses, ";
        appendNumber(line, totals.memory);
        line += " memory transactions, ";
        appendNumber(line, totals.core);
        line += " core events in ";
        appendNumber(line, samples);
        line += " samples";
    } else {
        line = "{\"type\":\"summary\",\"protocol\":\"swd\",\"samples\":";
        appendNumber(line, samples);
        line += ",\"packets\":";
        appendNumber(line, packets);
        line += ",\"accesses\":";
        appendNumber(line, totals.accesses);
        line += ",\"memory\":";
        appendNumber(line, totals.memory);
        line += ",\"core\":";
        appendNumber(line, totals.core);
        line += '}';
    }
    sink.line(LineKind::Summary, line);
}

} // namespace

DebugProtocol protocolFromMeta(const CaptureMeta &meta)
{
    DebugProtocol protocol = DebugProtocol::Auto;
    for (const QByteArray &line : meta.otherLines) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("protocol="))
            continue;
        const QByteArray value = trimmed.mid(9);
        protocol = value == "swd" ? DebugProtocol::Swd : value == "jtag" ? DebugProtocol::Jtag : protocol;
    }
    return protocol;
}

const char *protocolName(DebugProtocol protocol)
{
    switch (protocol) {
    case DebugProtocol::Jtag: return "jtag";
    case DebugProtocol::Swd: return "swd";
    case DebugProtocol::Auto: break;
    }
    return "auto";
}

DebugProtocol detectProtocol(const std::uint8_t *data, std::size_t count)
{
    SwdFramingProbe counter;
    SwdDecoder swd(counter);
    swd.feed(data, count);
    return counter.protocol();
}

DebugProtocol detectCaptureProtocol(const QString &path, bool gapBit, QString &error)
{
    // Only a file can be read twice; what is not one is decoded as JTAG,
    // which reads it once (and refuses what it cannot read), as always.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return DebugProtocol::Jtag;
    CaptureReader reader;
    if (!reader.open(path, error))
        return DebugProtocol::Auto;
    SwdFramingProbe counter;
    SwdDecoder probe(counter, gapBit);
    constexpr std::size_t kProbeBytes = 64 * 1024;
    for (std::size_t at = 0; at < kProtocolDetectBytes && counter.protocol() != DebugProtocol::Swd; at += kProbeBytes) {
        std::size_t got = 0;
        if (!reader.forEach(at, kProbeBytes, error, [&](const std::uint8_t *data, std::size_t n) {
                probe.feed(data, n);
                got += n;
            }))
            return DebugProtocol::Auto;
        if (got < kProbeBytes)
            break;
    }
    return counter.protocol();
}

bool hasJtagDpTraffic(const QString &path, const DebugAnalysisOptions &options, QString &error)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    CaptureReader reader;
    if (!reader.open(path, error))
        return false;
    DiscardedLines silent;
    DebugWriter writer(silent, OutputFormat::Jsonl, DebugLayer::Dap);
    AdiDecoder adi(writer, options.adi);
    writer.attach(adi);
    AnalysisWriter scanWriter(silent, OutputFormat::Jsonl, startsInReset(options.scans));
    if (!options.scans.chain.empty())
        scanWriter.setGivenChain(options.scans.chain);
    JtagDpFrontEnd dp(adi, options.jtagDp);
    dp.followChain(&scanWriter.chain());
    JtagTee tee(&scanWriter, dp);
    JtagDecoder jtag(tee, decoderOptions(options.scans));
    constexpr std::size_t kProbeBytes = 64 * 1024;
    for (std::size_t at = 0; at < kProtocolDetectBytes && dp.dpScans() == 0; at += kProbeBytes) {
        std::size_t got = 0;
        if (!reader.forEach(at, kProbeBytes, error, [&](const std::uint8_t *data, std::size_t n) {
                jtag.feed(data, n);
                got += n;
            }))
            return false;
        if (got < kProbeBytes)
            break;
    }
    return dp.dpScans() > 0;
}

AnalysisResult analyzeDebugCapture(const QString &path, LineSink &sink, const DebugAnalysisOptions &options)
{
    AnalysisResult result;
    CaptureReader reader;
    if (!reader.open(path, result.error))
        return result;
    DebugProtocol protocol = options.protocol;
    if (protocol == DebugProtocol::Auto && (protocol = detectCaptureProtocol(path, options.scans.gapBit, result.error)) == DebugProtocol::Auto)
        return result;
    const std::size_t all = static_cast<std::size_t>(-1);
    writeProtocolLine(sink, options.format, protocol, options.chosenBy);
    DebugWriter writer(sink, options.format, options.layer);
    writer.setRange(options.scans.range);
    AdiDecoder adi(writer, options.adi);
    writer.attach(adi);
    writer.writeCsvHeader();

    if (protocol == DebugProtocol::Swd) {
        SwdDecoder swd(writer, options.scans.gapBit);
        if (!reader.forEach(all, options.cancel, result.error,
                            [&](const std::uint8_t *data, std::size_t n) { swd.feed(data, n); }))
            return result;
        swd.finish();
        adi.finish();
        if (options.scans.range.isWhole())
            writeDebugSummary(sink, options.format, swd.samples(), swd.packets(), writer.totals());
        result.samples = swd.samples();
        result.outcome = AnalysisOutcome::Complete;
        return result;
    }

    const bool scans = options.layer == DebugLayer::All || options.layer == DebugLayer::Scans;
    // The scans' writer is the one of the plain JTAG analysis, so the scan
    // lines read the same. It reads the chain for the DP too, so it takes
    // every scan, printed or not.
    const bool scanLines = scans && options.format != OutputFormat::Csv;
    DiscardedLines silent;
    const OutputFormat scanFormat = options.format == OutputFormat::Csv ? OutputFormat::Jsonl : options.format;
    AnalysisWriter scanWriter(scanLines ? sink : silent, scanFormat, startsInReset(options.scans));
    if (!options.scans.chain.empty())
        scanWriter.setGivenChain(options.scans.chain);
    JtagDpFrontEnd dp(adi, options.jtagDp);
    dp.followChain(&scanWriter.chain());
    JtagTee tee(&scanWriter, dp);
    if (scans && options.format == OutputFormat::Text) {
        std::int64_t edges = 0;
        std::int64_t samples = 0;
        bool tckBefore = true;
        if (!reader.forEach(all, options.cancel, result.error, [&](const std::uint8_t *data, std::size_t n) {
                edges += countRisingEdges(data, n, tckBefore);
                samples += static_cast<std::int64_t>(n);
            }))
            return result;
        scanWriter.writeHeader(
            (options.scans.title.isEmpty() ? QFileInfo(path).fileName() : options.scans.title).toStdString(), samples, edges);
    }
    JtagDecoder jtag(tee, decoderOptions(options.scans));
    if (!reader.forEach(all, options.cancel, result.error,
                        [&](const std::uint8_t *data, std::size_t n) { jtag.feed(data, n); }))
        return result;
    jtag.finish();
    adi.finish();
    if (scanLines) {
        scanWriter.writeSummary(totalsOf(jtag));
    }
    result.samples = jtag.samples();
    result.outcome = AnalysisOutcome::Complete;
    return result;
}

} // namespace kx::analyzer
