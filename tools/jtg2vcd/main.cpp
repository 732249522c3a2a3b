// kestrix-jtg2vcd: a Kestrix capture as a Value Change Dump for GTKWave,
// PulseView and other waveform viewers.
#include "jtg2vcd.h"
#include "tool_command_line.h"

#include "core/sample_bits.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

namespace {

constexpr char kTool[] = "kestrix-jtg2vcd";
// Even at this period the time stamps fit 64 bits for more than 18 thousand million samples; the
// encoder's overflow check catches longer captures.
constexpr std::uint64_t kMaxPeriod = 1000000000;

int fail(int status, const QString &message)
{
    kx::cli::complain(kTool, message);
    return status;
}

} // namespace

// Goes from command line to options to conversion and stops at the first failure with its exit
// status. Side files are read after the arguments have been checked, so a usage error comes
// without warnings about them.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kTool));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Converts a Kestrix capture (.jtg) into a Value Change Dump with the wires TCK, TMS, TDI and TDO.\n"
        "Writes to standard output when OUT.vcd is left out or is -; CAPTURE - reads standard input.\n"
        "Beside a capture file, CAPTURE.meta gives the time scale (sample_rate_hz), the gap mark as the\n"
        "wire lost (gap_bit=1) and the wires TRST and SRST (trst=5, srst=6); CAPTURE.runs the original\n"
        "times of a capture reduced to its changes."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption timescale(QStringLiteral("timescale"),
                                       QStringLiteral("Time unit of the dump: 1, 10 or 100 of s, ms, us, ns, ps, fs "
                                                      "(default: from the capture's sample rate, else 1us)."),
                                       QStringLiteral("unit"), QStringLiteral("1us"));
    const QCommandLineOption period(QStringLiteral("period"),
                                    QStringLiteral("Time units per sample (default 1; given with --timescale, it "
                                                   "wins over the capture's sample rate)."),
                                    QStringLiteral("steps"), QStringLiteral("1"));
    const QCommandLineOption gapBit(QStringLiteral("gap-bit"),
                                    QStringLiteral("Bit 4 of a sample means samples were lost before it: draw it "
                                                   "as the wire lost, whatever CAPTURE.meta says."));
    parser.addOption(timescale);
    parser.addOption(period);
    parser.addOption(gapBit);
    parser.addPositionalArgument(QStringLiteral("CAPTURE"), QStringLiteral("The capture file to convert, or - for standard input."));
    parser.addPositionalArgument(QStringLiteral("OUT.vcd"), QStringLiteral("The dump to write, or - for standard output."), QStringLiteral("[OUT.vcd]"));
    kx::cli::ToolCommandLine line(kTool);
    // A status handed back ends the run here; without one the parsed options are used below.
    if (const auto status = line.parse(parser, argc, argv))
        return *status;

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty() || args.size() > 2)
        return line.usageError(QStringLiteral("expected CAPTURE [OUT.vcd]"));
    // File names continue as bytes, which is what the system calls further down take.
    const QByteArray capture = kx::cli::ToolCommandLine::bytes(args.at(0));
    const QByteArray output = args.size() > 1 ? kx::cli::ToolCommandLine::bytes(args.at(1)) : QByteArray();

    kx::vcd::VcdOptions options;
    const QString timescaleText = kx::cli::ToolCommandLine::text(parser.value(timescale));
    // The default goes the same way: 1us becomes 1 us, the form the header carries. An empty
    // result means the text was not understood.
    options.timescale = kx::vcd::normalizedTimescale(timescaleText.toUtf8());
    if (options.timescale.isEmpty())
        return line.usageError(
            QStringLiteral("--timescale %1: expected 1, 10 or 100 of s, ms, us, ns, ps or fs").arg(timescaleText));
    bool periodOk = false;
    // Text that is no number leaves periodOk false. Zero parses but is refused, since it would put
    // the samples at one and the same time.
    options.period = parser.value(period).toULongLong(&periodOk);
    if (!periodOk || options.period == 0 || options.period > kMaxPeriod)
        return line.usageError(QStringLiteral("--period %1: expected a whole number from 1 to %2")
                                   .arg(kx::cli::ToolCommandLine::text(parser.value(period)))
                                   .arg(kMaxPeriod));

    kx::vcd::SideFiles side;
    // Standard input has no name to add .meta or .runs to, so side stays empty: no rate, no extra
    // wires, no runs.
    if (capture != kx::vcd::kStandardStream)
        side = kx::vcd::readSideFiles(capture);
    // Warnings leave the exit status alone.
    for (const QString &warning : side.warnings)
        kx::cli::complain(kTool, QStringLiteral("warning: ") + warning);
    // The option can add the lost wire but not take it away; both sources meet in one mask, so
    // asking twice changes nothing.
    options.extraWires = side.extraWires | (parser.isSet(gapBit) ? kx::sample::kGap : 0);
    // The command line's time wins over the capture's rate.
    if (side.rateHz != 0 && !parser.isSet(timescale) && !parser.isSet(period)) {
        // isSet() is false for an option left at its default, so a plain run gets here. 25000000
        // Hz gives 10 ns with 100000000 units a second, 4 units a sample; with rateHz set the
        // encoder no longer uses period.
        const kx::vcd::RateScale scale = kx::vcd::timescaleForRate(side.rateHz);
        options.timescale = scale.timescale;
        options.rateHz = side.rateHz;
        options.unitsPerSecond = scale.unitsPerSecond;
    }

    // The descriptor, not stdio's stream: a write that fails (a full disk)
    // fails at once, where it is checked, and is never left in a buffer.
    QFile console;
    // Must match the test in convertFile(), which writes to the console in just these cases;
    // otherwise the console stays closed.
    const bool toConsole = output.isEmpty() || output == kx::vcd::kStandardStream;
    if (toConsole &&
        !console.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return fail(kx::vcd::kExitFailed, QStringLiteral("cannot write to standard output"));
    const kx::vcd::Outcome done = kx::vcd::convertFile(capture, output, options, &console, side.runsName);
    // convertFile() prints nothing itself, so its message is shown here, once.
    if (done.status != kx::vcd::kExitOk)
        return fail(done.status, done.message);
    return kx::vcd::kExitOk;
}
