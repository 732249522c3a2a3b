#include "spill_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

constexpr char kMagic[8] = {'K', 'X', 'S', 'P', 'I', 'L', 'L', '1'};
// Magic, the capture's length at the start (8 bytes, little endian), the
// path's length (4) and the path; the samples start after it.
constexpr qint64 kHeaderBytes = 4096;
constexpr qint64 kFixedHeader = 8 + 8 + 4;
const char kFolderPrefix[] = "kestrix-spill-";
const char kFileName[] = "samples";

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool ownDirectory(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// The folders spills are made in: the user's runtime folder when it is
// theirs, and /dev/shm.
QList<QByteArray> bases()
{
    QList<QByteArray> found;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && ownDirectory(runtime))
        found << runtime;
    found << QByteArrayLiteral("/dev/shm");
    return found;
}

QByteArray pathKey(const QString &capturePath) { return QFile::encodeName(QFileInfo(capturePath).absoluteFilePath()); }

bool writeAllAt(int fd, const char *data, qint64 n, qint64 offset)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, data, std::size_t(n), offset);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w, n -= w, offset += w;
    }
    return true;
}

qint64 readAt(int fd, char *out, qint64 n, qint64 offset)
{
    qint64 done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out + done, std::size_t(n - done), offset + done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += r;
    }
    return done;
}

struct LeftSpill {
    int fd;            // open, locked
    qint64 startLength; // the capture's length when it began
    qint64 samples;    // held after the header
    QByteArray folder;
    QByteArray file;
};

// Every spill for the capture that no live run holds, each handed over open
// and locked, closed after.
void forEachLeft(const QString &capturePath, const std::function<void(const LeftSpill &)> &take)
{
    const QByteArray key = pathKey(capturePath);
    for (const QByteArray &base : bases()) {
        DIR *dir = ::opendir(base.constData());
        if (!dir)
            continue;
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, kFolderPrefix, sizeof kFolderPrefix - 1) != 0)
                continue;
            const QByteArray folder = base + '/' + entry->d_name;
            if (!ownDirectory(folder))
                continue;
            const QByteArray file = folder + '/' + kFileName;
            const int fd = ::open(file.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat st {};
            char header[kFixedHeader];
            bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                        st.st_size >= kHeaderBytes && readAt(fd, header, kFixedHeader, 0) == kFixedHeader &&
                        std::memcmp(header, kMagic, sizeof kMagic) == 0;
            if (ours) {
                const auto length = qFromLittleEndian<qint64>(header + 8);
                const auto keyLength = qFromLittleEndian<quint32>(header + 16);
                QByteArray named(qsizetype(keyLength), Qt::Uninitialized);
                // The lock only once the spill names this capture: a run
                // looking for its own spills must not, by locking every
                // spill it passes, hide another run's from that run's own
                // look, which would then take a dead run's spill for a live one.
                ours = keyLength <= kHeaderBytes - kFixedHeader &&
                       readAt(fd, named.data(), keyLength, kFixedHeader) == keyLength && named == key &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                if (ours)
                    take({fd, length, st.st_size - kHeaderBytes, folder, file});
            }
            ::close(fd);
        }
        ::closedir(dir);
    }
}

} // namespace

SpillFile::SpillFile(QString capturePath) : m_capturePath(std::move(capturePath)) {}

SpillFile::~SpillFile()
{
    if (m_fd < 0)
        return;
    ::unlink(m_file.constData());
    ::close(m_fd);
    ::rmdir(m_folder.constData());
}

bool SpillFile::create()
{
    for (const QByteArray &base : bases()) {
        QByteArray folder = base + '/' + kFolderPrefix + "XXXXXX";
        if (!::mkdtemp(folder.data())) {
            m_failure = reason(errno);
            continue;
        }
        const QByteArray file = folder + '/' + kFileName;
        const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            m_failure = reason(errno);
            if (fd >= 0) {
                ::close(fd);
                ::unlink(file.constData());
            }
            ::rmdir(folder.constData());
            continue;
        }
        m_fd = fd;
        m_folder = folder;
        m_file = file;
        return true;
    }
    return false;
}

