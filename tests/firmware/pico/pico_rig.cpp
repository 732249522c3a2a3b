/*
 * Plays one stimulus through an emulated device and gathers what came of it. The device calls a
 * step function with the emulated time and the bytes sent, and the line behind it answers with the
 * number of reply bytes it wrote. The figures are collected only once the run is over.
 */
#include "pico_rig.h"

#include "firmware_rig.h"

#include <utility>

namespace kxtest {

namespace {
// Emulated time a run may take before it counts as hung: far beyond any
// stimulus here and the silences the faults cost.
constexpr double kMaxEmulatedMs = 20000;
}

QString picoImage(const char *name) { return QStringLiteral(KX_PICO_FIRMWARE_DIR "/%1.uf2").arg(QLatin1String(name)); }

QString picoSmallRingImage() { return QStringLiteral(KX_PICO_TEST_IMAGE); }

PicoRun runPico(const kx::pico::PicoSetup &setup, const kx::avr::Stimulus &stimulus,
                const std::optional<kx::avr::Faults> &faults, const std::optional<LateReplies> &late)
{
    PicoRun run;
    auto device = kx::pico::PicoSniffer::create(&run.error);
    if (!device)
        return run;
    SteppedLine line;
    if (!line.open(device->slavePath(), faults, &run.error))
        return run;
    kx::sim::HostStep step = [&line](quint64 nowNs, qint64 sent) { return line.step(nowNs, sent); };
    qint64 held = 0;
    if (late) {
        // The init-capture copies the direct step before step is replaced. Captured by reference,
        // it would call itself without end.
        step = [&, answer = step](quint64 nowNs, qint64 sent) -> qint64 {
            const qint64 written = answer(nowNs, sent);
            if (written < 0)
                return written;
            held += written;
            const double ms = double(nowNs) / 1e6;
            if (ms >= late->fromMs && ms < late->fromMs + late->forMs)
                return 0; // still in the terminal
            // With fromMs 20 and forMs 350, steps from 20 ms until just before 370 ms report 0,
            // and the next reports the whole sum. Zeroing held keeps a reply from being reported
            // twice.
            return std::exchange(held, 0);
        };
    }
    run.finished = device->runStepped(setup, stimulus, step, kMaxEmulatedMs, &run.error);
    run.faults = line.faults();
    run.device = device->stop();
    run.finished = run.finished && !run.device.crashed;
    if (run.device.crashed && run.error.isEmpty())
        run.error = run.device.why;
    run.capture = line.capture();
    return run;
}

} // namespace kxtest
