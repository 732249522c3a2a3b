// kestrix-import: a logic analyzer's file (a sigrok session or a VCD) as a
// Kestrix capture, read through libsigrok.
#include "import/capture_import.h"
#include "import/import_report.h"
#include "import/output_temporaries.h"
#include "tool_command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kTool[] = "kestrix-import";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // the output could not be written
constexpr int kExitBadInput = 2; // bad usage, or the input is missing, unreadable or does not fit
constexpr int kExitInterrupted = 130;
constexpr qint64 kCopyChunk = 1 << 20;

std::atomic<bool> interrupted{false};
// A pipe the signal handler writes to, so the watcher thread wakes.
int wakeFds[2] = {-1, -1};

// An interrupted import still removes its temporary files.
void onInterrupt(int)
{
    interrupted.store(true);
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &b, 1);
}

// libsigrok cannot be interrupted: a session it takes minutes to load never
// looks at the cancel flag. After Ctrl+C or SIGTERM the import has this long
// to end by itself; then the temporary files it made beside the output are
// removed here and the tool ends at once.
constexpr int kGraceMs = 200;
constexpr qint64 kReportEveryMs = 100;

// Waits for an interruption; when the import has not ended kGraceMs later,
// removes its temporaries and exits with the interrupted status.
void watchForInterrupt(const kx::import::OutputTemporaries *temporaries, std::atomic<bool> *done)
{
    char b = 0;
    while (::read(wakeFds[0], &b, 1) < 0 && errno == EINTR) {
    }
    if (done->load())
        return;
    pollfd p{wakeFds[0], POLLIN, 0};
    ::poll(&p, 1, kGraceMs);
    if (done->load())
        return;
    if (temporaries)
        temporaries->remove();
    std::fprintf(stderr, "kestrix-import: interrupted; nothing was written\n");
    std::_Exit(kExitInterrupted);
}

// With --report: standard output carries the JSON lines a program that runs
// this tool reads (kx::import::parseReportLine), and nothing else.
bool reporting = false;

void say(const QByteArray &line)
{
    const char *at = line.constData();
    qint64 left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, at, std::size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // no one listens any more; the exit status still tells
        at += n, left -= n;
    }
}

int fail(int status, const QString &message)
{
    kx::cli::complain(kTool, message);
    if (reporting) {
        kx::import::ImportResult r;
        r.outcome = status == kExitInterrupted ? kx::import::ImportOutcome::Cancelled
                    : status == kExitBadInput  ? kx::import::ImportOutcome::BadInput
                                               : kx::import::ImportOutcome::OutputFailed;
        r.error = message;
        say(kx::import::resultLine(r));
    }
    return status;
}

