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

// Streams the source into out; false with the reason on the first failure.
bool copyInto(QFile &in, QSaveFile &out, QString *reason)
{
    for (;;) {
        const QByteArray chunk = in.read(kChunk);
        if (chunk.isEmpty()) {
            if (in.error() == QFileDevice::NoError)
                return true;
            setReason(reason, in.errorString());
            return false;
        }
        if (out.write(chunk) != chunk.size()) {
            setReason(reason, out.errorString());
            return false;
        }
    }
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
    if (!out.open(QIODevice::WriteOnly)) {
        setReason(reason, out.errorString());
        return false;
    }
    if (!fromMissing && !copyInto(in, out, reason)) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        setReason(reason, out.errorString());
        return false;
    }
    return true;
}

} // namespace kx::files
