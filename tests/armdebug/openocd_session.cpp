/*
 * Runs the openocd program against the SWD model and returns what it printed and what crossed the
 * wire. The target sits behind an SwdTarget, an SwdWire and a BusPirate, whose terminal path goes
 * into OpenOCD's setup. Adapter setup, DAP and target, init, the caller's commands and shutdown
 * follow in that order, each as its own -c argument. The BusPirate has to be answering before
 * OpenOCD starts and until it ends.
 */
#include "openocd_session.h"

#include "bus_pirate.h"

#include <QProcess>

namespace kx::armdebug {

OpenOcdRun runOpenOcdSwd(AdiTarget &target, const QStringList &commands, int timeoutMs, OpenOcdDap dap,
                         std::uint64_t apBase)
{
    OpenOcdRun run;
    SwdTarget dp(target);
    SwdWire wire(dp);
    BusPirate pirate(wire);
    QString error;
    if (!pirate.start(&error)) {
        run.output = error;
        return run;
    }
    QStringList args;
    if (qEnvironmentVariableIsSet("KX_OPENOCD_DEBUG"))
        args << QStringLiteral("-d3"); // to see what went over the wire
    const QStringList setup = {
        // Several runs may go at once: no servers, no ports to share.
        QStringLiteral("gdb_port disabled"),
        QStringLiteral("tcl_port disabled"),
        QStringLiteral("telnet_port disabled"),
        QStringLiteral("adapter driver buspirate"),
        QStringLiteral("buspirate port %1").arg(pirate.port()),
        QStringLiteral("transport select swd"),
        QStringLiteral("swd newdap chip cpu -expected-id 0x%1").arg(target.dpidr(), 8, 16, QLatin1Char('0')),
    };
    const QStringList dapSetup =
        dap == OpenOcdDap::AdiV5CortexM
            ? QStringList{QStringLiteral("dap create chip.dap -chain-position chip.cpu"),
                          QStringLiteral("target create chip.cpu cortex_m -dap chip.dap")}
            : QStringList{QStringLiteral("dap create chip.dap -chain-position chip.cpu -adiv6"),
                          QStringLiteral("target create chip.mem mem_ap -dap chip.dap -ap-num 0x%1").arg(apBase, 0, 16)};
    for (const QString &command : setup + dapSetup + QStringList{QStringLiteral("init")} + commands
                                      + QStringList{QStringLiteral("shutdown")})
        args << QStringLiteral("-c") << command;
    QProcess openocd;
    openocd.setProcessChannelMode(QProcess::MergedChannels);
    openocd.start(QStringLiteral("openocd"), args);
    run.started = openocd.waitForStarted(10000);
    // A run that outlasts timeoutMs is killed. That is no normal exit, so exitCode becomes -1,
    // while the output printed so far is still collected.
    if (run.started && !openocd.waitForFinished(timeoutMs))
        openocd.kill(), openocd.waitForFinished(5000);
    run.output = QString::fromLocal8Bit(openocd.readAll());
    run.exitCode = openocd.exitStatus() == QProcess::NormalExit ? openocd.exitCode() : -1;
    // Joins the thread that clocks the wire, so the samples and the count have stopped changing
    // when they are copied below.
    pirate.stop();
    run.samples = wire.samples();
    run.unknownCommands = pirate.unknownCommands();
    return run;
}

} // namespace kx::armdebug
