#include "capture_sink.h"

#include "capture_file.h"
#include "capture_meta.h"
#include "spill_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <thread>
#include <unistd.h>

namespace kx {

namespace {
QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
} // namespace

const QString CaptureSink::kTakenByAnother = QStringLiteral("另一个 Kestrix 正在使用这份JTAG时序。");

CaptureSink::CaptureSink(QString path, qint64 maxHeld, Place place)
    : m_path(std::move(path)), m_maxHeld(maxHeld), m_place(place)
{
}

CaptureSink::~CaptureSink()
{
    m_spill.reset();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_readFd >= 0)
        ::close(m_readFd);
}

namespace {

// The side files of a scratch capture another writer made, as private as it
// now is; a link among them is left alone, never followed.
void restrictSideFiles(const QString &capturePath)
{
    for (const QString &side : {CaptureMeta::metaPathFor(capturePath), CaptureMeta::runsPathFor(capturePath)}) {
        const int fd = ::open(QFile::encodeName(side).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        capture::restrictLikeCapture(fd, capturePath);
        ::close(fd);
    }
}

} // namespace

bool CaptureSink::open(QString *error, int *errorNumber)
{
    m_name = QFile::encodeName(m_path);
    const QByteArray &name = m_name;
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    mode_t mode = 0666;
    if (m_place != Place::UserFile) {
        flags |= O_NOFOLLOW;
        mode = 0600;
    }
    if (m_place == Place::FreshScratch)
        flags |= O_EXCL;
    m_fd = ::open(name.constData(), flags, mode);
    const auto refuse = [&](int why) {
        // Samples are still held until the file can be made (see WorkingCapture::poll).
        m_failure = systemReason(why);
        if (error)
            *error = m_failure;
        if (errorNumber)
            *errorNumber = why;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    };
    if (m_fd < 0)
        return refuse(errno);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return refuse(errno);
    // Only a regular file is a capture; in the scratch folder only one of
    // this user's own.
    if (!S_ISREG(st.st_mode))
        return refuse(EINVAL);
    if (m_place != Place::UserFile && st.st_uid != ::geteuid())
        return refuse(EPERM);
    // A scratch capture made by another writer (an import renames its file
    // into place with the umask's mode) is the user's alone once taken.
    if (m_place != Place::UserFile && (st.st_mode & 077) != 0) {
        ::fchmod(m_fd, st.st_mode & 0700);
        restrictSideFiles(m_path);
    }
    // One writer per capture, across processes.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        refuse(why);
        if (why == EWOULDBLOCK) {
            m_failure = kTakenByAnother;
            if (error)
                *error = m_failure;
        }
        return false;
    }
    // What a run that crashed while this disk was full left waiting in a
    // spill file goes in now, in order, before anything new.
    if (SpillFile::mergeLeftFor(m_path, m_fd) > 0 && ::fstat(m_fd, &st) != 0)
        return refuse(errno);
    // Later opens of the same scratch file are no longer fresh.
    if (m_place == Place::FreshScratch)
        m_place = Place::Scratch;
    m_device = quint64(st.st_dev);
    m_inode = quint64(st.st_ino);
    m_stored.store(qint64(st.st_size), std::memory_order_release);
    // The reader is the same file as the writer, whatever the name now names.
    m_readFd = ::open((QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(m_fd)).constData(),
                      O_RDONLY | O_CLOEXEC);
    if (m_readFd < 0)
        m_readFd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | (m_place != Place::UserFile ? O_NOFOLLOW : 0));
    return true;
}

void CaptureSink::releaseLock()
{
    if (m_fd >= 0)
        ::flock(m_fd, LOCK_UN);
}

void CaptureSink::takeLockAgain()
{
    if (m_fd >= 0)
        ::flock(m_fd, LOCK_EX | LOCK_NB);
}

