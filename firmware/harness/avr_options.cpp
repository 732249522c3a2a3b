/*
 * Turns a command line into an AvrOptions in two stages: parseSnifferLine runs Qt's parser and
 * sorts the outcome into bad usage, a version request or options to read, then readAvrOptions
 * checks the values and fills the struct. addAvrOptions declares the options and readAvrOptions
 * asks for them by the same strings, so the two must change together. Failures come back as false,
 * BadUsage or an empty optional, with the reason in *error, which must point to a string.
 */
#include "avr_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace kx::avr {

namespace {

// Both limits are themselves allowed. out is overwritten even on failure, so a caller must drop
// its value when this returns false.
bool toNumber(const QString &name, const QString &text, double lo, double hi, double &out, QString *error)
{
    bool ok = false;
    out = text.toDouble(&ok);
    if (!ok || out < lo || out > hi) {
        *error = QStringLiteral("--%1 wants a number from %2 to %3").arg(name).arg(lo).arg(hi);
        return false;
    }
    return true;
}

} // namespace

// A single number serves as both ends, since first() and last() are then the same element. MIN's
// value becomes the lower limit for MAX, so 500..50 fails on its second half. A failure replaces
// toNumber's message with one that shows the whole form, and leaves timing as it was.
bool parseHoldRange(const QString &option, const QString &text, const HoldUnit &unit, Timing &timing,
                    QString *error)
{
    const QStringList ends = text.split(QStringLiteral(".."));
    double lo = 0, hi = 0;
    if (ends.size() > 2 || !toNumber(option, ends.first(), unit.least, unit.most, lo, error) ||
        !toNumber(option, ends.last(), lo, unit.most, hi, error)) {
        *error = QStringLiteral("--%1 wants MIN..MAX %2, from %3 to %4, MIN at most MAX")
                     .arg(option, QLatin1String(unit.name))
                     .arg(unit.least, 0, 'f', 0)
                     .arg(unit.most, 0, 'f', 0);
        return false;
    }
    // With microseconds (unit.ns is 1000), 50..500 becomes 50000 and 500000 ns. The longest hold
    // readAvrOptions lets through, 1e6 microseconds, is 1e9 ns and fits in 32 bits; a new unit
    // must keep most * ns below about 4.29e9.
    timing.minNs = quint32(lo * unit.ns);
    timing.maxNs = quint32(hi * unit.ns);
    return true;
}

namespace {

// Declares the options as it is built, so the help text and the parsing draw on one set.
struct AvrParser {
    AvrParser()
    {
        parser.setApplicationDescription(QStringLiteral(
            "Runs the sniffer firmware on an emulated ATmega328P at real speed, its UART on a "
            "pseudo-terminal. With --port N, Kestrix's comN names that terminal (settings group "
            "Ports) while this runs. The pins play the scripted JTAG traffic (or a .jtg file, or "
            "random changes) again and again. --flip and --drop-replies put a proxy on the line "
            "that damages frames and drops replies."));
        parser.addHelpOption();
        parser.addVersionOption();
        addAvrOptions(parser);
    }
    QCommandLineParser parser;
};

} // namespace

void addAvrOptions(QCommandLineParser &parser)
{
    const auto value = [&parser](const char *name, const char *valueName, const char *description) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString::fromUtf8(description),
                                            QString::fromLatin1(valueName)));
    };
    value("firmware", "FILE.elf", "The firmware to run (needed).");
    value("port", "N", "Make Kestrix's comN this terminal while running (1..99).");
    value("jtg", "FILE", "Play this capture's samples on the pins (- for standard input; its side "
                         "files are not read: the samples play as they are, one hold each).");
    parser.addOption(QCommandLineOption(QStringLiteral("random"), QStringLiteral("Play random pin changes.")));
    value("hold-us", "MIN..MAX", "Hold each pin state MIN to MAX microseconds (default 50..500).");
    value("seconds", "S", "Stop after S seconds (default: at a signal).");
    value("seed", "N", "The holds and the faults repeat for the same seed.");
    value("flip", "SHARE", "Share of frames the proxy damages (0..1).");
    value("drop-replies", "SHARE", "Share of replies the proxy drops (0..1).");
}

QString avrUsage()
{
    return AvrParser().parser.helpText();
}

// Qt expects the program's name as the first argument, hence tool in front of args. parse()
// reports a bad option to the caller, where process() would end the program.
ParsedLine parseSnifferLine(QCommandLineParser &parser, const char *tool, const QStringList &args, QString *error)
{
    if (!parser.parse(QStringList{QString::fromLatin1(tool)} + args)) {
        *error = parser.errorText();
        return ParsedLine::BadUsage;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
        return ParsedLine::BadUsage;
    }
    // A version asked needs no firmware.
    return parser.isSet(QStringLiteral("version")) ? ParsedLine::Version : ParsedLine::Options;
}

std::optional<AvrOptions> parseAvrOptions(const QStringList &args, QString *error)
{
    AvrParser avr;
    switch (parseSnifferLine(avr.parser, "kestrix-sniffer-avr", args, error)) {
    case ParsedLine::BadUsage:
        return std::nullopt;
    case ParsedLine::Version: {
        AvrOptions o;
        o.version = true;
        return o;
    }
    case ParsedLine::Options:
        break;
    }
    return readAvrOptions(avr.parser, error);
}

std::optional<AvrOptions> readAvrOptions(const QCommandLineParser &parser, QString *error)
{
    AvrOptions o;
    o.help = parser.isSet(QStringLiteral("help"));
    o.firmware = parser.value(QStringLiteral("firmware"));
    o.stimulusFile = parser.value(QStringLiteral("jtg"));
    o.random = parser.isSet(QStringLiteral("random"));
    // An option not given counts as success and leaves out alone, so the defaults set beforehand
    // stand.
    const auto number = [&](const char *name, double lo, double hi, double &out) {
        const QString option = QString::fromLatin1(name);
        return !parser.isSet(option) || toNumber(option, parser.value(option), lo, hi, out, error);
    };
    // seed starts outside its accepted range to tell "not given" from a seed of 0. The limit of
    // 1e15 lies below 2^53, so a whole seed passes through the double unchanged.
    double port = 0, seconds = 0, seed = -1;
    if (!number("port", 1, 99, port) || !number("seconds", 0, 86400, seconds) || !number("seed", 0, 1e15, seed) ||
        !number("flip", 0, 1, o.faults.frameShare) || !number("drop-replies", 0, 1, o.faults.replyDropShare))
        return std::nullopt;
    if (parser.isSet(QStringLiteral("hold-us")) &&
        !parseHoldRange(QStringLiteral("hold-us"), parser.value(QStringLiteral("hold-us")),
                        HoldUnit{"microseconds", 1000, 1, 1e6}, o.timing, error))
        return std::nullopt;
    o.port = int(port);
    o.seconds = int(seconds);
    if (seed >= 0) {
        o.timing.seed = quint64(seed);
        o.faults.seed = quint64(seed);
    }
    // A request for help needs no firmware, though a bad number above still fails it.
    if (!o.help && o.firmware.isEmpty()) {
        *error = QStringLiteral("--firmware is needed");
        return std::nullopt;
    }
    if (o.random && !o.stimulusFile.isEmpty()) {
        *error = QStringLiteral("--jtg and --random exclude each other");
        return std::nullopt;
    }
    return o;
}

} // namespace kx::avr
