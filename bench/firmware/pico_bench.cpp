// The Pico sniffer on rp2040js, into Kestrix's receive road over a
// pseudo-terminal, measured in emulated time (rp2040js runs several times
// slower than the chip, and its PIO clock divider is not modelled, so only
// the emulated figures and their ratios mean something). The road is
// stepped with the emulator, so a run's figures do not depend on the load. Prints: a burst of
// 100 000 TCK cycles at the fastest spacing each program allows; sustained
// changes at 90 % of what the link carries; the rate each build sustains
// beside a firmware of the same link that only sends.
//
// KX_PICO_BENCH=burst|sustained|ratio runs one part.

#include "verdicts.h"
#include "capture_check.h"
#include "kestrix_host.h"
#include "pico_sniffer.h"
#include "stimulus.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using kx::avr::Stimulus;
using kx::pico::PicoFigures;
using kx::pico::PicoLink;
using kx::pico::PicoSetup;
using kx::pico::SampleMode;

constexpr int kBurstCycles = 100000;
constexpr quint32 kEdgesHalfNs = 24;  // three PIO clocks: the edges program's limit
constexpr quint32 kChangeHalfNs = 48; // six PIO clocks: the every-change program's limit
constexpr int kWindowUsb = KX_PICO_USB_WINDOW;
constexpr int kWindowUart = KX_PICO_UART_WINDOW;
constexpr int kRounds = 3;

QString image(const char *name) { return QStringLiteral(KX_PICO_FIRMWARE_DIR "/%1.uf2").arg(QLatin1String(name)); }

struct Build {
    const char *sniffer;
    const char *sendOnly;
    PicoLink link;
    const char *label;
    double referenceMs; // how long the references and floods run
};
const Build kUart{"kestrix-sniffer-pico-uart", "kestrix-send-only-pico-uart", PicoLink::Uart, "UART 256000", 200};
const Build kUsb{"kestrix-sniffer-pico-usb", "kestrix-send-only-pico-usb", PicoLink::Usb, "USB", 60};

struct Leg {
    bool ok = false;
    QByteArray capture;
    PicoFigures device;
};

// One run into the road: until the device has settled, or for runMs of
// emulated time.
Leg run(const PicoSetup &setup, const Stimulus &stimulus)
{
    constexpr double kMostEmulatedMs = 60000;
    Leg leg;
    QString error;
    auto device = kx::pico::PicoSniffer::create(&error);
    kxtest::SteppedKestrixHost host;
    if (!device || !host.open(device->slavePath())) {
        std::fprintf(stderr, "pico_bench: %s%s\n", qPrintable(error), qPrintable(host.error()));
        return leg;
    }
    leg.ok = device->runStepped(
        setup, stimulus, [&host](quint64 nowNs, qint64 sent) { return host.step(nowNs, sent); }, kMostEmulatedMs,
        &error);
    leg.device = device->stop();
    leg.ok = leg.ok && !leg.device.crashed;
    if (!leg.ok)
        std::fprintf(stderr, "pico_bench: %s%s\n", qPrintable(error), qPrintable(leg.device.why));
    leg.capture = host.capture();
    return leg;
}

double framesPerSecond(const Leg &leg)
{
    return leg.device.emulatedMs > 0 ? leg.device.bytesSent / 3.0 / (leg.device.emulatedMs / 1000.0) : 0;
}

Stimulus tckCycles(int cycles, quint32 halfNs)
{
    std::mt19937_64 rng(7);
    Stimulus s;
    for (int i = 0; i < cycles; ++i) {
        const quint8 others = quint8(rng() & 0x07); // TMS, TDO, TDI change as TCK falls
        s.append(others, halfNs);
        s.append(others | 0x08, halfNs);
    }
    return s;
}

