#include "working_capture.h"

#include "capture_sink.h"

namespace kx {

WorkingCapture::WorkingCapture(QObject *parent) : QObject(parent), m_heldBound(CaptureSink::kMaxHeld) {}

WorkingCapture::~WorkingCapture() = default;

bool WorkingCapture::openSink(const QString &path, QString *error)
{
    auto sink = std::make_shared<CaptureSink>(path, m_heldBound);
    QString reason;
    const bool ok = sink->open(&reason);
    if (!ok && error)
        *error = reason;
    const std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sink = std::move(sink);
    return ok;
}

bool WorkingCapture::startFresh(const QString &path, QString *error)
{
    m_path = path;
    m_saved = false;
    const bool ok = openSink(path, error);
    m_lastSeenLength = length();
    Q_EMIT changed();
    return ok;
}

bool WorkingCapture::adopt(const QString &path, QString *error)
{
    m_path = path;
    m_saved = true;
    const bool ok = openSink(path, error);
    m_lastSeenLength = length();
    Q_EMIT changed();
    return ok;
}

void WorkingCapture::setSaved(bool saved)
{
    if (m_saved == saved)
        return;
    m_saved = saved;
    Q_EMIT changed();
}

std::shared_ptr<CaptureSink> WorkingCapture::sink() const
{
    const std::lock_guard<std::mutex> lock(m_sinkMutex);
    return m_sink;
}

qint64 WorkingCapture::length() const
{
    const auto s = sink();
    return s ? s->stored() : 0;
}

qint64 WorkingCapture::settledChange() const
{
    const auto s = sink();
    return s ? s->settledChange() : -1;
}

qint64 WorkingCapture::heldSamples() const
{
    const auto s = sink();
    return s ? s->held() : 0;
}

QString WorkingCapture::failure() const
{
    const auto s = sink();
    return s ? s->failure() : QString();
}

bool WorkingCapture::append(const char *samples, qint64 len)
{
    const auto s = sink();
    if (!s || len <= 0)
        return len <= 0;
    const qint64 taken = s->store(samples, len);
    if (taken > 0)
        setSaved(false);
    return taken == len;
}

QByteArray WorkingCapture::readRange(qint64 offset, qint64 count) const
{
    const auto s = sink();
    return s ? s->readRange(offset, count) : QByteArray();
}

WorkingCapture::FileState WorkingCapture::poll(QString *error)
{
    auto s = sink();
    FileState state = FileState::Fine;
    if (!s || !s->checkFile()) {
        // Samples held for this capture stay with it: the new file takes them.
        const QByteArray held = s ? s->heldSamples() : QByteArray();
        const bool wasOpen = s && s->isOpen();
        if (!openSink(m_path, error)) {
            state = FileState::Unwritable;
        } else {
            if (!held.isEmpty())
                sink()->store(held.constData(), held.size());
            state = wasOpen ? FileState::Recreated : FileState::Fine;
        }
        s = sink();
    }
    s->retryHeld();
    const qint64 now = s->stored();
    if (now != m_syncedLength && (!m_sinceSync.isValid() || m_sinceSync.elapsed() >= kSyncMs)) {
        s->syncInBackground();
        m_syncedLength = now;
        m_sinceSync.start();
    }
    if (now != m_lastSeenLength) {
        if (now > m_lastSeenLength && m_lastSeenLength >= 0)
            m_saved = false;
        m_lastSeenLength = now;
        Q_EMIT changed();
    }
    return state;
}

} // namespace kx
