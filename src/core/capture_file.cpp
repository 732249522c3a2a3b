#include "capture_file.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kx::capture {

namespace {
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}
} // namespace

bool ensureExists(const QString &path, QString *error, bool *created)
{
    if (created)
        *created = false;
    if (QFileInfo::exists(path))
        return true;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        setError(error, f.errorString());
        return false;
    }
    if (created)
        *created = true;
    return true;
}

qint64 length(const QString &path)
{
#ifdef Q_OS_UNIX
    // One stat: QFileInfo asks "exists?" and "how long?" with two calls, and
    // the receive path measures the file on every event.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_size);
#else
    QFileInfo info(path);
    if (!info.exists())
        return -1;
    return info.size();
#endif
}

qint64 append(const QString &path, const char *data, qint64 len, QString *error)
{
    if (len <= 0)
        return 0;
#ifdef Q_OS_UNIX
    // The receive path appends on every event, a thousand times a second:
    // QFile would add two status calls and a seek to each, so this is one
    // open, one write (short only on a full disk), one close.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        setError(error, QString::fromLocal8Bit(std::strerror(errno)));
        return 0;
    }
    qint64 done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, data + done, std::size_t(len - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setError(error, QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC)));
            break;
        }
        done += n;
    }
    ::close(fd);
    return done;
#else
    QFile f(path);
    // Unbuffered, so a short write on a full disk is seen here and counted.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        setError(error, f.errorString());
        return 0;
    }
    qint64 done = 0;
    while (done < len) {
        const qint64 n = f.write(data + done, len - done);
        if (n <= 0) {
            setError(error, f.errorString());
            break;
        }
        done += n;
    }
    return done;
#endif
}

QByteArray readRange(const QString &path, qint64 offset, qint64 count, QString *error)
{
    if (count <= 0 || offset < 0)
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setError(error, f.errorString());
        return {};
    }
    if (!f.seek(offset)) {
        setError(error, f.errorString());
        return {};
    }
    QByteArray out = f.read(count);
    if (out.isNull() && f.error() != QFileDevice::NoError)
        setError(error, f.errorString());
    return out;
}

void restrictLikeCapture(int fd, const QString &capturePath)
{
    struct stat captureStat {};
    struct stat own {};
    if (fd < 0 || ::stat(QFile::encodeName(capturePath).constData(), &captureStat) != 0 || ::fstat(fd, &own) != 0)
        return;
    const mode_t allowed = own.st_mode & captureStat.st_mode & 0666;
    if ((own.st_mode & 07777) != allowed)
        ::fchmod(fd, allowed);
}

} // namespace kx::capture
