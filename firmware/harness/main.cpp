// kestrix-sniffer-avr: the sniffer firmware on an emulated ATmega328P at real
// speed, on a pseudo-terminal that Kestrix's window can open as comN.

#include "avr_options.h"
#include "emulated_sniffer.h"
#include "fault_proxy.h"
#include "port_entry.h"

#include <QCoreApplication>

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

void print(FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-sniffer-avr"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QString error;
    const auto o = kx::avr::parseAvrOptions(args, &error);
    if (!o) {
        print(stderr, QStringLiteral("kestrix-sniffer-avr: %1\nTry 'kestrix-sniffer-avr --help'.\n").arg(error));
        return kExitUsage;
    }
    if (o->help) {
        print(stdout, kx::avr::avrUsage());
        return 0;
    }
    kx::avr::Stimulus stimulus;
    if (!o->stimulusFile.isEmpty())
        stimulus = kx::avr::fromJtgFile(o->stimulusFile, o->timing, &error);
    else if (o->random)
        stimulus = kx::avr::randomChanges(kLoopStates, o->timing);
    else
        stimulus = kx::avr::jtagTraffic(kLoopStates, o->timing);
    if (stimulus.size() == 0) {
        print(stderr, (error.isEmpty() ? QStringLiteral("the stimulus is empty") : error) + u'\n');
        return kExitUsage;
    }
    auto device = kx::avr::EmulatedSniffer::create(o->firmware, &error);
    if (!device) {
        print(stderr, error + u'\n');
        return kExitFailed;
    }
    std::unique_ptr<kx::avr::FaultProxy> proxy;
    QString hostPath = device->slavePath();
    if (o->faults.frameShare > 0 || o->faults.replyDropShare > 0) {
        proxy = kx::avr::FaultProxy::create(device->slavePath(), o->faults, &error);
        if (!proxy) {
            print(stderr, error + u'\n');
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
            print(stderr, QStringLiteral("cannot write %1 in %2\n").arg(entry->key(), entry->settingsFile()));
        else
            print(stderr, QStringLiteral("com%1 is %2 for Kestrix while this runs (%3 MHz)\n")
                              .arg(o->port)
                              .arg(hostPath)
                              .arg(device->frequency() / 1e6, 0, 'f', 3));
    } else {
        print(stderr, QStringLiteral("the emulated sniffer is on %1\n").arg(hostPath));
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
    print(stderr, QStringLiteral("%1 pin states played, %2 bytes sent, %3 received, lag at most %4 ms%5\n")
                      .arg(f.statesPlayed)
                      .arg(f.bytesSent)
                      .arg(f.bytesReceived)
                      .arg(f.maxLagMs, 0, 'f', 1)
                      .arg(f.crashed ? QStringLiteral(", the firmware stopped") : QString()));
    return f.crashed ? kExitFailed : 0;
}