bool CaptureSink::hasWriter(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

qint64 CaptureSink::room() const
{
    // While the file takes writes nothing is held, so this is the whole
    // bound: a batch that then meets a full disk still fits. Should the
    // spill fail and memory be full, store() takes less, and the road turns
    // the rest into refusals.
    return m_maxHeld - held();
}

qint64 CaptureSink::heldInSpill() const { return m_spill ? m_spill->pending() : 0; }

// With m_stateMutex held.
void CaptureSink::noteHeldCount() { m_heldCount.store(heldInSpill() + m_held.size(), std::memory_order_release); }

qint64 CaptureSink::writeAll(const char *data, qint64 len, int *error)
{
    qint64 done = 0;
    while (done < len) {
        const ssize_t n = ::write(m_fd, data + done, std::size_t(len - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    if (done > 0)
        m_stored.fetch_add(done, std::memory_order_acq_rel);
    return done;
}

void CaptureSink::setFailure(const QString &text)
{
    const std::lock_guard<std::mutex> lock(m_stateMutex);
    m_failure = text;
}

// With m_ioMutex held. Only the producer side changes m_held, and only under
// m_stateMutex, so it may read the bytes it writes without that lock.
bool CaptureSink::writeHeldLocked()
{
    int error = 0;
    // The spill's samples are older than those in memory.
    if (heldInSpill() > 0) {
        QByteArray buffer(qMin<qint64>(heldInSpill(), 1 << 16), Qt::Uninitialized);
        while (heldInSpill() > 0) {
            const qint64 got = m_spill->peek(buffer.data(), buffer.size());
            const qint64 done = got > 0 ? writeAll(buffer.constData(), got, &error) : 0;
            const std::lock_guard<std::mutex> state(m_stateMutex);
            m_spill->consume(done);
            noteHeldCount();
            if (done < got || got <= 0) {
                m_failure = systemReason(error ? error : EIO);
                return false;
            }
        }
    }
    if (m_held.isEmpty()) {
        const std::lock_guard<std::mutex> state(m_stateMutex);
        m_failure.clear();
        return true;
    }
    const qint64 done = writeAll(m_held.constData(), m_held.size(), &error);
    const std::lock_guard<std::mutex> state(m_stateMutex);
    m_held.remove(0, done);
    noteHeldCount();
    if (m_held.isEmpty()) {
        m_failure.clear();
        return true;
    }
    m_failure = systemReason(error);
    return false;
}

qint64 CaptureSink::store(const char *samples, qint64 len)
{
    if (len <= 0)
        return 0;
    const std::lock_guard<std::mutex> io(m_ioMutex);
    // Older samples first: what the file refused before goes in before these.
    qint64 written = 0;
    int error = 0;
    if (m_fd >= 0 && writeHeldLocked())
        written = writeAll(samples, len, &error);
    // What the file refused waits in the spill file, on another file system,
    // so that it survives a crash; memory takes it only when the spill
    // cannot, and only while nothing waits there already (order is kept).
    // The spill changes under m_stateMutex, as the memory does; it lives in
    // memory too (tmpfs), so the GUI's looks wait for no disk.
    const std::lock_guard<std::mutex> state(m_stateMutex);
    qint64 spilled = 0;
    if (written < len && m_held.isEmpty()) {
        if (!m_spill)
            m_spill = std::make_unique<SpillFile>(m_path);
        spilled = m_spill->append(samples + written, std::min(len - written, m_maxHeld - held()), stored());
    }
    if (written < len && error != 0)
        m_failure = systemReason(error);
    const qint64 rest = written + spilled;
    const qint64 keep = std::max<qint64>(
        0, std::min({len - rest, m_maxHeld - heldInSpill() - qint64(m_held.size()),
                     std::min(m_maxHeld, kMaxHeldInMemory) - qint64(m_held.size())}));
    m_held.append(samples + rest, keep);
    noteHeldCount();
    return rest + keep;
}

qint64 CaptureSink::writeNow(const char *samples, qint64 len)
{
    if (len <= 0 || m_fd < 0)
        return 0;
    const std::lock_guard<std::mutex> io(m_ioMutex);
    if (!writeHeldLocked())
        return 0;
    int error = 0;
    const qint64 written = writeAll(samples, len, &error);
    setFailure(written < len ? systemReason(error) : QString());
    return written;
}

void CaptureSink::retryHeld()
{
    if (held() == 0)
        return;
    std::unique_lock<std::mutex> io(m_ioMutex, std::try_to_lock);
    if (io.owns_lock() && m_fd >= 0)
        writeHeldLocked();
}

QString CaptureSink::failure() const
{
    const std::lock_guard<std::mutex> state(m_stateMutex);
    return m_failure;
}

QByteArray CaptureSink::heldSamples() const
{
    // The spill lives in memory (tmpfs): reading it is no disk wait.
    const std::lock_guard<std::mutex> state(m_stateMutex);
    return m_spill ? m_spill->pendingBytes() + m_held : m_held;
}

void CaptureSink::syncInBackground()
{
    if (m_fd < 0 || m_syncing->exchange(true))
        return;
    // A duplicate, so a sink that goes away meanwhile does not pull the
    // descriptor from under the sync.
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        *m_syncing = false;
        return;
    }
    std::thread([flag = m_syncing, fd] {
        ::fdatasync(fd);
        ::close(fd);
        *flag = false;
    }).detach();
}

namespace {
constexpr qint64 kTrustedChangeAgeNs = 100 * 1000 * 1000;
}

bool CaptureSink::checkFile()
{
    if (m_fd < 0)
        return false;
    // One look at the open file gives both its link count and its length; the
    // length is taken only while the producer is not in the middle of a write.
    struct stat open {};
    {
        std::unique_lock<std::mutex> lock(m_ioMutex, std::try_to_lock);
        if (::fstat(m_fd, &open) != 0 || open.st_nlink == 0)
            return false;
        if (lock.owns_lock())
            m_stored.store(qint64(open.st_size), std::memory_order_release);
    }
    const qint64 changeNs = qint64(open.st_ctim.tv_sec) * 1000000000 + open.st_ctim.tv_nsec;
    if (changeNs == m_checkedChangeNs)
        return true;
    // A change within the clock's coarse step of now could be followed by
    // another that leaves the same time: such a time is not trusted yet.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const bool settled = qint64(now.tv_sec) * 1000000000 + now.tv_nsec - changeNs > kTrustedChangeAgeNs;
    m_settledChangeNs = settled ? changeNs : -1;
    struct stat named {};
    if (::stat(m_name.constData(), &named) != 0)
        return false;
    if (quint64(named.st_dev) != m_device || quint64(named.st_ino) != m_inode)
        return false;
    if (settled)
        m_checkedChangeNs = changeNs;
    return true;
}

QByteArray CaptureSink::readRange(qint64 offset, qint64 count) const
{
    const qint64 end = stored();
    if (m_readFd < 0 || offset < 0 || count <= 0 || offset >= end)
        return {};
    count = std::min(count, end - offset);
    QByteArray out(count, Qt::Uninitialized);
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pread(m_readFd, out.data() + done, std::size_t(count - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    out.resize(done);
    return out;
}

} // namespace kx
