#include "firmware_rig.h"

#include "kestrix_host.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace kxtest {

namespace {
// Emulated time, far beyond the longest run, for a device that never settles.
constexpr int kMostEmulatedMs = 30000;
}

QString firmwarePath(const char *name)
{
    return QStringLiteral(KX_FIRMWARE_DIR "/%1.elf").arg(QLatin1String(name));
}

FirmwareRun runFirmware(const FirmwareBuild &build, const kx::avr::Stimulus &stimulus,
                        const std::optional<kx::avr::Faults> &faults)
{
    FirmwareRun run;
    auto device = kx::avr::EmulatedSniffer::create(firmwarePath(build.name), &run.error);
    if (!device)
        return run;
    // With faults the proxy holds the device's terminal and the host opens
    // the proxy's; both are stepped with the chip, so the proxy damages the
    // same bytes at the same emulated moments every run.
    std::unique_ptr<kx::avr::FaultProxy> proxy;
    if (faults) {
        proxy = kx::avr::FaultProxy::createStepped(device->slavePath(), *faults, &run.error);
        if (!proxy)
            return run;
    }
    SteppedKestrixHost host;
    if (!host.open(proxy ? proxy->slavePath() : device->slavePath())) {
        run.error = host.error();
        return run;
    }
    const auto hostStep = [&host](quint64 nowNs, qint64 sent) { return host.step(nowNs, sent); };
    kx::avr::EmulatedSniffer::HostStep step = hostStep;
    if (proxy)
        step = [&proxy, &hostStep](quint64 nowNs, qint64 sent) { return proxy->step(nowNs, sent, hostStep); };
    run.finished = device->runStepped(stimulus, step, kMostEmulatedMs);
    if (proxy)
        run.faults = proxy->stop();
    run.device = device->stop();
    if (!run.finished && run.error.isEmpty())
        run.error = run.device.crashed ? QStringLiteral("the firmware stopped")
                                       : QStringLiteral("the device did not settle, or the line failed");
    run.finished = run.finished && !run.device.crashed;
    run.capture = host.capture();
    return run;
}

void keepCapture(const QString &name, const QByteArray &capture)
{
    const QString dir = qEnvironmentVariable("KX_FIRMWARE_CAPTURES");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QFile f(QDir(dir).filePath(name + QStringLiteral(".jtg")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(capture);
}

} // namespace kxtest
