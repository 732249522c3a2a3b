#pragma once

#include "fault_proxy.h"
#include "stimulus.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>

namespace kx::avr {

// What kestrix-sniffer-avr was asked to do.
struct AvrOptions {
    QString firmware;
    int port = 0; // comN to name, 0 for none
    QString stimulusFile; // a .jtg; empty for the scripted JTAG traffic
    bool random = false;
    Timing timing{50000, 500000, 1};
    int seconds = 0; // 0: until a signal
    Faults faults;
    bool help = false;
    bool version = false;
};

// The command line's arguments are one byte a character (as
// kx::cli::ToolCommandLine::byteArguments gives them), so the names in
// firmware and stimulusFile are the bytes given.

std::optional<AvrOptions> parseAvrOptions(const QStringList &args, QString *error);
QString avrUsage();

// The same options for a command that adds its own (kestrix-sniffer-pico):
// added to its parser, and read back once it has parsed.
// "MIN..MAX" (or one number for both) in a unit of unit.ns nanoseconds,
// each from unit.least to unit.most.
struct HoldUnit {
    const char *name;
    double ns;
    double least;
    double most;
};
bool parseHoldRange(const QString &option, const QString &text, const HoldUnit &unit, Timing &timing,
                    QString *error);

void addAvrOptions(QCommandLineParser &parser);
// Parses args (without the program's name) for tool with parser: bad usage
// (*error says why), --version (which needs no other option), or options to
// read.
enum class ParsedLine { BadUsage, Version, Options };
ParsedLine parseSnifferLine(QCommandLineParser &parser, const char *tool, const QStringList &args, QString *error);
std::optional<AvrOptions> readAvrOptions(const QCommandLineParser &parser, QString *error);

} // namespace kx::avr
