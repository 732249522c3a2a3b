/*
 * Feeds samples from a live source into the working capture and describes the run afterwards.
 * LiveSession::start() pins the capture's path and gives the source a sink bound to it; finish()
 * waits for the source and records facts drawn from its final statistics. The free functions turn
 * statistics and device limits into facts, status text and rate choices.
 */
#include "live_session.h"

#include "core/capture_meta.h"
#include "core/capture_sink.h"
#include "core/working_capture.h"

#include <QFile>
#include <QFileInfo>

namespace kx {

qint64 WorkingCaptureSink::append(const char *samples, qint64 n)
{
    // The local shared_ptr keeps the sink alive through the write. If the capture has moved to
    // another path, 0 is returned and the samples do not land in the wrong file.
    const std::shared_ptr<CaptureSink> sink = m_capture.sink();
    if (!sink || sink->path() != m_path)
        return 0;
    // Written now or not at all: a live source has no one to resend, and a
    // count of samples held only in memory would be a promise the disk
    // has not kept.
    return sink->writeNow(samples, n);
}

SourceFacts factsAfterLive(const sources::LiveStats &stats, bool changesOnly)
{
    SourceFacts facts;
    if (stats.sampleRateHz > 0)
        facts.sampleRateHz = double(stats.sampleRateHz);
    facts.hasRuns = changesOnly;
    // A sample lost to a full disk marks the next one stored.
    facts.gapBit = stats.lost > 0;
    // A negative bit means the source has no such line, and the fact keeps its default.
    if (stats.trstBit >= 0)
        facts.trstBit = stats.trstBit;
    if (stats.srstBit >= 0)
        facts.srstBit = stats.srstBit;
    return facts;
}

QString liveStatusText(const sources::LiveStats &stats)
{
    const QString counts = QStringLiteral("收到 %1 个样本，存入 %2 个，丢失 %3 个")
                               .arg(stats.seen)
                               .arg(stats.stored)
                               .arg(stats.lost);
    QString text = (stats.running ? QStringLiteral("采集中：") : QStringLiteral("采集结束：")) + counts;
    if (stats.lost > 0)
        text += QStringLiteral("。有样本丢失：丢失处的下一个样本带有 bit 4 标记");
    if (!stats.error.isEmpty())
        text += QStringLiteral("。采集提前结束：%1").arg(stats.error);
    return text;
}

// The device's own list wins. Otherwise the steps within its limits, both ends included, are
// offered: 20000 to 100000 gives 20000, 50000 and 100000. A maximum of 0 gives an empty list.
QList<quint64> offeredRates(const sources::LogicDevice &device)
{
    if (!device.sampleRates.isEmpty())
        return device.sampleRates;
    static const quint64 kSteps[] = {1000,     2000,     5000,     10000,    20000,    50000,     100000,
                                     200000,   500000,   1000000,  2000000,  4000000,  8000000,   12000000,
                                     16000000, 24000000, 48000000, 100000000, 200000000, 500000000};
    QList<quint64> rates;
    for (const quint64 r : kSteps)
        if (device.maxRateHz > 0 && r >= device.minRateHz && r <= device.maxRateHz)
            rates << r;
    return rates;
}

QString rateText(quint64 hz)
{
    static const struct {
        quint64 unit;
        const char *name;
    } kUnits[] = {{1000000000, "GHz"}, {1000000, "MHz"}, {1000, "kHz"}};
    // Largest unit first, taken only if three decimals suffice: 2500000 becomes "2.5 MHz", but
    // 1234500 is no multiple of 1000 and becomes "1234.5 kHz". Below 1000 it stays in Hz.
    for (const auto &u : kUnits)
        if (hz >= u.unit && hz % (u.unit / 1000) == 0)
            return QStringLiteral("%1 %2").arg(QString::number(double(hz) / double(u.unit), 'g', 6),
                                               QLatin1String(u.name));
    return QStringLiteral("%1 Hz").arg(hz);
}

LiveSession::LiveSession(WorkingCapture &capture) : m_capture(capture) {}

LiveSession::~LiveSession()
{
    // Stop comes first, as finish() waits for the source to end.
    m_live.stop();
    finish();
}

bool LiveSession::start(sources::LiveConfig config, QString *error)
{
    if (m_active) {
        if (error)
            *error = QStringLiteral("a capture is running");
        return false;
    }
    // Kept for the whole run, so that finish() records facts for the file the run began with.
    m_path = m_capture.path();
    m_changesOnly = config.changesOnly;
    config.runsPath = config.changesOnly ? CaptureMeta::runsPathFor(m_path) : QString();
    m_sink = std::make_unique<WorkingCaptureSink>(m_capture, m_path);
    if (!m_live.start(config, *m_sink, error)) {
        // A runs file left by the refused start would describe no samples.
        if (!config.runsPath.isEmpty() && m_capture.length() == 0)
            QFile::remove(config.runsPath);
        // m_active is still false here, so a later finish() has nothing to wait for or record.
        return false;
    }
    m_active = true;
    return true;
}

bool LiveSession::finish(QString *error)
{
    if (!m_active)
        return true;
    // The statistics are read only after the wait, when the counts are final. m_active is cleared
    // before recording, so a failed write is reported once and a second finish() returns true.
    m_live.wait();
    m_active = false;
    return CaptureSession::recordFacts(m_path, factsAfterLive(m_live.stats(), m_changesOnly), error);
}

} // namespace kx
