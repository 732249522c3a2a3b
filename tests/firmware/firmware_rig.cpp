/*
 * Plays a stimulus into an emulated device and gathers what the host received, the device's
 * figures and the fault counts into one result. The device comes first, because the line opens the
 * terminal it provides. From then on the device drives: it calls the line's step, which goes
 * straight to the host or through the proxy. Proxy and device are both stopped before the capture
 * is read.
 */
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

SteppedLine::SteppedLine() : m_host(std::make_unique<SteppedKestrixHost>()) {}

SteppedLine::~SteppedLine() = default;

bool SteppedLine::open(const QString &deviceSlave, const std::optional<kx::avr::Faults> &faults, QString *error)
{
    // With faults the proxy holds the device's terminal and the host opens
    // the proxy's; stepped with the chip, the proxy damages the same bytes
    // at the same emulated moments every run.
    if (faults) {
        m_proxy = kx::avr::FaultProxy::createStepped(deviceSlave, *faults, error);
        if (!m_proxy)
            return false;
    }
    // The proxy must exist by now, since the host opens the proxy's slave path when there is one.
    if (!m_host->open(m_proxy ? m_proxy->slavePath() : deviceSlave)) {
        *error = m_host->error();
        return false;
    }
    return true;
}

qint64 SteppedLine::step(quint64 nowNs, qint64 bytesSent)
{
    if (!m_proxy)
        return m_host->step(nowNs, bytesSent);
    // The host gets the count the proxy passes on, not bytesSent, because it waits until exactly
    // that many bytes have come.
    return m_proxy->step(nowNs, bytesSent,
                         [this](quint64 now, qint64 sent) { return m_host->step(now, sent); });
}

QByteArray SteppedLine::capture() const { return m_host->capture(); }

// Stops the proxy to get its counts, so call it after the last step.
kx::avr::FaultCounts SteppedLine::faults() { return m_proxy ? m_proxy->stop() : kx::avr::FaultCounts{}; }

FirmwareRun runFirmware(const FirmwareBuild &build, const kx::avr::Stimulus &stimulus,
                        const std::optional<kx::avr::Faults> &faults)
{
    FirmwareRun run;
    auto device = kx::avr::EmulatedSniffer::create(firmwarePath(build.name), &run.error);
    if (!device)
        return run;
    SteppedLine line;
    if (!line.open(device->slavePath(), faults, &run.error))
        return run;
    run.finished = device->runStepped(
        stimulus, [&line](quint64 nowNs, qint64 sent) { return line.step(nowNs, sent); }, kMostEmulatedMs);
    run.faults = line.faults();
    run.device = device->stop();
    if (!run.finished && run.error.isEmpty())
        run.error = run.device.crashed ? QStringLiteral("the firmware stopped")
                                       : QStringLiteral("the device did not settle, or the line failed");
    run.finished = run.finished && !run.device.crashed;
    // Read for an unfinished run too, so a failed test can still look at what arrived.
    run.capture = line.capture();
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
