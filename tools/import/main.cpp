// kestrix-import: a logic analyzer's file (a sigrok session or a VCD) as a
// Kestrix capture, read through libsigrok.
#include "import/capture_import.h"
#include "tool_command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <atomic>
#include <csignal>
#include <unistd.h>
#include <cstdio>
#include <memory>

namespace {

constexpr char kTool[] = "kestrix-import";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // the output could not be written
constexpr int kExitBadInput = 2; // bad usage, or the input is missing, unreadable or does not fit
constexpr int kExitInterrupted = 130;
constexpr qint64 kCopyChunk = 1 << 20;

std::atomic<bool> interrupted{false};

// An interrupted import still removes its temporary files.
void onInterrupt(int)
{
    interrupted.store(true);
}

int fail(int status, const QString &message)
{
    kx::cli::complain(kTool, message);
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
    parser.addOption(map);
    parser.addOption(changes);
    parser.addPositionalArgument(QStringLiteral("IN"), QStringLiteral("The session (.sr) or dump (.vcd) to read, or - ."));
    parser.addPositionalArgument(QStringLiteral("OUT.jtg"), QStringLiteral("The capture to write, or - ."));
    kx::cli::ToolCommandLine line(kTool);
    if (const auto status = line.parse(parser, argc, argv))
        return *status;

    const QStringList args = parser.positionalArguments();
    if (args.size() != 2)
        return line.usageError(QStringLiteral("expected IN OUT.jtg"));

    kx::import::ImportOptions options;
    QString why;
    const auto parsedMap = kx::import::ChannelMap::parse(kx::cli::ToolCommandLine::text(parser.value(map)), &why);
    if (!parsedMap)
        return line.usageError(QStringLiteral("--map: %1").arg(why));
    options.map = *parsedMap;
    options.changesOnly = parser.isSet(changes);
    options.cancel = &interrupted;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    const QByteArray inputBytes = kx::cli::ToolCommandLine::bytes(args.at(0));
    const QByteArray outputBytes = kx::cli::ToolCommandLine::bytes(args.at(1));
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
    if (!toConsole) {
        outputName = std::make_unique<kx::cli::OutputName>(outputBytes);
        if (!outputName->error().isEmpty())
            return fail(kExitFailed,
                        QStringLiteral("cannot write %1: %2").arg(QString::fromLocal8Bit(outputBytes), outputName->error()));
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
            return fail(kExitFailed, QStringLiteral("cannot write %1: %2").arg(QString::fromLocal8Bit(outputBytes), why));
        return kExitOk;
    case kx::import::ImportOutcome::Cancelled:
        return fail(kExitInterrupted, QStringLiteral("interrupted; nothing was written"));
    case kx::import::ImportOutcome::BadInput:
        // The reader knows the input by the name it was handed.
        return fail(kExitBadInput, QString(result.error).replace(inputPath, inputName ? inputName->shown()
                                                                                      : QStringLiteral("standard input")));
    case kx::import::ImportOutcome::OutputFailed:
        break;
    }
    return fail(kExitFailed, result.error);
}
