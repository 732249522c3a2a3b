// kestrix-analyze: the scans, resets, chain and summary of a .jtg capture,
// as the window's "分  析" writes them but with no line left out, or as
// records for scripts.
#include "analyzer/capture_analysis.h"
#include "analyzer/debug_analysis.h"
#include "tool_command_line.h"
#include "core/capture_meta.h"
#include "core/origin_map.h"
#include "tap/tap_table.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

namespace {

using kx::analyzer::OutputFormat;

constexpr int kExitOk = 0;
// Used for wrong options as well as for failed reads, writes and analyses, so a script can't tell
// these apart by the exit status.
constexpr int kExitFailed = 2;
// The fill level, 1048576 bytes, at which the buffer is written out; it is not a hard size limit,
// since a line is appended whole before the level is checked.
constexpr std::size_t kOutputBuffer = 1 << 20;
const QString kStandardInput = QStringLiteral("standard input");

const char kFormatsHelp[] =
    "Output format: text (the default: the lines of the window's analysis), jsonl (one JSON "
    "object per line: reset, scan, idcode, chain, ir_lengths, unknown, gap, state with --states, "
    "and a closing summary; and the ARM debug layers' protocol, dp, ap, mem, core and swd records) "
    "or csv (a header row, then one row per scan: reg, bits, tdi, tdo, first, last, update, complete; "
    "or per record of the --layer named). See kestrix-analyze(1).";

// Standard output through one large buffer; a failed write stops the
// analysis (through the cancel flag) and is reported, never lost.
class OutputLines : public kx::analyzer::LineSink {
public:
    // Room for 1048576 + 262144 + 4096 = 1314816 bytes, so text that runs past the fill level
    // before the flush normally needs no reallocation.
    OutputLines() { m_buffer.reserve(kOutputBuffer + kOutputBuffer / 4 + 4096); }

    void line(kx::analyzer::LineKind, std::string_view text) override
    {
        m_buffer += text;
        m_buffer += '\n';
        if (m_buffer.size() >= kOutputBuffer)
            flush();
    }

    // Hands out the same buffer that line() appends to, so text written straight into it keeps its
    // place among the other lines. The pointer stays good across flushes, because the string is
    // cleared and never replaced.
    std::string *lineBuffer() override { return &m_buffer; }
    std::size_t bufferLimit() const override { return kOutputBuffer; }
    void bufferFilled() override { flush(); }

    bool takesBlocks() override { return true; }
    void block(std::string_view lines) override
    {
        // Large blocks go out as they are, with no copy.
        if (lines.size() < kOutputBuffer / 16) {
            // Blocks under 65536 bytes are gathered, since a system call for each would cost more
            // than the copy.
            m_buffer += lines;
            if (m_buffer.size() >= kOutputBuffer)
                flush();
            return;
        }
        // Lines already in the buffer came first, so they must be written before this block;
        // without the flush the listing would be out of order.
        flush();
        writeAll(lines);
    }

    // Empties the buffer even when the write failed, so memory doesn't grow while the analysis is
    // stopping. The result covers the whole run: after one failed write each later flush also
    // returns false.
    bool flush()
    {
        writeAll(m_buffer);
        m_buffer.clear();
        return m_error == 0;
    }
    int error() const { return m_error; }

    // The analysis gets the address of this flag as its cancel flag, so this object must outlive
    // the analysis. Relaxed order is enough because the flag only says "stop"; the reason is in
    // m_error, which main reads once the analysis has returned.
    std::atomic<bool> failed{false};

private:
    // Repeats until all the bytes are out, as a pipe may take only part of them: if 1000 are given
    // and 600 are taken, the next round starts at byte 600. After an error it does nothing, so no
    // later text can follow a hole in the output.
    void writeAll(std::string_view bytes)
    {
        std::size_t at = 0;
        while (m_error == 0 && at < bytes.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
            // A signal interrupted the call before anything was written; the same bytes are tried
            // again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write that returns 0 sets no errno, so EIO stands in; m_error must not stay 0,
                // or the loss would go unreported.
                m_error = n < 0 ? errno : EIO;
                failed.store(true, std::memory_order_relaxed);
                break;
            }
            at += static_cast<std::size_t>(n);
        }
    }

    std::string m_buffer;
    int m_error = 0;
};

