// kestrix-sniffer-pico: the Pico sniffer firmware on an emulated RP2040, on a
// pseudo-terminal that Kestrix's window can open as comN.

#include "fault_proxy.h"
#include "pico_options.h"
#include "pico_sniffer.h"
#include "port_entry.h"
#include "recorded_stimulus.h"
#include "tool_command_line.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr char kTool[] = "kestrix-sniffer-pico";
constexpr int kExitUsage = kx::cli::kExitUsage;
constexpr int kExitFailed = 1;
constexpr qint64 kLoopStates = 20000;

std::atomic<bool> g_stop{false};

extern "C" void onSignal(int) { g_stop = true; }

void say(const QString &text) { kx::cli::complain(kTool, text); }

// False when the text could not be written.
bool print(const QString &text)
{
    const bool written = std::fputs(text.toLocal8Bit().constData(), stdout) >= 0;
    return std::fflush(stdout) == 0 && written;
}

kx::avr::Stimulus stimulusFor(const kx::avr::AvrOptions &o, const QString &stimulusPath, QString *error)
{
    if (!o.stimulusFile.isEmpty())
        return kx::pico::recordedStimulus(stimulusPath, o.timing, error);
    return o.random ? kx::avr::randomChanges(kLoopStates, o.timing) : kx::avr::jtagTraffic(kLoopStates, o.timing);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kTool));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX_VERSION));
    QStringList args = kx::cli::ToolCommandLine::byteArguments(argc, argv);
    args.removeFirst();
    QString error;
    const auto o = kx::pico::parsePicoOptions(args, &error);
    if (!o)
        return kx::cli::ToolCommandLine(kTool).usageError(kx::cli::ToolCommandLine::text(error));
    if (o->common.help || o->common.version) {
        const QString text = o->common.help ? kx::pico::picoUsage()
                                            : QStringLiteral("%1 %2\n").arg(QLatin1String(kTool), QLatin1String(KX_VERSION));
        if (print(text))
            return 0;
        say(QStringLiteral("standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return kExitFailed;
    }
    // File names are the bytes given (tool_command_line.h).
    const kx::cli::InputName firmware(kx::cli::ToolCommandLine::bytes(o->common.firmware));
    if (!firmware.error().isEmpty() || !QFileInfo(firmware.path()).isFile()) {
        say(QStringLiteral("cannot read the firmware %1: %2")
                .arg(firmware.shown(), firmware.error().isEmpty() ? QStringLiteral("no such file") : firmware.error()));
        return kExitFailed;
    }
    const kx::cli::InputName stimulusFile(kx::cli::ToolCommandLine::bytes(o->common.stimulusFile));
    if (!o->common.stimulusFile.isEmpty() && !stimulusFile.error().isEmpty()) {
        say(QStringLiteral("%1: %2").arg(stimulusFile.shown(), stimulusFile.error()));
        return kExitUsage;
    }
    const kx::avr::Stimulus stimulus = stimulusFor(o->common, stimulusFile.path(), &error);
    if (stimulus.size() == 0) {
        say(error.isEmpty() ? QStringLiteral("the stimulus is empty") : error.replace(stimulusFile.path(), stimulusFile.shown()));
        return kExitUsage;
    }
    auto device = kx::pico::PicoSniffer::create(&error);
    if (!device) {
        say(error);
        return kExitFailed;
    }
    std::unique_ptr<kx::avr::FaultProxy> proxy;
    QString hostPath = device->slavePath();
    const kx::avr::Faults &faults = o->common.faults;
    if (faults.frameShare > 0 || faults.replyDropShare > 0) {
        proxy = kx::avr::FaultProxy::create(device->slavePath(), faults, &error);
        if (!proxy) {
            say(error);
            return kExitFailed;
        }
        hostPath = proxy->slavePath();
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);

    kx::pico::PicoSetup setup;
    setup.image = firmware.path();
    setup.link = o->link;
    setup.mode = o->mode;
    setup.loop = true;
    if (!device->start(setup, stimulus, &error)) {
        say(error);
        return kExitFailed;
    }
    std::unique_ptr<kx::sim::PortEntry> entry;
    if (o->common.port > 0) {
        entry = std::make_unique<kx::sim::PortEntry>(o->common.port, hostPath);
        if (!entry->ok())
            say(QStringLiteral("cannot write %1 in %2").arg(entry->key(), entry->settingsFile()));
        else
            say(QStringLiteral("com%1 is %2 for Kestrix while this runs").arg(o->common.port).arg(hostPath));
    } else {
        say(QStringLiteral("the emulated sniffer is on %1").arg(hostPath));
    }
    const auto start = std::chrono::steady_clock::now();
    while (!g_stop.load() && device->running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (o->common.seconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(o->common.seconds))
            break;
    }
    if (proxy)
        proxy->stop();
    const kx::pico::PicoFigures f = device->stop();
    say(QStringLiteral("%1 pin states played in %2 ms of emulated time, %3 bytes sent, %4 received%5")
                    .arg(f.statesPlayed)
                    .arg(f.emulatedMs, 0, 'f', 1)
                    .arg(f.bytesSent)
                    .arg(f.bytesReceived)
                    .arg(f.crashed ? QStringLiteral(", the emulator stopped: ") + f.why : QString()));
    return f.crashed ? kExitFailed : 0;
}