// libsigrok reads a file by its name, and a session more than once: standard
// input is kept in a temporary file first. False with the reason.
bool keepStandardInput(QTemporaryFile &copy, QString *why)
{
    copy.setFileTemplate(QDir::tempPath() + QStringLiteral("/kestrix-import-XXXXXX"));
    QFile in;
    if (!copy.open() || !in.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        *why = copy.isOpen() ? in.errorString() : copy.errorString();
        return false;
    }
    for (;;) {
        if (interrupted.load()) {
            *why = QStringLiteral("interrupted");
            return false;
        }
        const QByteArray chunk = in.read(kCopyChunk);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError) {
                *why = in.errorString();
                return false;
            }
            break;
        }
        if (copy.write(chunk) != chunk.size()) {
            *why = QStringLiteral("cannot keep a copy in %1: %2").arg(QDir::tempPath(), copy.errorString());
            return false;
        }
    }
    if (!copy.flush()) {
        *why = QStringLiteral("cannot keep a copy in %1: %2").arg(QDir::tempPath(), copy.errorString());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // libzip turns every member's time stamp into local time when it opens a
    // session, and libsigrok opens it three times: without TZ, glibc looks
    // at /etc/localtime again each time, thousands of calls for a session
    // of small chunks. The same zone, read once; this tool prints no times.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-import"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads a sigrok session (.sr) or a Value Change Dump (.vcd) through libsigrok and writes it as a\n"
        "Kestrix capture, with the sample rate in OUT.jtg.meta beside it. IN \"-\" is standard input,\n"
        "OUT.jtg \"-\" standard output."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption map(QStringLiteral("map"),
                                 QStringLiteral("Which channels carry the wires, e.g. TCK=D0,TMS=D1,TDI=D2,TDO=D3; "
                                                "a wire left out is the channel of its name in any case, "
                                                "a wire given as - stays low."),
                                 QStringLiteral("wires"));
    const QCommandLineOption changes(QStringLiteral("changes"),
                                     QStringLiteral("Keep one sample per change of the four wires; "
                                                    "OUT.jtg.runs keeps the original sample numbers."));
    const QCommandLineOption channels(QStringLiteral("channels"),
                                      QStringLiteral("Only list IN's logic channels, one a line; OUT.jtg is not given."));
    // For Kestrix's window, which runs the import as a child it can end at once.
    QCommandLineOption report(QStringLiteral("report"),
                              QStringLiteral("Progress and the result as JSON lines on standard output."));
    report.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption mapJson(QStringLiteral("map-json"), QStringLiteral("The map as a JSON object."),
                               QStringLiteral("json"));
    mapJson.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(map);
    parser.addOption(changes);
    parser.addOption(channels);
    parser.addOption(report);
    parser.addOption(mapJson);
    parser.addPositionalArgument(QStringLiteral("IN"), QStringLiteral("The session (.sr) or dump (.vcd) to read, or - ."));
    parser.addPositionalArgument(QStringLiteral("OUT.jtg"), QStringLiteral("The capture to write, or - ."));
    kx::cli::ToolCommandLine line(kTool);
    if (const auto status = line.parse(parser, argc, argv))
        return *status;

    const QStringList args = parser.positionalArguments();
    const bool listing = parser.isSet(channels);
    if (args.size() != (listing ? 1 : 2))
        return line.usageError(listing ? QStringLiteral("--channels: expected IN alone")
                                       : QStringLiteral("expected IN OUT.jtg"));
    if (parser.isSet(report) && !listing && args.at(1) == QLatin1String("-"))
        return line.usageError(QStringLiteral("--report takes standard output: OUT.jtg cannot be -"));
    if (parser.isSet(map) && parser.isSet(mapJson))
        return line.usageError(QStringLiteral("--map and --map-json: give one"));
    reporting = parser.isSet(report);
    if (reporting)
        std::signal(SIGPIPE, SIG_IGN); // a reader gone is a failed write, not the end

    kx::import::ImportOptions options;
    QString why;
    const auto parsedMap =
        parser.isSet(mapJson)
            ? kx::import::mapFromJson(kx::cli::ToolCommandLine::text(parser.value(mapJson)).toUtf8(), &why)
            : kx::ChannelMap::parse(kx::cli::ToolCommandLine::text(parser.value(map)), &why);
    if (!parsedMap)
        return line.usageError(QStringLiteral("%1: %2").arg(parser.isSet(mapJson) ? "--map-json" : "--map", why));
    options.map = *parsedMap;
    options.changesOnly = parser.isSet(changes);
    options.cancel = &interrupted;
    if (::pipe2(wakeFds, O_CLOEXEC) != 0)
        return fail(kExitFailed, QStringLiteral("cannot make a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    const QByteArray inputBytes = kx::cli::ToolCommandLine::bytes(args.at(0));
    const QByteArray outputBytes = listing ? QByteArray() : kx::cli::ToolCommandLine::bytes(args.at(1));
    QTemporaryFile standardInput;
    std::unique_ptr<kx::cli::InputName> inputName;
    QString inputPath;
    if (inputBytes == "-") {
        if (!keepStandardInput(standardInput, &why))
            return interrupted.load() ? fail(kExitInterrupted, QStringLiteral("interrupted; nothing was written"))
                                      : fail(kExitBadInput, QStringLiteral("standard input: %1").arg(why));
        inputPath = standardInput.fileName();
    } else {
        inputName = std::make_unique<kx::cli::InputName>(inputBytes);
        if (!inputName->error().isEmpty())
            return fail(kExitBadInput, QStringLiteral("%1: %2").arg(inputName->shown(), inputName->error()));
        inputPath = inputName->path();
    }
    const bool toConsole = outputBytes == "-";
    std::unique_ptr<kx::cli::OutputName> outputName;
    if (!toConsole && !listing) {
        outputName = std::make_unique<kx::cli::OutputName>(outputBytes);
        if (!outputName->error().isEmpty())
            return fail(kExitFailed,
                        QStringLiteral("cannot write %1: %2").arg(kx::cli::shownName(outputBytes), outputName->error()));
    }

    // From here libsigrok may be busy for long: an interruption it does not
    // notice ends the tool all the same (watchForInterrupt).
    const std::unique_ptr<kx::import::OutputTemporaries> temporaries =
        outputName ? std::make_unique<kx::import::OutputTemporaries>(outputName->path()) : nullptr;
    std::atomic<bool> done{false};
    std::thread watcher(watchForInterrupt, temporaries.get(), &done);
    struct EndWatch {
        std::atomic<bool> &done;
        std::thread &watcher;
        ~EndWatch()
        {
            done.store(true);
            const char b = 0;
            [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &b, 1);
            watcher.join();
        }
    } endWatch{done, watcher};

    // The reader knows the input by the name it was handed.
    const auto shownError = [&](const kx::import::ImportResult &r) {
        return QString(r.error).replace(inputPath, inputName ? inputName->shown() : QStringLiteral("standard input"));
    };
    if (listing) {
        kx::import::ImportResult probe = kx::import::probeInput(inputPath);
        if (probe.outcome != kx::import::ImportOutcome::Complete)
            return fail(kExitBadInput, shownError(probe));
        if (reporting) {
            say(kx::import::resultLine(probe));
            return kExitOk;
        }
        QFile out;
        if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            return fail(kExitFailed, QStringLiteral("cannot write to standard output"));
        for (const QString &name : std::as_const(probe.channels))
            if (out.write(name.toUtf8() + '\n') < 0)
                return fail(kExitFailed, QStringLiteral("cannot write to standard output: %1").arg(out.errorString()));
        return kExitOk;
    }
    if (reporting) {
        QElapsedTimer sinceReport;
        options.progress = [sinceReport](qint64 samples, double fraction) mutable {
            // A few lines a second are all a progress bar needs.
            if (sinceReport.isValid() && sinceReport.elapsed() < kReportEveryMs && fraction < 1.0)
                return;
            sinceReport.start();
            say(kx::import::progressLine(samples, fraction));
        };
    }

    QFile console;
    if (toConsole &&
        // The descriptor, not the FILE: a write that fails must fail here, not
        // in a buffer flushed unchecked at exit.
        !console.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return fail(kExitFailed, QStringLiteral("cannot write to standard output"));

    const kx::import::ImportResult result = kx::import::importCapture(
        inputPath, toConsole ? QStringLiteral("-") : outputName->path(), options, &console);
    for (const QString &warning : result.warnings)
        kx::cli::complain(kTool, QStringLiteral("warning: ") + warning);
    switch (result.outcome) {
    case kx::import::ImportOutcome::Complete:
        if (outputName && !outputName->commit({QByteArrayLiteral(".meta"), QByteArrayLiteral(".runs")}, &why))
            return fail(kExitFailed, QStringLiteral("cannot write %1: %2").arg(kx::cli::shownName(outputBytes), why));
        if (reporting)
            say(kx::import::resultLine(result));
        return kExitOk;
    case kx::import::ImportOutcome::Cancelled:
        return fail(kExitInterrupted, QStringLiteral("interrupted; nothing was written"));
    case kx::import::ImportOutcome::BadInput:
        return fail(kExitBadInput, shownError(result));
    case kx::import::ImportOutcome::OutputFailed:
        break;
    }
    return fail(kExitFailed, result.error);
}
