// The sniffer firmware on the emulated chip at real speed, into Kestrix's
// receive road over a pseudo-terminal. Prints, for each build and mode, the
// samples per second it sustains beside a reference firmware that only sends
// (what the emulated UART itself carries), the window sweep behind W, the
// burst the ring holds and the cycles of the sampling interrupt.

#include "verdicts.h"
#include "emulated_sniffer.h"
#include "fault_proxy.h"
#include "kestrix_host.h"
#include "stimulus.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <memory>

namespace {

using kx::avr::EmulatedSniffer;

constexpr int kWarmUpMs = 400;
constexpr int kMeasureMs = 2000;
constexpr int kSweepMs = 1500;
constexpr int kRounds = 3;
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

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

struct RejectRun {
    qint64 changes = 0;
    qint64 rejected = 0;
    qint64 arrived = 0;
};

// Pin changes at three quarters of the line's frame rate for about four
// seconds, with one frame in 500 damaged so that Kestrix rejects it (never
// its header): how many of the changes that were not rejected arrive.
RejectRun underRejects(const QString &firmware, int baud, double lineFrames)
{
    RejectRun r;
    QString error;
    auto device = EmulatedSniffer::create(firmware, &error);
    std::unique_ptr<kx::avr::FaultProxy> proxy;
    if (device)
        proxy = kx::avr::FaultProxy::create(device->slavePath(), kx::avr::Faults{1.0 / 500, false, 0, 0, 41},
                                            &error);
    kxtest::KestrixHost host;
    if (!proxy || !host.open(proxy->slavePath(), baud)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(firmware), qPrintable(error + host.error()));
        return r;
    }
    const auto meanNs = quint32(1e9 / (0.75 * lineFrames));
    const auto changes = kx::avr::randomChanges(qint64(4 * 0.75 * lineFrames),
                                                kx::avr::Timing{meanNs - meanNs / 10, meanNs + meanNs / 10, 42});
    device->start(changes);
    host.run([&] { return device->settled(); }, 60000);
    host.run([] { return false; }, 100);
    r.rejected = proxy->stop().framesFlipped;
    device->stop();
    r.changes = changes.size();
    r.arrived = host.captureLength();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kxbench::Verdicts verdicts("firmware_link_bench");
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
    std::printf("stream builds at 75 %% of the line's frame rate, one frame in 500 rejected "
                "(target: >= 97 %% of the changes not rejected arrive):\n");
    for (const Board &b : boards) {
        const RejectRun r = underRejects(elf(b.stream), b.baud, b.lineFrames);
        const double share = r.changes > r.rejected ? double(r.arrived) / double(r.changes - r.rejected) : 0;
        std::printf("  %-30s %lld of %lld changes arrived, %lld rejected: %5.1f %% of those not rejected\n",
                    b.label, static_cast<long long>(r.arrived), static_cast<long long>(r.changes),
                    static_cast<long long>(r.rejected), 100 * share);
    }
    // KX_FIRMWARE_BENCH=rejects: this figure alone, in some ten seconds.
    if (qEnvironmentVariable("KX_FIRMWARE_BENCH") == QLatin1String("rejects"))
        return 0;

    std::printf("sustained samples per second through the emulated link into Kestrix's receive road\n"
                "(pins changing every 15-40 us; reference: a firmware that only sends; median of %d rounds):\n",
                kRounds);
    for (const Board &b : boards) {
        std::printf(" %s, nominal %.0f frames/s:\n", b.label, b.lineFrames);
        std::vector<double> ref, stream, exact, streamShare, exactShare;
        double lag = 0;
        for (int round = 0; round < kRounds; ++round) {
            const Rate r = sustained(elf(b.reference), b.baud);
            const Rate s = sustained(elf(b.stream), b.baud);
            const Rate e = sustained(elf(b.exact), b.baud);
            ref.push_back(r.samplesPerSecond);
            stream.push_back(s.samplesPerSecond);
            exact.push_back(e.samplesPerSecond);
            streamShare.push_back(s.samplesPerSecond / r.samplesPerSecond);
            exactShare.push_back(e.samplesPerSecond / r.samplesPerSecond);
            lag = std::max({lag, r.maxLagMs, s.maxLagMs, e.maxLagMs});
        }
        std::printf("  reference (send only)            %8.0f samples/s\n", median(ref));
        std::printf("  stream build (W = %s)            %8.0f samples/s  %5.1f %% of the reference\n",
                    KX_WINDOW_TEXT, median(stream), 100 * median(streamShare));
        std::printf("  exact build                      %8.0f samples/s  %5.1f %% of the reference,"
                    " one sample per %.0f us round trip\n",
                    median(exact), 100 * median(exactShare), 1e6 / median(exact));
        std::printf("  emulator behind the clock by at most %.1f ms\n", lag);
        verdicts.check(kxbench::format("%s: stream build >= 0.95x the send-only reference", b.label),
                       kxbench::format("%.3fx (median of %d rounds)", median(streamShare), kRounds),
                       median(streamShare) >= 0.95);
    }

    // The window only matters where the line is fast: at 57600 every W
    // tried carries nearly all of the line.
    const Board &fast = boards[0];
    std::printf("window sweep, %s stream build (share of the reference, median of %d rounds):\n", fast.label,
                kRounds);
    for (int w : {KX_WINDOW_VARIANTS}) {
        const QByteArray name = QByteArray(fast.variantPrefix) + QByteArray::number(w);
        const QString file =
            w == KX_WINDOW_DEFAULT ? elf(fast.stream) : elf(name.constData(), "window-variants/");
        std::vector<double> share;
        for (int round = 0; round < kRounds; ++round) {
            const double r = sustained(elf(fast.reference), fast.baud, kSweepMs).samplesPerSecond;
            share.push_back(sustained(file, fast.baud, kSweepMs).samplesPerSecond / r);
        }
        std::printf("  W = %3d: %5.1f %% (rounds %.1f .. %.1f)\n", w, 100 * median(share),
                    100 * *std::min_element(share.begin(), share.end()),
                    100 * *std::max_element(share.begin(), share.end()));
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
    return verdicts.exitCode();
}
