// kestrix-import: a logic analyzer's file (a sigrok session or a VCD) as a
// Kestrix capture, read through libsigrok.
#include "import/capture_import.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <csignal>
#include <unistd.h>
#include <cstdio>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // bad usage, or the output could not be written
constexpr int kExitBadInput = 2; // the input is missing, unreadable or does not fit
constexpr int kExitInterrupted = 130;

std::atomic<bool> interrupted{false};

// An interrupted import still removes its temporary files.
void onInterrupt(int)
{
    interrupted.store(true);
}

int fail(int status, const QString &message)
{
    std::fprintf(stderr, "kestrix-import: %s\n", qPrintable(message));
    return status;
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
        "Kestrix capture, with the sample rate in OUT.jtg.meta beside it. OUT.jtg \"-\" is standard output."));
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
    parser.addPositionalArgument(QStringLiteral("IN"), QStringLiteral("The session (.sr) or dump (.vcd) to read."));
    parser.addPositionalArgument(QStringLiteral("OUT.jtg"), QStringLiteral("The capture to write, or - ."));
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.size() != 2)
        return fail(kExitFailed, QStringLiteral("expected IN OUT.jtg; see --help"));

    kx::import::ImportOptions options;
    QString why;
    const auto parsedMap = kx::import::ChannelMap::parse(parser.value(map), &why);
    if (!parsedMap)
        return fail(kExitFailed, QStringLiteral("--map: %1").arg(why));
    options.map = *parsedMap;
    options.changesOnly = parser.isSet(changes);
    options.cancel = &interrupted;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    QFile console;
    if (args.at(1) == QLatin1String("-") &&
        // The descriptor, not the FILE: a write that fails must fail here, not
        // in a buffer flushed unchecked at exit.
        !console.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return fail(kExitFailed, QStringLiteral("cannot write to standard output"));

    const kx::import::ImportResult result =
        kx::import::importCapture(args.at(0), args.at(1), options, &console);
    for (const QString &warning : result.warnings)
        std::fprintf(stderr, "kestrix-import: warning: %s\n", qPrintable(warning));
    switch (result.outcome) {
    case kx::import::ImportOutcome::Complete:
        return kExitOk;
    case kx::import::ImportOutcome::Cancelled:
        return fail(kExitInterrupted, QStringLiteral("interrupted; nothing was written"));
    case kx::import::ImportOutcome::BadInput:
        return fail(kExitBadInput, result.error);
    case kx::import::ImportOutcome::OutputFailed:
        break;
    }
    return fail(kExitFailed, result.error);
}
