// kestrix-jtg2vcd: a Kestrix capture as a Value Change Dump for GTKWave,
// PulseView and other waveform viewers.
#include "jtg2vcd.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr std::uint64_t kMaxPeriod = 1000000000;

int fail(int status, const QString &message)
{
    std::fprintf(stderr, "kestrix-jtg2vcd: %s\n", qPrintable(message));
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-jtg2vcd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Converts a Kestrix capture (.jtg) into a Value Change Dump with the wires TCK, TMS, TDI and TDO.\n"
        "Writes to standard output when OUT.vcd is left out or is -; CAPTURE - reads standard input."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption timescale(QStringLiteral("timescale"),
                                       QStringLiteral("Time unit of the dump: 1, 10 or 100 of s, ms, us, ns, ps, fs "
                                                      "(default 1us)."),
                                       QStringLiteral("unit"), QStringLiteral("1us"));
    const QCommandLineOption period(QStringLiteral("period"),
                                    QStringLiteral("Time units per sample (default 1)."),
                                    QStringLiteral("steps"), QStringLiteral("1"));
    parser.addOption(timescale);
    parser.addOption(period);
    parser.addPositionalArgument(QStringLiteral("CAPTURE"), QStringLiteral("The capture file to convert, or - for standard input."));
    parser.addPositionalArgument(QStringLiteral("OUT.vcd"), QStringLiteral("The dump to write, or - for standard output."), QStringLiteral("[OUT.vcd]"));
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty() || args.size() > 2)
        return fail(kx::vcd::kExitFailed, QStringLiteral("expected CAPTURE [OUT.vcd]; see --help"));

    kx::vcd::VcdOptions options;
    options.timescale = kx::vcd::normalizedTimescale(parser.value(timescale).toUtf8());
    if (options.timescale.isEmpty())
        return fail(kx::vcd::kExitFailed,
                    QStringLiteral("--timescale %1: expected 1, 10 or 100 of s, ms, us, ns, ps or fs")
                        .arg(parser.value(timescale)));
    bool periodOk = false;
    options.period = parser.value(period).toULongLong(&periodOk);
    if (!periodOk || options.period == 0 || options.period > kMaxPeriod)
        return fail(kx::vcd::kExitFailed,
                    QStringLiteral("--period %1: expected a whole number from 1 to %2")
                        .arg(parser.value(period)).arg(kMaxPeriod));

    // The descriptor, not stdio's stream: a write that fails (a full disk)
    // fails at once, where it is checked, and is never left in a buffer.
    QFile console;
    const bool toConsole = args.size() == 1 || args.at(1) == kx::vcd::kStandardStream;
    if (toConsole &&
        !console.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return fail(kx::vcd::kExitFailed, QStringLiteral("cannot write to standard output"));
    const kx::vcd::Outcome done =
        kx::vcd::convertFile(args.at(0), args.value(1), options, &console);
    if (done.status != kx::vcd::kExitOk)
        return fail(done.status, done.message);
    return kx::vcd::kExitOk;
}
