/*
 * Builds an OpenOCD command line, runs the program to its end and returns its exit code and
 * output. The options run in order, so adapter and transport are set before the caller's commands.
 * The call blocks, so the socket has to be served from another thread.
 */
#include "openocd_run.h"

#include <QProcess>
#include <QStandardPaths>

namespace kxtest::jtag {

QString openOcdProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("openocd"));
}

OpenOcdRun runOpenOcd(const QString &socketPath, const QStringList &commands, int timeoutMs)
{
    OpenOcdRun run;
    // Port 0 makes remote_bitbang take the host as a Unix socket path.
    QStringList args;
    // No user or site configuration: only what the test says.
    args << QStringLiteral("-c") << QStringLiteral("adapter driver remote_bitbang")
         << QStringLiteral("-c") << QStringLiteral("remote_bitbang host %1").arg(socketPath)
         << QStringLiteral("-c") << QStringLiteral("remote_bitbang port 0")
         << QStringLiteral("-c") << QStringLiteral("transport select jtag")
         << QStringLiteral("-c") << QStringLiteral("gdb_port disabled")
         << QStringLiteral("-c") << QStringLiteral("tcl_port disabled")
         << QStringLiteral("-c") << QStringLiteral("telnet_port disabled");
    for (const QString &command : commands)
        args << QStringLiteral("-c") << command;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(openOcdProgram(), args);
    // Also the way out when OpenOCD is not installed: `started` stays false.
    if (!process.waitForStarted())
        return run;
    run.started = true;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Lets the killed process end, so that exitCode becomes -1 and the output so far is kept.
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

} // namespace kxtest::jtag
