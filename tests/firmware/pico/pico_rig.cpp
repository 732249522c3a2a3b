#include "pico_rig.h"

#include "kestrix_host.h"

namespace kxtest {

namespace {
constexpr int kRunTimeoutMs = 120000;
}

QString picoImage(const char *name) { return QStringLiteral(KX_PICO_FIRMWARE_DIR "/%1.uf2").arg(QLatin1String(name)); }

QString picoSmallRingImage() { return QStringLiteral(KX_PICO_TEST_IMAGE); }

PicoRun runPico(const kx::pico::PicoSetup &setup, const kx::avr::Stimulus &stimulus,
                const std::optional<kx::avr::Faults> &faults, int baud)
{
    PicoRun run;
    auto device = kx::pico::PicoSniffer::create(&run.error);
    if (!device)
        return run;
    std::unique_ptr<kx::avr::FaultProxy> proxy;
    QString hostSide = device->slavePath();
    if (faults) {
        proxy = kx::avr::FaultProxy::create(device->slavePath(), *faults, &run.error);
        if (!proxy)
            return run;
        hostSide = proxy->slavePath();
    }
    KestrixHost host;
    if (!host.open(hostSide, baud)) {
        run.error = host.error();
        return run;
    }
    if (!device->start(setup, stimulus, &run.error))
        return run;
    run.finished = host.run([&] { return device->settled() || !device->running(); }, kRunTimeoutMs);
    // Bytes already on their way are stored before the stop.
    host.run([] { return false; }, 100);
    if (proxy)
        run.faults = proxy->stop();
    run.device = device->stop();
    run.finished = run.finished && device->settled() && !run.device.crashed;
    if (run.device.crashed && run.error.isEmpty())
        run.error = run.device.why;
    run.capture = host.capture();
    return run;
}

} // namespace kxtest
