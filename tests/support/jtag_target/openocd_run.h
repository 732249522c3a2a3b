#pragma once

#include <QString>
#include <QStringList>

// Runs Debian's OpenOCD against a BitbangServer's socket with a list of
// commands (newtap lines, init, irscan ..., shutdown), and keeps what it
// printed.
namespace kxtest::jtag {

struct OpenOcdRun {
    bool started = false;
    int exitCode = -1;
    QString output; // standard output and error, in the order OpenOCD wrote them
};

// Where the system's OpenOCD is; empty when it is not installed.
QString openOcdProgram();

// adapter driver remote_bitbang on socketPath, transport jtag, then the
// commands; OpenOCD ends when they end (add "shutdown") or after timeoutMs.
OpenOcdRun runOpenOcd(const QString &socketPath, const QStringList &commands, int timeoutMs = 60000);

} // namespace kxtest::jtag
