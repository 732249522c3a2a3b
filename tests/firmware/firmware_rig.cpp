#include "firmware_rig.h"

#include "kestrix_host.h"

#include <QDir>
#include <QFile>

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
