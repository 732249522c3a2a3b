// kestrix-sniffer-avr: the sniffer firmware on an emulated ATmega328P at real
// speed, on a pseudo-terminal that Kestrix's window can open as comN.

#include "avr_options.h"
#include "emulated_sniffer.h"
#include "sniffer_tool.h"
#include "tool_command_line.h"

#include <QCoreApplication>

namespace {

constexpr char kTool[] = "kestrix-sniffer-avr";
constexpr int kExitUsage = kx::cli::kExitUsage;
constexpr int kExitFailed = kx::avr::SnifferTool::kExitFailed;
constexpr qint64 kLoopStates = 20000;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kx::avr::SnifferTool tool(kTool);
    QString error;
    const auto o = kx::avr::parseAvrOptions(kx::avr::SnifferTool::arguments(argc, argv), &error);
    if (!o)
        return tool.usageError(error);
    if (o->help || o->version)
        return tool.printHelpOrVersion(o->help, kx::avr::avrUsage());
    // File names are the bytes given (tool_command_line.h).
    const kx::cli::InputName firmware(kx::cli::ToolCommandLine::bytes(o->firmware));
    if (!firmware.error().isEmpty()) {
        tool.say(QStringLiteral("%1: %2").arg(firmware.shown(), firmware.error()));
        return kExitFailed;
    }
    // Got before the emulator is created, so an unusable stimulus ends the run with nothing
    // started.
    auto stimulus = tool.stimulus(*o, kLoopStates, kx::avr::fromJtgFile);
    if (!stimulus)
        return kExitUsage;
    auto device = kx::avr::EmulatedSniffer::create(firmware.path(), &error);
    if (!device) {
        // The message may hold the path the file was opened by; the user sees the name as shown
        // instead.
        tool.say(error.replace(firmware.path(), firmware.shown()));
        return kExitFailed;
    }
    // The line is settled before the firmware starts, because announce() needs to know whether the
    // device's terminal or the proxy's is the one to open.
    if (!tool.openLine(device->slavePath(), o->faults))
        return kExitFailed;
    tool.announce(o->port, QStringLiteral("(%1 MHz)").arg(device->frequency() / 1e6, 0, 'f', 3));
    // The stimulus is moved out here, so nothing below may use it.
    device->start(std::move(*stimulus), true);
    // A crash ends the wait as a signal or the time limit does. The proxy is stopped before this
    // returns, so it passes no more bytes while device->stop() gathers the figures.
    tool.runUntilEnd(o->seconds, [&device] { return !device->crashed(); });
    const kx::avr::RunFigures f = device->stop();
    tool.say(QStringLiteral("%1 pin states played, %2 bytes sent, %3 received, lag at most %4 ms%5")
                 .arg(f.statesPlayed)
                 .arg(f.bytesSent)
                 .arg(f.bytesReceived)
                 .arg(f.maxLagMs, 0, 'f', 1)
                 .arg(f.crashed ? QStringLiteral(", the firmware stopped") : QString()));
    // An end by signal or by --seconds is a success; only a crash of the firmware gives a failing
    // status.
    return f.crashed ? kExitFailed : 0;
}
