#include "capture_copy.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kx::files {

namespace {

constexpr qint64 kChunk = 256 * 1024;

const QString kFolderReason = QStringLiteral("这是一个文件夹，不是文件");
const QString kNotRegularReason = QStringLiteral("这不是普通文件（只有普通文件才能作为JTAG时序文件）");
const QString kMissingReason = QStringLiteral("文件不存在");

void setReason(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
}

// The reason a file of this kind is no capture; empty for a regular file.
QString kindReason(const QFileInfo &info)
{
    if (info.isDir())
        return kFolderReason;
    if (!info.isFile())
        return kNotRegularReason;
    return {};
}

#ifdef Q_OS_UNIX
QString kindReason(const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return kFolderReason;
    if (!S_ISREG(st.st_mode))
        return kNotRegularReason;
    return {};
}
#endif

// Opens path for reading, but only a regular file. The kind is looked at
// before the open, because opening a device node or a FIFO has effects of its
// own, and again on the open handle, in case the name changed in between.
bool openRegular(const QString &path, QFile &file, QString *reason)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        setReason(reason, kMissingReason);
        return false;
    }
    if (const QString why = kindReason(info); !why.isEmpty()) {
        setReason(reason, why);
        return false;
    }
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setReason(reason, qt_error_string(errno));
        return false;
    }
    struct stat st {};
    QString why = ::fstat(fd, &st) != 0 ? qt_error_string(errno) : kindReason(st);
    if (why.isEmpty() && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        why = file.errorString();
    if (!why.isEmpty()) {
        ::close(fd);
        setReason(reason, why);
        return false;
    }
    return true;
#else
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setReason(reason, file.errorString());
        return false;
    }
    return true;
#endif
}

#ifdef Q_OS_UNIX
// Every byte goes straight to the kernel through the temporary file's own
// descriptor, so that a full disk shows at the write that met it, with the
// system's words, and not in a buffer flushed where nobody looks.
bool writeAll(int fd, const char *data, qint64 size, QString *reason)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that stores nothing without an error is a full disk too.
            setReason(reason, qt_error_string(n < 0 ? errno : ENOSPC));
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}
#endif

// Streams the source into out; false with the reason on the first failure.
// copied counts the bytes that reached the file.
bool copyInto(QFile &in, QSaveFile &out, qint64 &copied, QString *reason)
{
    for (;;) {
        const QByteArray chunk = in.read(kChunk);
        if (chunk.isEmpty()) {
            if (in.error() == QFileDevice::NoError)
                return true;
            setReason(reason, in.errorString());
            return false;
        }
#ifdef Q_OS_UNIX
        if (!writeAll(out.handle(), chunk.constData(), chunk.size(), reason))
            return false;
#else
        if (out.write(chunk) != chunk.size() || !out.flush()) {
            setReason(reason, out.errorString());
            return false;
        }
#endif
        copied += chunk.size();
    }
}

// The data on stable storage before the rename makes it the user's file: a
// delayed write error (a network file system, a thin volume) shows here.
bool syncToDisk(QSaveFile &out, QString *reason)
{
#ifdef Q_OS_UNIX
    if (::fsync(out.handle()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        setReason(reason, qt_error_string(errno));
        return false;
    }
#else
    Q_UNUSED(out);
    Q_UNUSED(reason);
#endif
    return true;
}

} // namespace

bool sameFile(const QString &a, const QString &b)
{
    const QFileInfo ia(a);
    const QFileInfo ib(b);
    if (ia.absoluteFilePath() == ib.absoluteFilePath())
        return true;
    if (!ia.exists() || !ib.exists())
        return false;
#ifdef Q_OS_UNIX
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
        ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return false;
#else
    return ia.canonicalFilePath().compare(ib.canonicalFilePath(), Qt::CaseInsensitive) == 0;
#endif
}

QString unreadableReason(const QString &path)
{
    QFile file;
    QString reason;
    return openRegular(path, file, &reason) ? QString() : reason;
}

bool copyCapture(const QString &from, const QString &to, MissingSource missing, QString *reason)
{
    // Copying a file onto itself would truncate it before reading it.
    if (sameFile(from, to))
        return true;
    const QFileInfo target(to);
    if (target.exists()) {
        if (const QString why = kindReason(target); !why.isEmpty()) {
            setReason(reason, why);
            return false;
        }
    }
    QFile in;
    const bool fromMissing = !QFileInfo::exists(from) && missing == MissingSource::IsEmpty;
    if (!fromMissing) {
        QString why;
        if (!openRegular(from, in, &why)) {
            setReason(reason, QStringLiteral("无法读取工作文件“%1”：%2").arg(from, why));
            return false;
        }
    }
    QSaveFile out(to);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        setReason(reason, out.errorString());
        return false;
    }
    qint64 copied = 0;
    if ((!fromMissing && !copyInto(in, out, copied, reason)) || !syncToDisk(out, reason)) {
        out.cancelWriting();
        return false;
    }
    // The copy stands for the capture only when it holds every sample.
    if (const qint64 held = out.size(); held != copied) {
        out.cancelWriting();
        setReason(reason, QStringLiteral("副本只有 %1 字节，应为 %2 字节").arg(held).arg(copied));
        return false;
    }
    if (!out.commit()) {
        setReason(reason, out.errorString());
        return false;
    }
    return true;
}

} // namespace kx::files