// Returns the exit status, so a caller can report and leave main in one statement. The message
// goes to stderr, which keeps the records on standard output clear of it.
int fail(const QString &what, const QString &reason)
{
    std::fprintf(stderr, "kestrix-analyze: %s: %s\n", qPrintable(what), qPrintable(reason));
    return kExitFailed;
}

int usageError(const QString &message)
{
    std::fprintf(stderr, "kestrix-analyze: %s\nTry 'kestrix-analyze --help'.\n", qPrintable(message));
    return kExitFailed;
}

// Standard input copied into a temporary file of mode 0600 in $TMPDIR (else
// /tmp) that has no name from the start, so that it goes when the process
// ends however it ends: the ARM debug layers read a capture twice. The
// descriptor, or -1 with error set.
int spoolStandardInput(QString &error)
{
    // An empty TMPDIR counts as unset; otherwise the open below would get an empty path and fail.
    QByteArray folder = qgetenv("TMPDIR");
    if (folder.isEmpty())
        folder = "/tmp";
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // No space, no permission and a read-only file system would stop a named file as well, so
    // these three keep their own error. Any other error leads to the second attempt.
    if (fd < 0 && errno != ENOSPC && errno != EACCES && errno != EROFS) {
        // A file system without unnamed files: a named one, unlinked at once.
        QByteArray name = folder + "/kestrix-analyze-XXXXXX";
        // mkostemp replaces the six X characters inside name itself, so the unlink below removes
        // the file really made. It opens the file for reading and writing with mode 0600, like the
        // first attempt.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.constData());
    }
    // Takes the error number as an argument, so errno is read before the string building and the
    // close, either of which may change it. It closes the descriptor if there is one and returns
    // the -1 that the caller passes on.
    const auto failed = [&error, &folder, &fd](int reason) {
        error = QStringLiteral("a temporary copy in %1: %2")
                    .arg(QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(reason)));
        if (fd >= 0)
            ::close(fd);
        return -1;
    };
    if (fd < 0)
        return failed(errno);
    std::string piece(1 << 16, '\0');
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Kept at once, before other calls can overwrite errno. This message leaves out the
            // temporary folder because the input failed, not the copy.
            const int reason = errno;
            error = QString::fromLocal8Bit(std::strerror(reason));
            ::close(fd);
            return -1;
        }
        // End of input, and the only way out that succeeds. The caller now owns the open
        // descriptor, and an empty input gives an empty file, not an error.
        if (n == 0)
            return fd;
        // One read may need several writes, so at counts the bytes of this piece already stored;
        // the next read would overwrite any that were left.
        for (ssize_t at = 0; at < n;) {
            const ssize_t w = ::write(fd, piece.data() + at, static_cast<std::size_t>(n - at));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return failed(w < 0 ? errno : EIO);
            at += w;
        }
    }
}

// The ARM debug options: which transport, which layer, and what the
// capture cannot show (SELECT before it, TAR's wrap).
struct DebugChoice {
    kx::analyzer::DebugAnalysisOptions options;
    // Set when --layer is on the command line, even as "all". That differs from the default "all":
    // given, it makes standard input be copied and skips the search for debug traffic.
    bool layerGiven = false;
};

