#include "working_capture.h"

#include "capture_sink.h"

#include <QFileInfo>

#include <cerrno>

namespace kx {

WorkingCapture::WorkingCapture(QObject *parent) : QObject(parent), m_heldBound(CaptureSink::kMaxHeld) {}

WorkingCapture::~WorkingCapture() = default;

void WorkingCapture::setScratchFolder(const QString &dir)
{
    m_scratchFolder = dir.isEmpty() ? QString() : QFileInfo(dir).absoluteFilePath();
}

std::shared_ptr<CaptureSink> WorkingCapture::makeSink(const QString &path, bool fresh) const
{
    const bool inScratch = !m_scratchFolder.isEmpty() && QFileInfo(path).absolutePath() == m_scratchFolder;
    const CaptureSink::Place place = !inScratch ? CaptureSink::Place::UserFile
                                     : fresh    ? CaptureSink::Place::FreshScratch
                                                : CaptureSink::Place::Scratch;
    return std::make_shared<CaptureSink>(path, m_heldBound, place);
}

void WorkingCapture::useSink(std::shared_ptr<CaptureSink> sink)
{
    const std::lock_guard<std::mutex> lock(m_sinkMutex);
    m_sink = std::move(sink);
}

bool WorkingCapture::openSink(const QString &path, QString *error)
{
    // The same file again (a capture that ended and is taken up anew): this
    // run's own lock on it must not stand in the new sink's way.
    if (const auto old = sink(); old && old->path() == path)
        old->releaseLock();
    auto fresh = makeSink(path, false);
    QString reason;
    const bool ok = fresh->open(&reason);
    if (!ok && error)
        *error = reason;
    useSink(std::move(fresh));
    return ok;
}

bool WorkingCapture::startFresh(const QString &path, QString *error, int *errorNumber)
{
    auto fresh = makeSink(path, true);
    QString reason;
    int why = 0;
    const bool ok = fresh->open(&reason, &why);
    if (!ok) {
        if (error)
            *error = reason;
        if (errorNumber)
            *errorNumber = why;
        // A name someone else holds is not ours to hold samples for.
        if (why == EEXIST || why == ELOOP)
            return false;
    }
    m_path = path;
    m_saved = false;
    useSink(std::move(fresh));
    m_lastSeenLength = length();
    Q_EMIT changed();
    return ok;
}

bool WorkingCapture::adopt(const QString &path, QString *error, bool *takenByAnother)
{
    if (const auto old = sink(); old && old->path() == path)
        old->releaseLock();
    auto adopted = makeSink(path, false);
    QString reason;
    int why = 0;
    const bool ok = adopted->open(&reason, &why);
    if (takenByAnother)
        *takenByAnother = why == EWOULDBLOCK;
    if (!ok && error)
        *error = reason;
    if (why == EWOULDBLOCK) {
        if (const auto old = sink(); old && old->path() == path)
            old->takeLockAgain();
        return false;
    }
    m_path = path;
    m_saved = true;
    useSink(std::move(adopted));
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
