/*
 * Turns each batch of received bytes into replies and stored samples within one call. handleBatch
 * makes sure the capture file exists, echoes the bytes, runs them through the frame receiver and
 * flushes the replies, and only then appends the good samples. Samples the file refuses wait in
 * m_pending in their order and are tried again with the next batch or by a call to retryPending.
 * m_failing remembers the trouble, so that store can announce the recovery.
 */
#include "receive_path.h"

#include "core/capture_file.h"
#include "core/globals.h"
#include "core/status_panels.h"
#include "serial_component.h"

#include <QFileInfo>

#include <algorithm>

namespace kx {

ReceivePath::ReceivePath(Globals &g, ByteOutput &replies, StatusPanels *status, EchoSink *echo)
    : m_g(g), m_replies(replies), m_status(status), m_echo(echo), m_receiver(replies, this)
{
}

QString ReceivePath::hexEcho(const char *data, qint64 len)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Three characters per byte, every one written below, so the text needs no filling first: 0xA5
    // becomes "A5 ".
    QString text(len * 3, Qt::Uninitialized);
    QChar *out = text.data();
    for (qint64 i = 0; i < len; ++i) {
        const auto b = static_cast<quint8>(data[i]);
        *out++ = QLatin1Char(kDigits[b >> 4]);
        *out++ = QLatin1Char(kDigits[b & 0x0F]);
        *out++ = QLatin1Char(' ');
    }
    return text;
}

void ReceivePath::say(const QString &text)
{
    if (m_status)
        m_status->setPanelText(kLinkPanel, text);
}

void ReceivePath::timeOutOccurred() { say(QStringLiteral("Time out occur!")); }

void ReceivePath::ensureCaptureFile(const QString &path)
{
    const qint64 length = capture::length(path);
    QString error;
    if (length < 0 && !capture::ensureExists(path, &error)) {
        say(QStringLiteral("无法创建采集文件 %1：%2").arg(path, error));
        m_failing = true;
        return;
    }
    // A file that was missing and has just been created counts as length 0.
    m_batchStart = std::max<qint64>(length, 0);
    // Someone deleted or moved the file we were appending to. The wave refresh
    // may have created it again, empty, before this event: it is then shorter
    // than we left it.
    if (path == m_writtenPath && m_batchStart < m_writtenLength) {
        // Lowered to the present length so the next batch does not report the same loss again: 500
        // remembered and 0 found gives one message.
        m_writtenLength = m_batchStart;
        say(QStringLiteral("采集文件 %1 已被移走或删除，已重新创建").arg(QFileInfo(path).fileName()));
    }
}

void ReceivePath::handleBatch(const char *data, qint64 len)
{
    const QString path = m_g.strCaptureFile;
    ensureCaptureFile(path);

    // The whole batch is echoed before its first byte reaches the receiver.
    if (len > 0 && m_echo && m_echo->echoEnabled())
        m_echo->appendEcho(hexEcho(data, len));

    m_accepted.resize(0);
    quint8 sample = 0;
    for (qint64 i = 0; i < len; ++i) {
        if (m_receiver.FrameCheckStatueMachineEngine(static_cast<quint8>(data[i]), sample))
            m_accepted.append(char(sample));
    }
    // The replies leave before the samples are written, so a slow disk does not hold up the
    // sender.
    m_replies.flushOutput();

    if (!m_accepted.isEmpty()) {
        m_g.bIfSaved = false;
        store(m_accepted.constData(), m_accepted.size());
    } else if (!m_pending.isEmpty()) {
        retryPending();
    }
}

void ReceivePath::store(const char *samples, qint64 len)
{
    const QString path = m_g.strCaptureFile;
    // Older samples first: what a full disk refused goes in before the new ones.
    if (!m_pending.isEmpty()) {
        m_pending.append(samples, len);
        retryPending();
        return;
    }
    QString error;
    const qint64 written = capture::append(path, samples, len, &error);
    if (written > 0) {
        m_writtenPath = path;
        // m_batchStart was measured at the start of this batch, so the sum gives the new length
        // without asking the file again.
        m_writtenLength = m_batchStart + written;
    }
    if (written == len) {
        if (m_failing) {
            m_failing = false;
            say(QStringLiteral("采集文件恢复写入"));
        }
        return;
    }
    // written serves as an offset and must not be negative. With 10 samples and 6 written, the
    // last 4 are kept.
    m_pending.append(samples + written, len - written);
    m_failing = true;
    say(QStringLiteral("无法写入采集文件 %1：%2（%3 个采样暂存内存）")
            .arg(path, error)
            .arg(m_pending.size()));
}

void ReceivePath::retryPending()
{
    if (m_pending.isEmpty())
        return;
    const QString path = m_g.strCaptureFile;
    QString error;
    if (!capture::ensureExists(path, &error)) {
        say(QStringLiteral("无法创建采集文件 %1：%2").arg(path, error));
        return;
    }
    const qint64 written = capture::append(path, m_pending.constData(), m_pending.size(), &error);
    if (written > 0) {
        m_writtenPath = path;
        // Measured afresh, because a retry can come outside a batch, when m_batchStart is out of
        // date.
        m_writtenLength = capture::length(path);
        m_pending.remove(0, written);
    }
    if (m_pending.isEmpty()) {
        m_failing = false;
        say(QStringLiteral("采集文件恢复写入"));
        return;
    }
    // Over the limit the newest samples are cut from the end, so the rest still continues the file
    // without a gap. With 100 too many, the last 100 go and m_dropped grows by 100.
    if (m_pending.size() > kMaxPending) {
        const qint64 excess = m_pending.size() - kMaxPending;
        m_dropped += excess;
        m_pending.remove(m_pending.size() - excess, excess);
    }
    m_failing = true;
    say(QStringLiteral("无法写入采集文件 %1：%2（%3 个采样暂存内存）")
            .arg(path, error)
            .arg(m_pending.size()));
}

} // namespace kx
