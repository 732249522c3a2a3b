// kestrix-sniffer-avr: the sniffer firmware on an emulated ATmega328P at real
// speed, on a pseudo-terminal that Kestrix's window can open as comN.

#include "avr_options.h"
#include "emulated_sniffer.h"
#include "fault_proxy.h"
#include "port_entry.h"
#include "tool_command_line.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr char kTool[] = "kestrix-sniffer-avr";
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;
constexpr qint64 kLoopStates = 20000;

std::atomic<bool> g_stop{false};

extern "C" void onSignal(int) { g_stop = true; }

// False when the text could not be written.
bool print(FILE *to, const QString &text)
{
    const bool written = std::fputs(text.toLocal8Bit().constData(), to) >= 0;
    return std::fflush(to) == 0 && written;
}

// Every message starts with the tool's name.
void say(const QString &text)
{
    print(stderr, QString::fromLatin1(kTool) + QStringLiteral(": ") + text);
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
    const auto o = kx::avr::parseAvrOptions(args, &error);
    if (!o) {
        return kx::cli::ToolCommandLine(kTool).usageError(kx::cli::ToolCommandLine::text(error));
    }
    if (o->help || o->version) {
        const QString text = o->help ? kx::avr::avrUsage()
                                     : QStringLiteral("%1 %2\n").arg(QLatin1String(kTool), QLatin1String(KX_VERSION));
        if (print(stdout, text))
            return 0;
        say(QStringLiteral("standard output: %1\n").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return kExitFailed;
    }
    const kx::cli::InputName firmware(kx::cli::ToolCommandLine::bytes(o->firmware));
    if (!firmware.error().isEmpty()) {
        say(QStringLiteral("%1: %2\n").arg(firmware.shown(), firmware.error()));
        return kExitFailed;
    }
    kx::avr::Stimulus stimulus;
    const kx::cli::InputName stimulusFile(kx::cli::ToolCommandLine::bytes(o->stimulusFile));
    if (!o->stimulusFile.isEmpty() && !stimulusFile.error().isEmpty()) {
        say(QStringLiteral("%1: %2\n").arg(stimulusFile.shown(), stimulusFile.error()));
        return kExitUsage;
    }
    if (!o->stimulusFile.isEmpty())
        stimulus = kx::avr::fromJtgFile(stimulusFile.path(), o->timing, &error);
    else if (o->random)
        stimulus = kx::avr::randomChanges(kLoopStates, o->timing);
    else
        stimulus = kx::avr::jtagTraffic(kLoopStates, o->timing);
    if (stimulus.size() == 0) {
        say((error.isEmpty() ? QStringLiteral("the stimulus is empty") : error.replace(stimulusFile.path(), stimulusFile.shown())) + u'\n');
        return kExitUsage;
    }
    auto device = kx::avr::EmulatedSniffer::create(firmware.path(), &error);
    if (!device) {
        say(error.replace(firmware.path(), firmware.shown()) + u'\n');
        return kExitFailed;
    }
    std::unique_ptr<kx::avr::FaultProxy> proxy;
    QString hostPath = device->slavePath();
    if (o->faults.frameShare > 0 || o->faults.replyDropShare > 0) {
        proxy = kx::avr::FaultProxy::create(device->slavePath(), o->faults, &error);
        if (!proxy) {
            say(error + u'\n');
            return kExitFailed;
        }
        hostPath = proxy->slavePath();
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);

    std::unique_ptr<kx::sim::PortEntry> entry;
    if (o->port > 0) {
        entry = std::make_unique<kx::sim::PortEntry>(o->port, hostPath);
        if (!entry->ok())
            say(QStringLiteral("cannot write %1 in %2\n").arg(entry->key(), entry->settingsFile()));
        else
            say(QStringLiteral("com%1 is %2 for Kestrix while this runs (%3 MHz)\n")
                              .arg(o->port)
                              .arg(hostPath)
                              .arg(device->frequency() / 1e6, 0, 'f', 3));
    } else {
        say(QStringLiteral("the emulated sniffer is on %1\n").arg(hostPath));
    }
    device->start(std::move(stimulus), true);
    const auto start = std::chrono::steady_clock::now();
    while (!g_stop.load() && !device->crashed()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (o->seconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(o->seconds))
            break;
    }
    if (proxy)
        proxy->stop();
    const kx::avr::RunFigures f = device->stop();
    say(QStringLiteral("%1 pin states played, %2 bytes sent, %3 received, lag at most %4 ms%5\n")
                      .arg(f.statesPlayed)
                      .arg(f.bytesSent)
                      .arg(f.bytesReceived)
                      .arg(f.maxLagMs, 0, 'f', 1)
                      .arg(f.crashed ? QStringLiteral(", the firmware stopped") : QString()));
    return f.crashed ? kExitFailed : 0;
}