PicoSetup setupFor(const char *name, PicoLink link, SampleMode mode = SampleMode::EveryChange, double runMs = 0)
{
    PicoSetup s;
    s.image = image(name);
    s.link = link;
    s.mode = mode;
    s.runMs = runMs;
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double referenceRate(const Build &b)
{
    std::vector<double> rates;
    for (int r = 0; r < kRounds; ++r) {
        const Leg leg = run(setupFor(b.sendOnly, b.link, SampleMode::EveryChange, b.referenceMs),
                            kx::avr::onePinAtATime(1000000));
        if (leg.ok)
            rates.push_back(framesPerSecond(leg));
    }
    return median(rates);
}

void burst(kxbench::Verdicts &verdicts)
{
    struct Case {
        SampleMode mode;
        quint32 halfNs;
        const char *what;
    };
    for (const Case &c : {Case{SampleMode::TckEdges, kEdgesHalfNs, "TCK edges, 3+3 PIO clocks a cycle"},
                          Case{SampleMode::EveryChange, kChangeHalfNs, "every change, 6+6 PIO clocks a cycle"}}) {
        const Stimulus s = tckCycles(kBurstCycles, c.halfNs);
        const Leg leg = run(setupFor(kUsb.sniffer, PicoLink::Usb, c.mode), s);
        // The edges program waits for TCK high first: the first low half is not sampled.
        const QByteArray expected = c.mode == SampleMode::TckEdges ? s.states.mid(1) : s.states;
        const bool exact = leg.ok && leg.capture == expected;
        std::printf("burst of %d TCK cycles (%.1f MHz TCK at 125 MHz, %s): %lld of %lld samples, %s, "
                    "%d overflows; sent over USB in %.0f ms of emulated time (%.0f frames/s)\n",
                    kBurstCycles, 1e3 / (2.0 * c.halfNs), c.what, static_cast<long long>(leg.capture.size()),
                    static_cast<long long>(expected.size()), exact ? "exact" : "NOT exact", leg.device.overflows,
                    leg.device.emulatedMs, framesPerSecond(leg));
        verdicts.check(kxbench::format("burst of 100 000 TCK cycles arrives exactly (%s)", c.what),
                       exact ? "exact" : "not exact", exact);
    }
}

void sustained(kxbench::Verdicts &verdicts)
{
    for (const Build *b : {&kUart, &kUsb}) {
        const double reference = referenceRate(*b);
        if (reference <= 0) {
            verdicts.unmeasured(kxbench::format("%s: sustained at 90 %% of the link", b->label), "no reference");
            continue;
        }
        const double rate = 0.9 * reference;
        const qint64 states = qint64(rate * (b->referenceMs / 1000.0));
        const auto hold = quint32(1e9 / rate);
        const Stimulus s = kx::avr::randomChanges(states, kx::avr::Timing{hold, hold, 31});
        const Leg leg = run(setupFor(b->sniffer, b->link), s);
        const int window = b->link == PicoLink::Usb ? kWindowUsb : kWindowUart;
        const auto check = kxtest::checkCapture(s.states, leg.capture, window, false);
        const bool met = leg.ok && check.ok && check.marks == leg.device.overflows;
        std::printf("%s: changes at 90 %% of the send-only firmware's %.0f frames/s: %lld of %lld arrived, "
                    "%d marked gaps, %d overflows%s\n",
                    b->label, reference, static_cast<long long>(leg.capture.size()), static_cast<long long>(states),
                    check.marks, leg.device.overflows, check.ok ? "" : qPrintable(QStringLiteral(" (") + check.why + u')'));
        verdicts.check(kxbench::format("%s: at 90 %% of the link, gaps only where the ring overflowed", b->label),
                       kxbench::format("%d marks, %d overflows", check.marks, leg.device.overflows), met);
    }
}

// The rate the sniffer sustains with plenty of samples, the median of
// kRounds runs.
double sustainedRate(const Build &b, double reference, double usbHostLatencyUs = -1)
{
    // Changes twice as fast as the link: the sniffer is never short of samples.
    const auto hold = quint32(1e9 / (2 * std::max(reference, 1.0)));
    const qint64 states = qint64(2 * reference * (b.referenceMs / 1000.0)) + 1000;
    std::vector<double> rates;
    for (int r = 0; r < kRounds; ++r) {
        PicoSetup setup = setupFor(b.sniffer, b.link, SampleMode::EveryChange, b.referenceMs);
        setup.usbHostLatencyUs = usbHostLatencyUs;
        const Leg leg = run(setup, kx::avr::randomChanges(states, kx::avr::Timing{hold, hold, quint64(40 + r)}));
        if (leg.ok)
            rates.push_back(framesPerSecond(leg));
    }
    return median(rates);
}

void ratio(kxbench::Verdicts &verdicts)
{
    double usbReference = 0;
    double usbRate = 0;
    for (const Build *b : {&kUart, &kUsb}) {
        const double reference = referenceRate(*b);
        const double rate = sustainedRate(*b, reference);
        if (b == &kUsb) {
            usbReference = reference;
            usbRate = rate;
        }
        const double share = reference > 0 ? rate / reference : 0;
        std::printf("%s: the sniffer sustains %.0f samples/s, the send-only firmware %.0f frames/s: %.1f %%\n",
                    b->label, rate, reference, 100 * share);
        if (b->link == PicoLink::Uart)
            verdicts.check("UART: sustained rate >= 95 % of a send-only firmware",
                           kxbench::format("%.1f %%", 100 * share), share >= 0.95);
    }
    // What holds USB back: each window of W frames waits for all its
    // replies, so the rate is W over the time a window takes. With a host
    // that answers at once the rest of that time is the bus's and the
    // device's; the send-only firmware shows the bus carries far more.
    const double atOnce = sustainedRate(kUsb, usbReference, 0);
    if (atOnce > 0 && usbRate > 0)
        std::printf("USB: W = %d frames a window; a window takes %.2f ms with the host's 1 ms answer, %.2f ms "
                    "with a host that answers at once (%.0f samples/s)\n",
                    kWindowUsb, 1e3 * kWindowUsb / usbRate, 1e3 * kWindowUsb / atOnce, atOnce);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kxbench::Verdicts verdicts("pico_bench");
    const QString part = qEnvironmentVariable("KX_PICO_BENCH");
    if (part.isEmpty() || part == QLatin1String("ratio"))
        ratio(verdicts);
    if (part.isEmpty() || part == QLatin1String("sustained"))
        sustained(verdicts);
    if (part.isEmpty() || part == QLatin1String("burst"))
        burst(verdicts);
    return verdicts.exitCode();
}
