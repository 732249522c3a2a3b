/*
 * Turns the command line into a CliOptions by way of two tables, one for options with a value and
 * one for bare flags. CliParser registers both with Qt's parser, so parsing and the help text draw
 * on the same rows, and parseCli then walks them and lets each given option's setter write its own
 * field. The first refusal ends the parse with a reason in *error. Help and version are only
 * recorded here; acting on them is left to the caller.
 */
#include "cli_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <functional>
#include <vector>

namespace kx::sim {

namespace {

constexpr double kDefaultBaud = 256000;

// Both bounds count as inside, and a text that parses as NaN fails the comparisons, so it is
// refused like a number out of range. out is written even when the answer is false.
bool toNumber(const QString &text, double &out, double lo, double hi)
{
    bool ok = false;
    out = text.toDouble(&ok);
    return ok && out >= lo && out <= hi;
}

using Setter = std::function<bool(CliOptions &, const QString &)>;

// Wraps a plain assignment in parsing and a range check. The check comes before set, so a refused
// value leaves the options untouched and the setters' casts to integer types only see numbers that
// fit. The lambda copies set, lo and hi because it outlives this call.
Setter number(std::function<void(CliOptions &, double)> set, double lo, double hi)
{
    return [=](CliOptions &o, const QString &v) {
        double d = 0;
        if (!toNumber(v, d, lo, hi))
            return false;
        set(o, d);
        return true;
    };
}

struct ValueOption {
    // Without the leading dashes: the parser wants it so, and parseCli adds them in its error
    // text.
    const char *name;
    const char *valueName;
    const char *description;
    Setter set;
};

const std::vector<ValueOption> &valueOptions()
{
    // The largest limit, 1e15, is below 2^53, so whole numbers up to it pass through double
    // unchanged.
    static const std::vector<ValueOption> options = {
        {"port", "N", "Make Kestrix's comN this device while running (1..99).",
         number([](CliOptions &o, double d) { o.port = int(d); }, 1, 99)},
        {"source", "S", "jtag (the default), random or file:PATH (a .jtg capture, - for standard input; "
                        "its side files are not read: the samples go out as they are).",
         [](CliOptions &o, const QString &v) { o.source = v; return !v.isEmpty(); }},
        {"baud", "B", "Line pace, 10 bits per byte (default 256000).",
         number([](CliOptions &o, double d) { o.sim.baud = d; }, 1, 1e9)},
        {"stop-bits", "1|2", "11 bits per byte with 2.",
         number([](CliOptions &o, double d) { o.sim.stopBits = int(d); }, 1, 2)},
        {"burst-us", "U", "Paced: what is due goes out every U microseconds (1000).",
         number([](CliOptions &o, double d) { o.sim.burstUs = qint64(d); }, 1, 1e7)},
        {"frames", "N", "Stop after N frames (default: until stopped).",
         number([](CliOptions &o, double d) { o.sim.frames = qint64(d); }, 0, 1e15)},
        {"frames-per-write", "K", "At most K frames in one write (64).",
         number([](CliOptions &o, double d) { o.sim.framesPerWrite = int(d); }, 1, 1e6)},
        {"bad-share", "F", "Share of frames with a wrong check byte (0..1).",
         number([](CliOptions &o, double d) { o.sim.faults.badShare = d; }, 0, 1)},
        {"noise", "F", "Share of frames preceded by noise bytes (never 0xAA).",
         number([](CliOptions &o, double d) { o.sim.faults.noise = d; }, 0, 1)},
        {"seed", "S", "Faults and splits repeat for the same seed.",
         number([](CliOptions &o, double d) { o.sim.seed = quint64(d); }, 0, 1e15)},
    };
    return options;
}

struct FlagOption {
    const char *name;
    const char *description;
    std::function<void(CliOptions &)> set;
};

const std::vector<FlagOption> &flagOptions()
{
    static const std::vector<FlagOption> flags = {
        {"repeat", "Start a file over at its end.", [](CliOptions &o) { o.repeat = true; }},
        {"fast", "As fast as the terminal takes bytes.", [](CliOptions &o) { o.sim.baud = 0; }},
        {"split", "Split every write at random points.", [](CliOptions &o) { o.sim.faults.split = true; }},
        {"quiet", "Print nothing but errors.", [](CliOptions &o) { o.quiet = true; }},
    };
    return flags;
}

// The options as the parser knows them, for parsing and for the help.
struct CliParser {
    // A value name is what makes Qt expect a value after the option; the flags are added without
    // one.
    CliParser()
    {
        parser.setApplicationDescription(
            QStringLiteral("Plays a JTAG sniffer device on a pseudo-terminal and checks Kestrix's replies."));
        parser.addHelpOption();
        parser.addVersionOption();
        for (const ValueOption &v : valueOptions())
            parser.addOption(QCommandLineOption(QString::fromLatin1(v.name), QString::fromUtf8(v.description),
                                                QString::fromLatin1(v.valueName)));
        for (const FlagOption &f : flagOptions())
            parser.addOption(QCommandLineOption(QString::fromLatin1(f.name), QString::fromUtf8(f.description)));
    }
    QCommandLineParser parser;
};

} // namespace

std::optional<CliOptions> parseCli(const QStringList &args, QString *error)
{
    CliParser cli;
    QCommandLineParser &parser = cli.parser;
    // Qt skips the first element as the program name, and args comes without one. parse() hands a
    // failure back, where process() would end the program.
    if (!parser.parse(QStringList{QStringLiteral("kestrix-sniffer-sim")} + args)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
        return std::nullopt;
    }
    CliOptions o;
    o.sim.baud = kDefaultBaud;
    o.sim.recordSamples = false; // an endless run must not grow
    o.help = parser.isSet(QStringLiteral("help"));
    o.version = parser.isSet(QStringLiteral("version"));
    // Flags go first, so with --fast and --baud 9600 the pace is 9600 after both loops, in
    // whatever order they were typed; the check on the pair further down then refuses them.
    for (const FlagOption &f : flagOptions())
        if (parser.isSet(QString::fromLatin1(f.name)))
            f.set(o);
    for (const ValueOption &v : valueOptions()) {
        const QString name = QString::fromLatin1(v.name);
        if (!parser.isSet(name))
            continue;
        // An option given more than once counts with its last value.
        const QString value = parser.value(name);
        if (!v.set(o, value)) {
            *error = QStringLiteral("bad value for --%1: %2").arg(name, value);
            return std::nullopt;
        }
    }
    const bool fast = parser.isSet(QStringLiteral("fast"));
    if (fast && parser.isSet(QStringLiteral("baud"))) {
        *error = QStringLiteral("--fast and --baud exclude each other");
        return std::nullopt;
    }
    if (fast)
        o.sim.baud = 0;
    return o;
}

QString cliUsage()
{
    return CliParser().parser.helpText();
}

} // namespace kx::sim