qint64 SpillFile::append(const char *samples, qint64 n, qint64 captureLength)
{
    n = std::min(n, kMaxBytes - pending());
    if (n <= 0 || (m_fd < 0 && !create()))
        return 0;
    if (pending() == 0) {
        // A new stay: the header says where in the capture it begins.
        const QByteArray key = pathKey(m_capturePath);
        if (key.size() > kHeaderBytes - kFixedHeader) {
            m_failure = reason(ENAMETOOLONG);
            return 0;
        }
        QByteArray header(kHeaderBytes, '\0');
        std::memcpy(header.data(), kMagic, sizeof kMagic);
        qToLittleEndian<qint64>(captureLength, header.data() + 8);
        qToLittleEndian<quint32>(quint32(key.size()), header.data() + 16);
        std::memcpy(header.data() + kFixedHeader, key.constData(), std::size_t(key.size()));
        m_read = m_end = 0;
        if (::ftruncate(m_fd, 0) != 0 || !writeAllAt(m_fd, header.constData(), header.size(), 0)) {
            m_failure = reason(errno);
            return 0;
        }
    }
    if (!writeAllAt(m_fd, samples, n, kHeaderBytes + m_end)) {
        // Nothing of this batch counts; a part written is overwritten next time.
        m_failure = reason(errno ? errno : ENOSPC);
        return 0;
    }
    m_end += n;
    m_failure.clear();
    return n;
}

qint64 SpillFile::peek(char *out, qint64 n) const
{
    n = std::min(n, pending());
    return n > 0 ? readAt(m_fd, out, n, kHeaderBytes + m_read) : 0;
}

void SpillFile::consume(qint64 n)
{
    m_read = std::min(m_end, m_read + n);
    if (m_read == m_end && m_end > 0) {
        // Empty again: the samples are in the capture, the header no longer
        // describes a stay.
        m_read = m_end = 0;
        [[maybe_unused]] const int ignored = ::ftruncate(m_fd, 0);
    }
}

QByteArray SpillFile::pendingBytes() const
{
    QByteArray out(pending(), Qt::Uninitialized);
    out.resize(peek(out.data(), out.size()));
    return out;
}

qint64 SpillFile::mergeLeftFor(const QString &capturePath, int fd)
{
    qint64 merged = 0;
    forEachLeft(capturePath, [&](const LeftSpill &spill) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return;
        // The capture grew by what was merged before the crash.
        const qint64 done = std::clamp<qint64>(qint64(st.st_size) - spill.startLength, 0, spill.samples);
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        bool whole = true;
        for (qint64 at = done; at < spill.samples;) {
            const qint64 got = readAt(spill.fd, buffer.data(), std::min<qint64>(buffer.size(), spill.samples - at),
                                      kHeaderBytes + at);
            if (got <= 0 || !writeAllAt(fd, buffer.constData(), got, qint64(st.st_size) + (at - done))) {
                whole = false;
                break;
            }
            at += got;
            merged += got;
        }
        // Kept until the capture holds it all: a full disk now leaves it for next time.
        if (whole && ::fsync(fd) == 0) {
            ::unlink(spill.file.constData());
            ::rmdir(spill.folder.constData());
        }
    });
    return merged;
}

qint64 SpillFile::leftFor(const QString &capturePath)
{
    const qint64 length = QFileInfo(capturePath).size();
    qint64 samples = 0;
    forEachLeft(capturePath, [&](const LeftSpill &spill) {
        samples += spill.samples - std::clamp<qint64>(length - spill.startLength, 0, spill.samples);
    });
    return samples;
}

void SpillFile::discardLeftFor(const QString &capturePath)
{
    forEachLeft(capturePath, [](const LeftSpill &spill) {
        ::unlink(spill.file.constData());
        ::rmdir(spill.folder.constData());
    });
}

} // namespace kx
