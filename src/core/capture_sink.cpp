#include "capture_sink.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <thread>
#include <unistd.h>

namespace kx {

namespace {
QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
} // namespace

CaptureSink::CaptureSink(QString path, qint64 maxHeld) : m_path(std::move(path)), m_maxHeld(maxHeld) {}

CaptureSink::~CaptureSink()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_readFd >= 0)
        ::close(m_readFd);
}

bool CaptureSink::open(QString *error)
{
    m_name = QFile::encodeName(m_path);
    const QByteArray &name = m_name;
    m_fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        // Samples are still held until the file can be made (see WorkingCapture::poll).
        m_failure = systemReason(errno);
        if (error)
            *error = m_failure;
        return false;
    }
    struct stat st {};
    const bool measured = ::fstat(m_fd, &st) == 0;
    if (!measured || !S_ISREG(st.st_mode)) {
        // The system's own reason when it could not look; only a regular
        // file is a capture otherwise.
        m_failure = systemReason(measured ? EINVAL : errno);
        ::close(m_fd);
        m_fd = -1;
        if (error)
            *error = m_failure;
        return false;
    }
    m_device = quint64(st.st_dev);
    m_inode = quint64(st.st_ino);
    m_stored.store(qint64(st.st_size), std::memory_order_release);
    m_readFd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    return true;
}

qint64 CaptureSink::room() const
{
    // While the file takes writes the held buffer is empty, so this is the
    // whole buffer: a batch that then meets a full disk still fits in it.
    return m_maxHeld - held();
}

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

bool CaptureSink::writeHeldLocked()
{
    if (m_held.isEmpty())
        return true;
    int error = 0;
    const qint64 done = writeAll(m_held.constData(), m_held.size(), &error);
    m_held.remove(0, done);
    m_heldCount.store(m_held.size(), std::memory_order_release);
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
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Older samples first: what the file refused before goes in before these.
    qint64 written = 0;
    if (m_fd >= 0 && writeHeldLocked()) {
        int error = 0;
        written = writeAll(samples, len, &error);
        if (written < len)
            m_failure = systemReason(error);
    }
    const qint64 keep = std::min(len - written, m_maxHeld - qint64(m_held.size()));
    m_held.append(samples + written, keep);
    m_heldCount.store(m_held.size(), std::memory_order_release);
    return written + keep;
}

void CaptureSink::retryHeld()
{
    if (held() == 0)
        return;
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (lock.owns_lock() && m_fd >= 0)
        writeHeldLocked();
}

QString CaptureSink::failure() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

QByteArray CaptureSink::heldSamples() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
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
        std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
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