// Returns an empty string on success, else the message for the user. Values are stored as they are
// read, so after an error choice may be partly filled and must not be used.
QString parseDebugOptions(const QCommandLineParser &parser, const QCommandLineOption &protocol,
                          const QCommandLineOption &layer, const QCommandLineOption &tarWrap,
                          const QCommandLineOption &assumeSelect, DebugChoice &choice)
{
    using kx::analyzer::DebugLayer;
    using kx::analyzer::DebugProtocol;
    auto &options = choice.options;
    const QString protocolText = parser.value(protocol);
    if (protocolText == QLatin1String("swd"))
        options.protocol = DebugProtocol::Swd;
    else if (protocolText == QLatin1String("jtag"))
        options.protocol = DebugProtocol::Jtag;
    else if (protocolText != QLatin1String("auto"))
        return QStringLiteral("--protocol %1: expected auto, jtag or swd").arg(protocolText);
    // With "auto" chosenBy keeps its default, whether the option was typed or not; main may then
    // still take the protocol from the capture's .meta.
    if (options.protocol != DebugProtocol::Auto)
        options.chosenBy = kx::analyzer::DebugAnalysisOptions::ChosenBy::Option;
    static const std::pair<const char *, DebugLayer> kLayers[] = {
        {"all", DebugLayer::All}, {"scans", DebugLayer::Scans}, {"dap", DebugLayer::Dap},
        {"mem", DebugLayer::Mem}, {"core", DebugLayer::Core}};
    const QString layerText = parser.value(layer);
    bool layerKnown = false;
    for (const auto &[name, value] : kLayers)
        if (layerText == QLatin1String(name))
            options.layer = value, layerKnown = true;
    if (!layerKnown)
        return QStringLiteral("--layer %1: expected all, scans, dap, mem or core").arg(layerText);
    choice.layerGiven = parser.isSet(layer);
    if (parser.isSet(tarWrap)) {
        bool ok = false;
        // Base 0 lets the prefix decide, so 1024 and 0x400 give the same value. A power of two has
        // a single bit set, so wrap & (wrap - 1) is 0: 1024 & 1023 is 0, while 1000 & 999 is 992
        // and is refused. The test for 4 also keeps out 0, which would pass the bit test.
        const uint wrap = parser.value(tarWrap).toUInt(&ok, 0);
        if (!ok || wrap < 4 || (wrap & (wrap - 1)) != 0)
            return QStringLiteral("--tar-wrap %1: expected a power of two of at least 4 bytes, such as 1024 or 4096")
                .arg(parser.value(tarWrap));
        options.adi.tarWrap = wrap;
    }
    if (parser.isSet(assumeSelect)) {
        bool ok = false;
        const QString text = parser.value(assumeSelect);
        // Without the 0x prefix toUInt isn't called and ok stays false, so "10" is refused rather
        // than read as ten or sixteen. "0x10" gives 16, and "0x" alone fails because no digits are
        // left.
        const uint select = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toUInt(&ok, 16) : 0;
        if (!ok)
            return QStringLiteral("--assume-select %1: expected 0x and a hexadecimal SELECT value").arg(text);
        options.adi.assumedSelect = select;
    }
    return {};
}

// Matches the exact lower-case names and leaves format untouched when it returns false.
bool parseFormat(const QString &text, OutputFormat &format)
{
    if (text == QLatin1String("text"))
        format = OutputFormat::Text;
    else if (text == QLatin1String("jsonl"))
        format = OutputFormat::Jsonl;
    else if (text == QLatin1String("csv"))
        format = OutputFormat::Csv;
    else
        return false;
    return true;
}

