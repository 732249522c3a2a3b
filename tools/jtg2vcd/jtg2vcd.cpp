#include "jtg2vcd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <memory>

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

Outcome unreadable(const QFile &in, const QString &reason)
{
    return failure(kExitBadInput, QStringLiteral("cannot read %1: %2").arg(shown(in.fileName()), reason));
}

// The stream only knows "the capture"; the file's name goes into the message.
Outcome naming(Outcome done, const QFile &in)
{
    return done.status == kExitBadInput ? unreadable(in, in.errorString()) : done;
}

Outcome openInput(QFile &in)
{
    const QFileInfo info(in.fileName());
    if (!info.exists())
        return unreadable(in, QStringLiteral("no such file"));
    if (info.isDir())
        return unreadable(in, QStringLiteral("it is a folder"));
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return unreadable(in, in.errorString());
    return {};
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
    QFile in(capturePath);
    if (Outcome opened = openInput(in); opened.status != kExitOk)
        return opened;

    if (outputPath.isEmpty())
        return naming(convertStream(in, *console, options), in);
    if (sameFile(capturePath, outputPath))
        return failure(kExitFailed, QStringLiteral("%1 is the capture itself; choose another output file")
                                        .arg(shown(outputPath)));

    // Written under a temporary name beside the target and renamed at the end,
    // so a failed run leaves an existing output file as it was.
    QSaveFile out(outputPath);
    if (!out.open(QIODevice::WriteOnly))
        return failure(kExitFailed,
                       QStringLiteral("cannot write %1: %2").arg(shown(outputPath), out.errorString()));
    const Outcome done = naming(convertStream(in, out, options), in);
    if (done.status != kExitOk) {
        out.cancelWriting();
        return done;
    }
    if (!out.commit())
        return failure(kExitFailed,
                       QStringLiteral("cannot write %1: %2").arg(shown(outputPath), out.errorString()));
    return {};
}

} // namespace kx::vcd
