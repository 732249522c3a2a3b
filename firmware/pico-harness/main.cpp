// kestrix-sniffer-pico: the Pico sniffer firmware on an emulated RP2040, on a
// pseudo-terminal that Kestrix's window can open as comN.

#include "pico_options.h"
#include "pico_sniffer.h"
#include "recorded_stimulus.h"
#include "sniffer_tool.h"
#include "tool_command_line.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

constexpr char kTool[] = "kestrix-sniffer-pico";
constexpr int kExitUsage = kx::cli::kExitUsage;
constexpr int kExitFailed = kx::avr::SnifferTool::kExitFailed;
constexpr qint64 kLoopStates = 20000;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kx::avr::SnifferTool tool(kTool);
    QString error;
    const auto o = kx::pico::parsePicoOptions(kx::avr::SnifferTool::arguments(argc, argv), &error);
    if (!o)
        return tool.usageError(error);
    if (o->common.help || o->common.version)
        return tool.printHelpOrVersion(o->common.help, kx::pico::picoUsage());
    // File names are the bytes given (tool_command_line.h).
    const kx::cli::InputName firmware(kx::cli::ToolCommandLine::bytes(o->common.firmware));
    // Two causes share one message: a name that could not be used brings its own error, while one
    // that leads to no regular file is called missing. Checking now spares creating an emulator
    // for a wrong name.
    if (!firmware.error().isEmpty() || !QFileInfo(firmware.path()).isFile()) {
        tool.say(QStringLiteral("cannot read the firmware %1: %2")
                     .arg(firmware.shown(), firmware.error().isEmpty() ? QStringLiteral("no such file") : firmware.error()));
        return kExitFailed;
    }
    // Called with the options common to both tools; only the reader for recorded files is the
    // Pico's own.
    const auto stimulus = tool.stimulus(o->common, kLoopStates, kx::pico::recordedStimulus);
    if (!stimulus)
        return kExitUsage;
    auto device = kx::pico::PicoSniffer::create(&error);
    if (!device) {
        tool.say(error);
        return kExitFailed;
    }
    // The terminal exists as soon as the device is created, so a proxy can be in place before the
    // firmware sends its first byte.
    if (!tool.openLine(device->slavePath(), o->common.faults))
        return kExitFailed;
    kx::pico::PicoSetup setup;
    setup.image = firmware.path();
    setup.link = o->link;
    setup.mode = o->mode;
    // The stimulus is repeated, so the run ends by signal, by --seconds or when the device stops
    // running, not at the last pin state.
    setup.loop = true;
    // Starting can fail, so it comes before announce(): comN is never pointed at an emulator that
    // did not start.
    if (!device->start(setup, *stimulus, &error)) {
        tool.say(error);
        return kExitFailed;
    }
    tool.announce(o->common.port);
    // running() turning false ends the wait early; whether that was a crash is told by the figures
    // afterwards.
    tool.runUntilEnd(o->common.seconds, [&device] { return device->running(); });
    // Taken after the proxy has stopped, so the byte counts no longer move while they are printed.
    const kx::pico::PicoFigures f = device->stop();
    tool.say(QStringLiteral("%1 pin states played in %2 ms of emulated time, %3 bytes sent, %4 received%5")
                 .arg(f.statesPlayed)
                 .arg(f.emulatedMs, 0, 'f', 1)
                 .arg(f.bytesSent)
                 .arg(f.bytesReceived)
                 .arg(f.crashed ? QStringLiteral(", the emulator stopped: ") + f.why : QString()));
    // The reason has been printed above; the status lets a calling script tell a crash from a
    // normal end.
    return f.crashed ? kExitFailed : 0;
}
