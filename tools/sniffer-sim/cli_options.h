#pragma once

#include "sniffer_sim.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kx::sim {

struct CliOptions {
    SimOptions sim;
    QString source = QStringLiteral("jtag");
    int port = 0; // 0: no settings entry
    bool repeat = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// The command line of kestrix-sniffer-sim (arguments without the program
// name). Nullopt with the reason in *error when it cannot be used.
std::optional<CliOptions> parseCli(const QStringList &args, QString *error);

// The help, as --help prints it.
QString cliUsage();

} // namespace kx::sim