// A state by its --states name, or unknown: nothing assumed.
bool parseStartState(const QString &name, kx::analyzer::AnalysisOptions &options)
{
    // Clears all three assumptions, not just the state. main calls this after --from-reset and the
    // .meta have been applied, so an explicit "unknown" overrides both.
    if (name.compare(QLatin1String("unknown"), Qt::CaseInsensitive) == 0) {
        options.startState = -1;
        options.idleAtRest = false;
        options.startsInReset = false;
        return true;
    }
    // The position in kTapTable is the state's number, so the index found is stored directly.
    // Letter case is ignored here, unlike in the --format, --protocol and --layer values.
    for (int s = 0; s < kx::tap::kStateCount; ++s)
        if (name.compare(QLatin1String(kx::tap::kTapTable[static_cast<std::size_t>(s)].name), Qt::CaseInsensitive) == 0) {
            options.startState = s;
            return true;
        }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-analyze"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints the JTAG scans, resets, the chain's devices by maker and a summary of a Kestrix "
        "capture (.jtg), or its SWD traffic, and the ARM debug accesses, memory transactions and core "
        "registers either carries. CAPTURE - reads standard input: once for the JTAG scans, from a "
        "temporary copy for --layer dap, mem, core or all, or --protocol swd."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption format(QStringLiteral("format"), QString::fromLatin1(kFormatsHelp),
                                    QStringLiteral("text|jsonl|csv"), QStringLiteral("text"));
    const QCommandLineOption states(QStringLiteral("states"),
                                    QStringLiteral("Also every TAP state change: \"<sample> <state>\" "
                                                   "lines (text) or state records (jsonl)."));
    const QCommandLineOption gapBit(QStringLiteral("gap-bit"),
                                    QStringLiteral("Bit 4 of a sample means samples were lost before it "
                                                   "(captures of the Kestrix sniffer firmware)."));
    const QCommandLineOption gapWindow(QStringLiteral("gap-window"),
                                       QStringLiteral("With --gap-bit: how many samples before a mark may "
                                                      "already belong after the loss, the sniffer's window W "
                                                      "(1-255; default the capture's .meta, else 64)."),
                                       QStringLiteral("W"));
    const QCommandLineOption fromReset(QStringLiteral("from-reset"),
                                       QStringLiteral("The TAP was in Test-Logic-Reset at the first sample "
                                                      "(captured from power-on): --start-state "
                                                      "Test-Logic-Reset."));
    const QCommandLineOption startState(
        QStringLiteral("start-state"),
        QStringLiteral("The TAP state before the first sample, by the names --states prints "
                       "(Test-Logic-Reset, Run-Test/Idle, Shift-DR ...), or unknown to assume "
                       "nothing. Without it a capture that begins with TCK at rest is taken to "
                       "begin in Run-Test/Idle, and one that begins mid-burst is unknown until "
                       "the TMS levels fix it."),
        QStringLiteral("NAME"));
    const QCommandLineOption chain(QStringLiteral("chain"),
                                   QStringLiteral("The chain's IR lengths, device 0 nearest TDO (4,5): "
                                                  "every scan is then split per device. Wins over the "
                                                  "capture's .meta chain=."),
                                   QStringLiteral("LENGTHS"));
    const QCommandLineOption protocol(
        QStringLiteral("protocol"),
        QStringLiteral("The transport the capture carries: jtag, swd (SWCLK on TCK, SWDIO on TMS) or auto (the "
                       "default: SWD where line resets and well-framed packets show it). The output says "
                       "which was decoded."),
        QStringLiteral("auto|jtag|swd"), QStringLiteral("auto"));
    const QCommandLineOption layer(
        QStringLiteral("layer"),
        QStringLiteral("What to print: all (the default), scans (JTAG scans and the chain, or SWD line events), "
                       "dap (DP and AP accesses: dp, ap records), mem (memory reads and writes through a "
                       "MEM-AP: mem records) or core (Cortex-M core registers and halt, step, run and reset "
                       "requests: core records). csv takes one layer, scans by default. A JTAG capture "
                       "whose first 4 MiB show no JTAG-DP at work (a debug port's IDCODE, or eight "
                       "DPACC/APACC scans in a row answered as a DP answers) prints the scans alone, as it "
                       "always has."),
        QStringLiteral("all|scans|dap|mem|core"), QStringLiteral("all"));
    const QCommandLineOption tarWrap(
        QStringLiteral("tar-wrap"),
        QStringLiteral("Bytes within which a MEM-AP's TAR auto-increments: 1024 by default (all ADIv5 "
                       "promises), 4096 where the AP's IDR shows a Cortex-M AHB-AP. An access past it is "
                       "flagged."),
        QStringLiteral("N"));
    const QCommandLineOption assumeSelect(
        QStringLiteral("assume-select"),
        QStringLiteral("The DP's SELECT in force at the capture's start; without it, accesses before the first "
                       "SELECT write have their AP and bank unknown."),
        QStringLiteral("0xVALUE"));
    const QCommandLineOption dpDevice(
        QStringLiteral("dp-device"),
        QStringLiteral("The JTAG-DP's position in the chain, device 0 nearest TDO. Without it, the device whose "
                       "IDCODE is an ARM debug port's, else device 0. Beyond device 0 the IR lengths before it "
                       "must be known: read from the capture or given by --chain."),
        QStringLiteral("N"));
    parser.addOption(format);
    parser.addOption(protocol);
    parser.addOption(dpDevice);
    parser.addOption(layer);
    parser.addOption(tarWrap);
    parser.addOption(assumeSelect);
    parser.addOption(states);
    parser.addOption(startState);
    parser.addOption(chain);
    parser.addOption(gapBit);
    parser.addOption(gapWindow);
    parser.addOption(fromReset);
    const QCommandLineOption range(QStringLiteral("range"),
                                   QStringLiteral("Only the lines of scans and events that lie wholly within samples "
                                                  "FIRST to LAST (numbered from 1, as the lines number them); the "
                                                  "numbers stay the capture's. A capture file's scans, or its dap, "
                                                  "mem or core layer (--layer)."),
                                   QStringLiteral("FIRST..LAST"));
    parser.addOption(range);
    parser.addPositionalArgument(QStringLiteral("CAPTURE"),
                                 QStringLiteral("The capture file, or - for standard input."));
    // One byte a character, so a capture's name is the bytes given.
    if (!parser.parse(kx::cli::ToolCommandLine::byteArguments(argc, argv)))
        return usageError(parser.errorText());
    // Help and version are answered before CAPTURE is checked, so they work without one.
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        // The text may still sit in stdio's buffer, so the flush is what reveals a full disk or
        // closed pipe; without it the exit status could be 0 for text that was lost.
        return std::fflush(stdout) == 0 ? kExitOk : fail(QStringLiteral("standard output"), QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (parser.isSet(version)) {
        std::printf("kestrix-analyze %s\n", KX_VERSION);
        return std::fflush(stdout) == 0 ? kExitOk : fail(QStringLiteral("standard output"), QString::fromLocal8Bit(std::strerror(errno)));
    }
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1)
        return usageError(args.isEmpty() ? QStringLiteral("no CAPTURE named")
                                         : QStringLiteral("one CAPTURE only, not %1").arg(args.size()));

    kx::analyzer::AnalysisOptions options;
    if (!parseFormat(parser.value(format), options.format))
        return usageError(QStringLiteral("--format %1: expected text, jsonl or csv").arg(parser.value(format)));
    options.states = parser.isSet(states);
    options.startsInReset = parser.isSet(fromReset);
    if (parser.isSet(range)) {
        // "5..9" splits into two parts. A missing part reads as an empty string, which toLongLong
        // refuses, so "5" and "5.." both fail; "1..2..3" has two good numbers in front and is
        // caught by the size check.
        const QStringList ends = parser.value(range).split(QStringLiteral(".."));
        bool okFirst = false, okLast = false;
        const qint64 first = ends.value(0).toLongLong(&okFirst);
        const qint64 last = ends.value(1).toLongLong(&okLast);
        if (ends.size() != 2 || !okFirst || !okLast || first < 1 || last < first)
            return usageError(QStringLiteral("--range %1: expected FIRST..LAST, 1 <= FIRST <= LAST").arg(parser.value(range)));
        options.range = {first, last};
    }

    using kx::analyzer::DebugProtocol;
    DebugChoice debug;
    if (const QString wrong = parseDebugOptions(parser, protocol, layer, tarWrap, assumeSelect, debug); !wrong.isEmpty())
        return usageError(wrong);

    OutputLines out;
    // Ties output to analysis: the first failed write sets this flag, so a long capture isn't read
    // to its end for a reader that has gone.
    options.cancel = &out.failed;
    // The capture's name is the bytes given (see tool_command_line.h).
    const bool fromStdin = args.first() == QLatin1String("-");
    const kx::cli::InputName captureName(kx::cli::ToolCommandLine::bytes(args.first()));
    const QString capture = captureName.path();
    if (!fromStdin && !captureName.error().isEmpty())
        return fail(captureName.shown(), captureName.error());
    // What the capture's side files say, unless the command line says
    // otherwise; opened by the bytes given, like the capture itself.
    kx::OriginMap origins;
    // Standard input has no name to find side files by, so it keeps the defaults and whatever the
    // command line gives.
    if (!fromStdin) {
        const QByteArray bytes = kx::cli::ToolCommandLine::bytes(args.first());
        // Keeps what follows the last slash: "a/b.jtg" becomes "b.jtg". With no slash lastIndexOf
        // gives -1, so mid(0) keeps the whole name.
        options.title = kx::cli::shownName(bytes.mid(bytes.lastIndexOf('/') + 1));
        const kx::cli::SideFile runs = kx::cli::readSideFile(bytes, ".runs");
        const kx::cli::SideFile metaFile = kx::cli::readSideFile(bytes, ".meta", kx::CaptureMeta::kMaxMetaBytes + 1);
        QString metaError;
        kx::CaptureMeta meta;
        if (metaFile.exists && !metaFile.error.isEmpty())
            metaError = QStringLiteral("%1: %2").arg(metaFile.shownName, metaFile.error);
        else if (metaFile.exists)
            meta = kx::CaptureMeta::fromFileText(metaFile.contents, metaFile.shownName, runs.exists, &metaError);
        // Trouble with the .meta is only reported and the run goes on, while a bad .runs file ends
        // it below.
        if (!metaError.isEmpty())
            kx::cli::complain("kestrix-analyze", metaError);
        for (const QString &note : meta.notes)
            kx::cli::complain("kestrix-analyze", QStringLiteral("%1: %2").arg(metaFile.shownName, note));
        if (runs.exists) {
            QString why = runs.error;
            // The parse is skipped when reading already failed, which keeps the first reason. A
            // parse that fails without giving one is reported as "damaged", so why is empty only
            // on success.
            if (why.isEmpty() && !origins.parse(runs.contents, QFileInfo(capture).size(), &why) && why.isEmpty())
                why = QStringLiteral("damaged");
            if (!why.isEmpty())
                return fail(captureName.shown(), QStringLiteral("%1: %2").arg(runs.shownName, why));
            // Only the address is kept, which is why origins is declared outside this block: it
            // must live until the analysis has finished.
            if (!origins.isEmpty())
                options.origins = &origins;
        }
        // Must come before --chain, --start-state, --gap-bit and --gap-window are handled below,
        // since those overwrite what the .meta set.
        kx::analyzer::applyCaptureMeta(meta, options);
        // protocol= is the window's key: a choice the user made there.
        const DebugProtocol fromMeta = kx::analyzer::protocolFromMeta(meta);
        // A protocol given on the command line wins. chosenBy records that this one came from the
        // .meta.
        if (fromMeta != DebugProtocol::Auto && debug.options.protocol == DebugProtocol::Auto) {
            debug.options.protocol = fromMeta;
            debug.options.chosenBy = kx::analyzer::DebugAnalysisOptions::ChosenBy::Meta;
        }
    }
    if (parser.isSet(chain)) {
        QList<int> lengths;
        if (!kx::CaptureMeta::parseChain(parser.value(chain).toLatin1(), &lengths))
            return usageError(QStringLiteral("--chain %1: expected IR lengths from 1 to %2 bits, such as 4,5")
                                  .arg(parser.value(chain))
                                  .arg(kx::CaptureMeta::kMaxIrLength));
        // Replaces the whole list, so lengths from the .meta never mix with those given here.
        options.chain.assign(lengths.begin(), lengths.end());
    }
    if (parser.isSet(dpDevice)) {
        bool ok = false;
        const int device = parser.value(dpDevice).toInt(&ok);
        // Needs the final chain, hence its place after --chain. With 4,5 there are two devices and
        // the highest number allowed is 1; with no chain known, the limit is the longest chain
        // supported.
        const int most = options.chain.empty() ? kx::CaptureMeta::kMaxChainDevices - 1 : static_cast<int>(options.chain.size()) - 1;
        if (!ok || device < 0 || device > most)
            return usageError(QStringLiteral("--dp-device %1: expected a device of the chain, 0 to %2")
                                  .arg(parser.value(dpDevice))
                                  .arg(most));
        debug.options.jtagDp.device = device;
    }
    if (parser.isSet(startState) && !parseStartState(parser.value(startState), options))
        return usageError(QStringLiteral("--start-state %1: expected a TAP state name such as "
                                         "Run-Test/Idle, or unknown")
                              .arg(parser.value(startState)));
    if (parser.isSet(gapBit))
        options.gapBit = true;
    if (parser.isSet(gapWindow)) {
        bool ok = false;
        const int w = parser.value(gapWindow).toInt(&ok);
        if (!ok || w < 1 || w > kx::CaptureMeta::kMaxGapWindow)
            return usageError(QStringLiteral("--gap-window %1: expected a number from 1 to 255").arg(parser.value(gapWindow)));
        options.gapWindow = w;
    }
    using kx::analyzer::DebugLayer;
    auto &debugOptions = debug.options;
    // Standard input is read once as it comes for the JTAG scans; the ARM
    // debug layers, asked for, read a copy of it.
    QString shown = fromStdin ? kStandardInput : captureName.shown();
    QString capturePath = capture;
    bool fromFile = !fromStdin;
    // SWD, or a named layer other than scans, needs a file that can be read twice. Plain "-" with
    // neither stays a stream, so input of any length needs no disk space.
    if (fromStdin && (debugOptions.protocol == DebugProtocol::Swd || (debug.layerGiven && debugOptions.layer != DebugLayer::Scans))) {
        // Refused before the copy is made, so the user doesn't wait for a long input to end only
        // to get a usage error.
        if (!options.range.isWhole())
            return usageError(QStringLiteral("--range takes the scans of a JTAG capture file"));
        QString error;
        const int copy = spoolStandardInput(error);
        if (copy < 0)
            return fail(kStandardInput, error);
        // Opening this path gives a new file position at the start, although the copy's own
        // descriptor stands at the end after the writes. The descriptor is left open on purpose:
        // the file has no name, so closing it would delete the copy.
        capturePath = QStringLiteral("/proc/self/fd/%1").arg(copy);
        options.title = kStandardInput;
        fromFile = true;
    }
    // Settles "auto" from the capture itself, for files and copied input alike; a stream can't be
    // looked at beforehand and skips this.
    if (fromFile && debugOptions.protocol == DebugProtocol::Auto) {
        QString error;
        debugOptions.protocol = kx::analyzer::detectCaptureProtocol(capturePath, options.gapBit, error);
        // Still Auto after the search means that it failed, and error holds the reason.
        if (debugOptions.protocol == DebugProtocol::Auto)
            return fail(shown, error);
    }
    // csv takes one layer: scans unless another is named (on SWD, whose
    // scans are line events, the accesses).
    if (options.format == OutputFormat::Csv && debugOptions.layer == DebugLayer::All)
        debugOptions.layer = debugOptions.protocol == DebugProtocol::Swd ? DebugLayer::Dap : DebugLayer::Scans;
    debugOptions.format = options.format;
    // Copies the scan options, so each change to them has to be made above this line; a later one
    // would not reach the debug analysis.
    debugOptions.scans = options;
    debugOptions.jtagDp.irLengths = options.chain;
    debugOptions.cancel = &out.failed;
    // A JTAG capture with no debug port in it reads exactly as it always
    // has: the scans' analysis alone, with no protocol line.
    bool scansAsAlways = !fromFile;
    if (fromFile && debugOptions.protocol == DebugProtocol::Jtag) {
        if (debug.layerGiven) {
            // A layer that was named is obeyed without looking for debug traffic: "scans" takes
            // the plain analysis, and each other layer takes the debug one even if it finds
            // nothing.
            scansAsAlways = debugOptions.layer == DebugLayer::Scans;
        } else if (debugOptions.layer == DebugLayer::Scans || !options.range.isWhole()) {
            scansAsAlways = true; // csv's default layer, and a range of scans
        } else {
            QString error;
            // Reached only with no --layer, no range and a format other than csv. The capture is
            // searched for a debug port, and an error must be checked separately, since the
            // returned answer means nothing then.
            scansAsAlways = !kx::analyzer::hasJtagDpTraffic(capturePath, debugOptions, error);
            if (!error.isEmpty())
                return fail(shown, error);
        }
    }
    // A range of debug records is one layer of them (the window exports a
    // list of accesses or of memory transactions so).
    const bool debugRecords = debugOptions.layer == DebugLayer::Dap || debugOptions.layer == DebugLayer::Mem
                              || debugOptions.layer == DebugLayer::Core;
    // For a file, a range works with the plain scans or with the dap, mem or core layer. So
    // --range on an SWD file with the default "all" is refused, while adding --layer mem makes it
    // valid.
    if (!options.range.isWhole() && (fromStdin || (!scansAsAlways && !debugRecords)))
        return usageError(QStringLiteral("--range takes the scans of a JTAG capture file, or its dap, mem or core layer"));
    // Copied standard input counts as a file here, so only the uncopied stream takes the first
    // branch. SWD never sets scansAsAlways for a file and so takes the last one.
    const kx::analyzer::AnalysisResult result =
        !fromFile       ? kx::analyzer::analyzeStream(STDIN_FILENO, kStandardInput, out, options)
        : scansAsAlways ? kx::analyzer::analyzeCapture(capturePath, -1, out, options)
                        : kx::analyzer::analyzeDebugCapture(capturePath, out, debugOptions);
    // A full disk or a closed pipe must not pass for a complete listing.
    if (!out.flush() || out.error() != 0)
        return fail(QStringLiteral("standard output"), QString::fromLocal8Bit(std::strerror(out.error())));
    // Checked after the output on purpose: a failed write cancels the analysis, which then may not
    // be complete either, and the user should see the write error that caused it. Lines printed
    // before a failure stay printed; the exit status tells that they are not the whole.
    if (result.outcome != kx::analyzer::AnalysisOutcome::Complete)
        return fail(shown, result.error);
    return kExitOk;
}
