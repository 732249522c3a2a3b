#include "jtg2vcd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kx::vcd {

namespace {

// Large reads and writes keep the system calls few. Each read is encoded in
// slices, so the text buffer stays at 1 MiB whatever a slice turns into.
constexpr qint64 kReadChunk = 1 << 20;
constexpr std::size_t kEncodeSlice = 1 << 14;
constexpr std::size_t kTextBuffer = kEncodeSlice * VcdEncoder::maxBytesPerSample();

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

Outcome failure(int status, const QString &message)
{
    return Outcome{status, message};
}

bool writeAll(QIODevice &out, const char *data, qint64 len)
{
    return len == 0 || out.write(data, len) == len;
}

bool writeAll(QIODevice &out, const QByteArray &bytes)
{
    return writeAll(out, bytes.constData(), bytes.size());
}

Outcome unreadable(const QString &name, const QString &reason)
{
    return failure(kExitBadInput, QStringLiteral("cannot read %1: %2").arg(shown(name), reason));
}

// The stream only knows "the capture"; the file's name goes into the message.
Outcome naming(Outcome done, const QFile &in, const QString &name)
{
    return done.status == kExitBadInput ? unreadable(name, in.errorString()) : done;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The reason a file of this kind is no capture; empty for a regular file or
// a FIFO, which is read once like standard input.
QString kindReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    if (!S_ISREG(mode) && !S_ISFIFO(mode))
        return QStringLiteral("it is a device or socket, not a capture file (to convert one, use - "
                              "and redirect standard input)");
    return {};
}

// The kind is looked at before the open, since opening a device can have
// effects of its own, and again on the open descriptor.
Outcome openInput(QFile &in, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return unreadable(path, errno == ENOENT ? QStringLiteral("no such file") : systemReason(errno));
    if (const QString why = kindReason(st.st_mode); !why.isEmpty())
        return unreadable(path, why);
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return unreadable(path, systemReason(errno));
    QString why = ::fstat(fd, &st) != 0 ? systemReason(errno) : kindReason(st.st_mode);
    if (why.isEmpty() && !in.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        why = in.errorString();
    if (!why.isEmpty()) {
        ::close(fd);
        return unreadable(path, why);
    }
    return {};
}

// An existing output that is not a regular file (a device, a FIFO) is
// written in place: a temporary file renamed over it would replace the
// device itself.
bool isSpecialFile(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool sameFile(const QString &a, const QString &b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

Outcome convertStream(QIODevice &in, QIODevice &out, const VcdOptions &options)
{
    VcdEncoder encoder(options);
    const auto writeFailed = [&out] {
        return failure(kExitFailed, QStringLiteral("cannot write the output: %1").arg(out.errorString()));
    };
    if (!writeAll(out, encoder.header()))
        return writeFailed();

    auto input = std::make_unique<unsigned char[]>(kReadChunk);
    auto text = std::make_unique<char[]>(kTextBuffer);
    for (;;) {
        const qint64 got = in.read(reinterpret_cast<char *>(input.get()), kReadChunk);
        if (got < 0)
            return failure(kExitBadInput, QStringLiteral("cannot read the capture: %1").arg(in.errorString()));
        if (got == 0)
            break;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += kEncodeSlice) {
            const std::size_t count = std::min(kEncodeSlice, static_cast<std::size_t>(got) - at);
            bool overflow = false;
            const std::size_t len = encoder.encode(input.get() + at, count, text.get(), &overflow);
            if (overflow)
                return failure(kExitFailed, QStringLiteral("the capture is too long for this --period"));
            if (!writeAll(out, text.get(), static_cast<qint64>(len)))
                return writeFailed();
        }
    }
    if (!writeAll(out, encoder.trailer()))
        return writeFailed();
    return {};
}

Outcome convertFile(const QString &capturePath, const QString &outputPath,
                    const VcdOptions &options, QIODevice *console)
{
    QFile in;
    const bool fromStdin = capturePath == kStandardStream;
    const QString inputName = fromStdin ? QStringLiteral("standard input") : capturePath;
    if (fromStdin) {
        if (!in.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            return unreadable(inputName, in.errorString());
    } else if (Outcome opened = openInput(in, capturePath); opened.status != kExitOk) {
        return opened;
    }

    if (outputPath.isEmpty() || outputPath == kStandardStream)
        return naming(convertStream(in, *console, options), in, inputName);
    if (sameFile(capturePath, outputPath))
        return failure(kExitFailed, QStringLiteral("%1 is the capture itself; choose another output file")
                                        .arg(shown(outputPath)));
    const auto cannotWrite = [&outputPath](const QString &reason) {
        return failure(kExitFailed, QStringLiteral("cannot write %1: %2").arg(shown(outputPath), reason));
    };

    if (isSpecialFile(outputPath)) {
        QFile out(outputPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return cannotWrite(out.errorString());
        return naming(convertStream(in, out, options), in, inputName);
    }

    // Written under a temporary name beside the target and renamed at the end,
    // so a failed run leaves an existing output file as it was.
    QSaveFile out(outputPath);
    if (!out.open(QIODevice::WriteOnly))
        return cannotWrite(out.errorString());
    const Outcome done = naming(convertStream(in, out, options), in, inputName);
    if (done.status != kExitOk) {
        out.cancelWriting();
        return done;
    }
    if (!out.commit())
        return cannotWrite(out.errorString());
    return {};
}

} // namespace kx::vcd
