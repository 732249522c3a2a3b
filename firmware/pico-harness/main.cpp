// kestrix-sniffer-pico: the Pico sniffer firmware on an emulated RP2040, on a
// pseudo-terminal that Kestrix's window can open as comN.

#include "fault_proxy.h"
#include "pico_options.h"
#include "pico_sniffer.h"
#include "port_entry.h"
#include "recorded_stimulus.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;
constexpr qint64 kLoopStates = 20000;

std::atomic<bool> g_stop{false};

extern "C" void onSignal(int) { g_stop = true; }

void say(FILE *to, const QString &text)
{
    std::fputs(QStringLiteral("kestrix-sniffer-pico: %1\n").arg(text).toLocal8Bit().constData(), to);
    std::fflush(to);
}

kx::avr::Stimulus stimulusFor(const kx::avr::AvrOptions &o, QString *error)
{
    if (!o.stimulusFile.isEmpty())
        return kx::pico::recordedStimulus(o.stimulusFile, o.timing, error);
    return o.random ? kx::avr::randomChanges(kLoopStates, o.timing) : kx::avr::jtagTraffic(kLoopStates, o.timing);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-sniffer-pico"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QString error;
    const auto o = kx::pico::parsePicoOptions(args, &error);
    if (!o) {
        say(stderr, QStringLiteral("%1\nTry 'kestrix-sniffer-pico --help'.").arg(error));
        return kExitUsage;
    }
    if (o->common.help) {
        std::fputs(kx::pico::picoUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    const kx::avr::Stimulus stimulus = stimulusFor(o->common, &error);
    if (stimulus.size() == 0) {
        say(stderr, error.isEmpty() ? QStringLiteral("the stimulus is empty") : error);
        return kExitUsage;
    }
    if (!QFile::exists(o->common.firmware)) {
        say(stderr, QStringLiteral("cannot read the firmware %1: no such file").arg(o->common.firmware));
        return kExitFailed;
    }
    auto device = kx::pico::PicoSniffer::create(&error);
    if (!device) {
        say(stderr, error);
        return kExitFailed;
    }
    std::unique_ptr<kx::avr::FaultProxy> proxy;
    QString hostPath = device->slavePath();
    const kx::avr::Faults &faults = o->common.faults;
    if (faults.frameShare > 0 || faults.replyDropShare > 0) {
        proxy = kx::avr::FaultProxy::create(device->slavePath(), faults, &error);
        if (!proxy) {
            say(stderr, error);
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
    setup.image = o->common.firmware;
    setup.link = o->link;
    setup.mode = o->mode;
    setup.loop = true;
    if (!device->start(setup, stimulus, &error)) {
        say(stderr, error);
        return kExitFailed;
    }
    std::unique_ptr<kx::sim::PortEntry> entry;
    if (o->common.port > 0) {
        entry = std::make_unique<kx::sim::PortEntry>(o->common.port, hostPath);
        if (!entry->ok())
            say(stderr, QStringLiteral("cannot write %1 in %2").arg(entry->key(), entry->settingsFile()));
        else
            say(stderr, QStringLiteral("com%1 is %2 for Kestrix while this runs").arg(o->common.port).arg(hostPath));
    } else {
        say(stderr, QStringLiteral("the emulated sniffer is on %1").arg(hostPath));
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
    say(stderr, QStringLiteral("%1 pin states played in %2 ms of emulated time, %3 bytes sent, %4 received%5")
                    .arg(f.statesPlayed)
                    .arg(f.emulatedMs, 0, 'f', 1)
                    .arg(f.bytesSent)
                    .arg(f.bytesReceived)
                    .arg(f.crashed ? QStringLiteral(", the emulator stopped: ") + f.why : QString()));
    return f.crashed ? kExitFailed : 0;
}
