// The sniffer firmware on the emulated chip at real speed, into Kestrix's
// receive road over a pseudo-terminal. Prints, for each build and mode, the
// samples per second it sustains beside a reference firmware that only sends
// (what the emulated UART itself carries), the window sweep behind W, the
// burst the ring holds and the cycles of the sampling interrupt.

#include "emulated_sniffer.h"
#include "kestrix_host.h"
#include "stimulus.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

namespace {

using kx::avr::EmulatedSniffer;

constexpr int kWarmUpMs = 400;
constexpr int kMeasureMs = 2000;
// Far faster than any build's link, slower than the sampling interrupt.
constexpr kx::avr::Timing kFlood{15000, 40000, 5};

QString elf(const char *name, const char *dir = "")
{
    return QStringLiteral(KX_FIRMWARE_DIR "/%1%2.elf").arg(QLatin1String(dir), QLatin1String(name));
}

struct Rate {
    double samplesPerSecond = -1;
    double maxLagMs = 0;
};

void serve(kxtest::KestrixHost &host, int ms) { host.run([] { return false; }, ms); }

// Samples per second reaching the capture while the pins change all the time.
Rate sustained(const QString &firmware, int baud, int measureMs = kMeasureMs)
{
    Rate r;
    QString error;
    auto device = EmulatedSniffer::create(firmware, &error);
    kxtest::KestrixHost host;
    if (!device || !host.open(device->slavePath(), baud)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(firmware), qPrintable(error + host.error()));
        return r;
    }
    device->start(kx::avr::randomChanges(20000, kFlood), true);
    serve(host, kWarmUpMs);
    const qint64 before = host.captureLength();
    QElapsedTimer clock;
    clock.start();
    serve(host, measureMs);
    const qint64 after = host.captureLength();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    r.maxLagMs = device->stop().maxLagMs;
    r.samplesPerSecond = double(after - before) / seconds;
    return r;
}

// States of a burst that arrive before the first gap: what the ring holds
// plus what the link carries away during the burst.
qint64 burstHeld(const QString &firmware, int baud)
{
    QString error;
    auto device = EmulatedSniffer::create(firmware, &error);
    kxtest::KestrixHost host;
    if (!device || !host.open(device->slavePath(), baud))
        return -1;
    kx::avr::Stimulus s;
    s.append(0, 100000000); // 100 ms of calm first
    const auto burst = kx::avr::randomChanges(5000, kx::avr::Timing{10000, 10000, 9});
    for (qint64 i = 0; i < burst.size(); ++i)
        s.append(quint8(burst.states[i]), burst.holdNs[size_t(i)]);
    device->start(s);
    host.run([&] { return device->settled(); }, 30000);
    device->stop();
    const QByteArray capture = host.capture();
    for (qint64 i = 0; i < capture.size(); ++i)
        if (quint8(capture[i]) & 0x10)
            return i - 1; // the calm state came first
    return capture.size() - 1;
}

void line(const char *what, const Rate &r, double reference)
{
    std::printf("  %-34s %8.0f samples/s  %5.1f %% of the reference  (emulator lag <= %.1f ms)\n", what,
                r.samplesPerSecond, reference > 0 ? 100.0 * r.samplesPerSecond / reference : 0.0,
                r.maxLagMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    struct Board {
        const char *label;
        const char *exact;
        const char *stream;
        const char *reference;
        const char *variantPrefix;
        int baud;
        double lineFrames; // nominal frames per second of the line
    };
    const Board boards[] = {
        {"18.432 MHz, 256000 baud", "kestrix-sniffer-18m432", "kestrix-sniffer-18m432-stream",
         "kestrix-send-only-18m432", "kestrix-sniffer-18m432-stream-w", 256000, 256000.0 / 30},
        {"16 MHz (Uno/Nano), 57600 baud", "kestrix-sniffer-uno", "kestrix-sniffer-uno-stream",
         "kestrix-send-only-uno", "kestrix-sniffer-uno-stream-w", 57600, 57600.0 / 30},
    };
    std::printf("sustained samples per second through the emulated link into Kestrix's receive road\n"
                "(pins changing every 15-40 us; reference: a firmware that only sends):\n");
    for (const Board &b : boards) {
        std::printf(" %s, nominal %.0f frames/s:\n", b.label, b.lineFrames);
        const Rate ref = sustained(elf(b.reference), b.baud);
        line("reference (send only)", ref, ref.samplesPerSecond);
        const Rate stream = sustained(elf(b.stream), b.baud);
        line("stream build (W = " KX_WINDOW_TEXT ")", stream, ref.samplesPerSecond);
        const Rate exact = sustained(elf(b.exact), b.baud);
        line("exact build", exact, ref.samplesPerSecond);
        if (exact.samplesPerSecond > 0)
            std::printf("  exact: one sample per %.0f us round trip (frame, reply and host)\n",
                        1e6 / exact.samplesPerSecond);
        std::printf("  stream / reference: %.3f (target >= 0.95)\n",
                    stream.samplesPerSecond / ref.samplesPerSecond);
    }

    std::printf("window sweep, stream builds (share of the reference above):\n");
    for (const Board &b : boards) {
        const Rate ref = sustained(elf(b.reference), b.baud, 1200);
        for (int w : {KX_WINDOW_VARIANTS}) {
            const QByteArray name = QByteArray(b.variantPrefix) + QByteArray::number(w);
            const QString file = w == KX_WINDOW_DEFAULT ? elf(b.stream) : elf(name.constData(), "window-variants/");
            const Rate r = sustained(file, b.baud, 1200);
            std::printf("  %-30s W = %3d: %5.1f %%\n", b.label, w, 100.0 * r.samplesPerSecond / ref.samplesPerSecond);
        }
    }

    std::printf("burst the ring holds (states 10 us apart, before the first gap):\n");
    for (const Board &b : boards) {
        std::printf("  %-30s exact %lld, stream %lld (ring: %d samples)\n", b.label,
                    static_cast<long long>(burstHeld(elf(b.exact), b.baud)),
                    static_cast<long long>(burstHeld(elf(b.stream), b.baud)), KX_RING_SAMPLES);
    }

    std::printf("sampling interrupt, pin change to its return (cycle-exact, 200 changes):\n");
    for (const Board &b : boards) {
        for (const char *fw : {b.exact, b.stream}) {
            QString error;
            const auto c = EmulatedSniffer::samplingInterruptCycles(elf(fw), 200, &error);
            auto dev = EmulatedSniffer::create(elf(fw), &error);
            const double mhz = dev ? dev->frequency() / 1e6 : 1;
            std::printf("  %-32s %3d..%3d cycles = %.2f..%.2f us: pin changes %.1f us apart are followed\n",
                        fw, c.fastest, c.slowest, c.fastest / mhz, c.slowest / mhz, c.slowest / mhz);
        }
    }
    return 0;
}
