#include "working_capture.h"

#include "scratch_folder.h"

#include "capture_sink.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

WorkingCapture::WorkingCapture(QObject *parent) : QObject(parent), m_heldBound(CaptureSink::kMaxHeld) {}

WorkingCapture::~WorkingCapture() { releaseUserFile(); }

bool WorkingCapture::lockUserFile(const QString &userFile, QString *error, int *errorNumber)
{
    // The user's own file is opened as an editor opens it, following links.
    const int fd = ::open(QFile::encodeName(userFile).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    int why = 0;
    if (fd < 0) {
        why = errno;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        why = errno;
        ::close(fd);
    }
    if (why != 0) {
        if (errorNumber)
            *errorNumber = why;
        if (error)
            *error = why == EWOULDBLOCK ? CaptureSink::kTakenByAnother
                                        : QString::fromLocal8Bit(std::strerror(why));
        return false;
    }
    releaseUserFile();
    m_userFileLock = fd;
    return true;
}

void WorkingCapture::releaseUserFile()
{
    if (m_userFileLock >= 0)
        ::close(m_userFileLock);
    m_userFileLock = -1;
}

namespace {

// Copies the whole of from onto the empty to; the holes of a sparse file stay
// holes, so a large file that is mostly empty costs no disk. 0 or errno.
int copyKeepingHoles(int from, int to)
{
    struct stat st {};
    if (::fstat(from, &st) != 0)
        return errno;
    const off_t size = st.st_size;
    constexpr std::size_t kChunk = 1 << 20;
    QByteArray buffer(qsizetype(kChunk), Qt::Uninitialized);
    for (off_t at = 0; at < size;) {
        off_t data = ::lseek(from, at, SEEK_DATA);
        if (data < 0)
            data = errno == ENXIO ? size : at; // past the last data, or no hole support
        if (data >= size)
            break;
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0 || hole > size)
            hole = size;
        for (off_t pos = data; pos < hole;) {
            const ssize_t n = ::pread(from, buffer.data(), std::size_t(std::min<off_t>(off_t(kChunk), hole - pos)), pos);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            if (n == 0) {
                hole = pos; // the file got shorter meanwhile
                break;
            }
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::pwrite(to, buffer.constData() + done, std::size_t(n - done), pos + done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return w < 0 ? errno : ENOSPC;
                done += w;
            }
            pos += n;
        }
        at = hole;
    }
    return ::ftruncate(to, size) == 0 ? 0 : errno;
}

} // namespace

bool WorkingCapture::adoptCopy(const QString &userFile, const QString &scratchPath, QString *error,
                               bool *takenByAnother, int *errorNumber)
{
    if (takenByAnother)
        *takenByAnother = false;
    if (errorNumber)
        *errorNumber = 0;
    // The same file again: this run's own locks must not stand in the way.
    const bool wasOurs = m_userFileLock >= 0 && m_userFile == userFile;
    if (wasOurs)
        ::flock(m_userFileLock, LOCK_UN);
    if (const auto old = sink(); old && old->path() == userFile)
        old->releaseLock();
    const auto restoreOldLocks = [&] {
        if (wasOurs)
            ::flock(m_userFileLock, LOCK_EX | LOCK_NB);
        if (const auto old = sink(); old && old->path() == userFile)
            old->takeLockAgain();
    };
    const int previousLock = m_userFileLock;
    m_userFileLock = -1; // kept aside until the copy stands
    int why = 0;
    if (!lockUserFile(userFile, error, &why)) {
        m_userFileLock = previousLock;
        restoreOldLocks();
        if (takenByAnother)
            *takenByAnother = why == EWOULDBLOCK;
        if (errorNumber)
            *errorNumber = why;
        return false;
    }
    const int source = m_userFileLock;
    m_userFileLock = previousLock;
    const auto giveUp = [&](const QString &reason, int number) {
        ::close(source);
        restoreOldLocks();
        if (error)
            *error = reason;
        if (errorNumber)
            *errorNumber = number;
        return false;
    };
    // Made as a fresh scratch capture is made, the user's samples in it
    // before any new one; then taken up by the sink that appends.
    const QByteArray name = QFile::encodeName(scratchPath);
    const int target = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (target < 0) {
        const int e = errno;
        return giveUp(QString::fromLocal8Bit(std::strerror(e)), e);
    }
    const int copyError = copyKeepingHoles(source, target);
    if (::close(target) != 0 && copyError == 0) {
        const int e = errno;
        QFile::remove(scratchPath);
        return giveUp(QString::fromLocal8Bit(std::strerror(e)), e);
    }
    if (copyError != 0) {
        QFile::remove(scratchPath); // a part copy is no capture of anyone's
        return giveUp(QString::fromLocal8Bit(std::strerror(copyError)), copyError);
    }
    auto continuation = makeSink(scratchPath, false);
    QString reason;
    if (!continuation->open(&reason, &why)) {
        continuation.reset();
        QFile::remove(scratchPath);
        return giveUp(reason, why);
    }
    releaseUserFile();
    m_userFileLock = source;
    m_userFile = userFile;
    m_path = scratchPath;
    m_saved = true;
    useSink(std::move(continuation));
    m_savedLength = m_lastSeenLength = length();
    noteSavedSamples();
    Q_EMIT changed();
    return true;
}

void WorkingCapture::noteSavedSamples() const
{
    // Until a new sample comes, the continuation holds nothing the user's
    // file does not: the recovery need not offer it after a crash.
    if (!m_scratchFolder.isEmpty() && QFileInfo(m_path).absolutePath() == m_scratchFolder)
        ScratchFolder::noteCopiedSamples(m_path, m_savedLength);
}

void WorkingCapture::markSavedTo(const QString &userFile)
{
    // The save replaced the file: the lock held the one it replaced.
    releaseUserFile();
    lockUserFile(userFile, nullptr, nullptr);
    m_userFile = userFile;
    m_saved = true;
    m_savedLength = m_lastSeenLength = length();
    noteSavedSamples();
    Q_EMIT changed();
}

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
    m_userFile.clear();
    releaseUserFile();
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
    // The same capture again keeps the file it belongs to; another one
    // belongs to no file of the user's.
    if (path != m_path) {
        m_userFile.clear();
        releaseUserFile();
    }
    m_path = path;
    m_saved = true;
    useSink(std::move(adopted));
    m_savedLength = m_lastSeenLength = length();
    Q_EMIT changed();
    return ok;
}

void WorkingCapture::setSaved(bool saved)
{
    if (saved)
        m_savedLength = length();
    if (m_saved == saved)
        return;
    m_saved = saved;
    Q_EMIT changed();
}

bool WorkingCapture::isSaved() const { return m_saved && length() == m_savedLength && heldSamples() == 0; }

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
