/*
 * Turns the Pico tool's command line into PicoOptions, adding three options to those shared with
 * the AVR tool. Parsing goes in layers: the shared code checks the line and reads the common
 * options, then hold-ns, mode and link are read on top. The first error ends it with a message and
 * no options.
 */
#include "pico_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace kx::pico {

namespace {

// One place declares the options, so the help text and the parsing cannot drift apart.
struct PicoParser {
    PicoParser()
    {
        parser.setApplicationDescription(QStringLiteral(
            "Runs the Pico sniffer firmware on an emulated RP2040 (rp2040js), its link on a "
            "pseudo-terminal. With --port N, Kestrix's comN names that terminal (settings group "
            "Ports) while this runs. The pins play the scripted JTAG traffic (or a .jtg file, or "
            "random changes) again and again. --flip and --drop-replies put a proxy on the line "
            "that damages frames and drops replies. Emulated time runs several times slower "
            "than the wall clock."));
        parser.addHelpOption();
        parser.addVersionOption();
        kx::avr::addAvrOptions(parser);
        parser.addOption(QCommandLineOption(
            QStringLiteral("hold-ns"),
            QStringLiteral("Hold each pin state MIN to MAX nanoseconds (the PIO sees every state of 48 ns "
                           "or more)."),
            QStringLiteral("MIN..MAX")));
        parser.addOption(QCommandLineOption(
            QStringLiteral("mode"),
            QStringLiteral("change: a sample at every pin change (default); edges: at every TCK edge "
                           "(GP6 grounded)."),
            QStringLiteral("MODE")));
        parser.addOption(QCommandLineOption(
            QStringLiteral("link"),
            QStringLiteral("uart (default): the image talks on UART0; usb: on its USB CDC-ACM device."),
            QStringLiteral("LINK")));
    }
    QCommandLineParser parser;
};

} // namespace

// Builds a parser just for its text; the string is returned by value and outlives it.
QString picoUsage() { return PicoParser().parser.helpText(); }

// error is written through without a test here, so callers must pass a real pointer.
std::optional<PicoOptions> parsePicoOptions(const QStringList &args, QString *error)
{
    PicoParser pico;
    QCommandLineParser &parser = pico.parser;
    switch (kx::avr::parseSnifferLine(parser, "kestrix-sniffer-pico", args, error)) {
    case kx::avr::ParsedLine::BadUsage:
        return std::nullopt;
    // Returns before the other options are read, so only the version flag is set and the rest keep
    // their defaults.
    case kx::avr::ParsedLine::Version: {
        PicoOptions o;
        o.common.version = true;
        return o;
    }
    case kx::avr::ParsedLine::Options:
        break;
    }
    auto common = kx::avr::readAvrOptions(parser, error);
    if (!common)
        return std::nullopt;
    PicoOptions o;
    // Must come before the hold-ns step, which changes the timing inside this copy.
    o.common = *common;
    if (parser.isSet(QStringLiteral("hold-ns"))) {
        // Both options set the same timing, so giving both is refused rather than letting one win
        // silently.
        if (parser.isSet(QStringLiteral("hold-us"))) {
            *error = QStringLiteral("--hold-ns and --hold-us exclude each other");
            return std::nullopt;
        }
        if (!kx::avr::parseHoldRange(QStringLiteral("hold-ns"), parser.value(QStringLiteral("hold-ns")),
                                     kx::avr::HoldUnit{"nanoseconds", 1, 1, 1e9}, o.common.timing, error))
            return std::nullopt;
    }
    // The option declares no default value, so value() is empty when it is absent and o.mode keeps
    // the default of PicoOptions. "change" does the same, and so does an empty value given
    // outright. The comparison is case-sensitive: "Edges" is refused.
    const QString mode = parser.value(QStringLiteral("mode"));
    if (mode == QLatin1String("edges"))
        o.mode = SampleMode::TckEdges;
    else if (!mode.isEmpty() && mode != QLatin1String("change")) {
        *error = QStringLiteral("--mode is change or edges");
        return std::nullopt;
    }
    // Read by the same pattern: only "usb" changes the field, while "uart" or nothing leaves it
    // alone and other words are an error.
    const QString link = parser.value(QStringLiteral("link"));
    if (link == QLatin1String("usb"))
        o.link = PicoLink::Usb;
    else if (!link.isEmpty() && link != QLatin1String("uart")) {
        *error = QStringLiteral("--link is uart or usb");
        return std::nullopt;
    }
    return o;
}

} // namespace kx::pico
