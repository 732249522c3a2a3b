#include "firmware_rig.h"

#include "kestrix_host.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace kxtest {

namespace {
constexpr int kRunTimeoutMs = 90000;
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
    if (!faults) {
        // Without a proxy the host steps with the chip: the same run every time.
        SteppedKestrixHost host;
        if (!host.open(device->slavePath())) {
            run.error = host.error();
            return run;
        }
        run.finished = device->runStepped(
            stimulus, [&host](quint64 nowNs, qint64 sent) { return std::max<qint64>(host.step(nowNs, sent), 0); },
            kRunTimeoutMs);
        run.device = device->stop();
        run.finished = run.finished && !run.device.crashed;
        run.capture = host.capture();
        return run;
    }
    std::unique_ptr<kx::avr::FaultProxy> proxy;
    QString hostSide = device->slavePath();
    if (faults) {
        proxy = kx::avr::FaultProxy::create(device->slavePath(), *faults, &run.error);
        if (!proxy)
            return run;
        hostSide = proxy->slavePath();
    }
    KestrixHost host;
    if (!host.open(hostSide, build.baud)) {
        run.error = host.error();
        return run;
    }
    device->start(stimulus);
    run.finished = host.run([&] { return device->settled() || device->crashed(); },
                            kRunTimeoutMs);
    // A last look: bytes already on their way are stored before the stop.
    host.run([] { return false; }, 100);
    if (proxy)
        run.faults = proxy->stop();
    run.device = device->stop();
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
