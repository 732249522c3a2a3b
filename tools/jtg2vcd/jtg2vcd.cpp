/*
 * Turns one-byte samples into VCD text and delivers it to a file, a device or an already open
 * console. convertFile() opens the input, the runs file and the output, then hands them to
 * convertStream(), which reads a chunk, draws origins from the RunsReader slice by slice, encodes
 * and writes. Failures travel back as an Outcome, and nothing here prints. Text for a regular file
 * goes to a temporary one first, renamed on success. readSideFiles() is called beforehand, and its
 * findings return through the options and the runs name.
 */
#include "jtg2vcd.h"

#include "core/capture_meta.h"
#include "core/sample_bits.h"
#include "tool_command_line.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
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
// encode() takes no buffer size and checks no room, so this has to cover the longest text a slice
// can give.
constexpr std::size_t kTextBuffer = kEncodeSlice * VcdEncoder::maxBytesPerSample();

QString shown(const QByteArray &name)
{
    return kx::cli::shownName(name);
}

Outcome failure(int status, const QString &message)
{
    return Outcome{status, message};
}

// A short write counts as a failure. A slice without a change encodes to no text, so a length of
// zero succeeds without a call.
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
    return failure(kExitBadInput, QStringLiteral("cannot read %1: %2").arg(name, reason));
}

// The stream only knows "the capture"; the file's name goes into the message,
// and a damaged runs file names itself.
Outcome naming(Outcome done, const QFile &in, const QString &name)
{
    // A write failure keeps its status and text. The rewording asks the capture's device for its
    // error, so it must come before that device is used again.
    if (done.status != kExitBadInput || done.namesItsFile)
        return done;
    return unreadable(name, in.errorString());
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
Outcome openInput(QFile &in, const QByteArray &name)
{
    const QString path = shown(name);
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
    // The name may have come to mean something else since stat(), so the descriptor's own kind
    // decides.
    QString why = ::fstat(fd, &st) != 0 ? systemReason(errno) : kindReason(st.st_mode);
    if (why.isEmpty() && !in.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        why = in.errorString();
    // On these paths the QFile has not taken the descriptor over, so it is closed by hand.
    if (!why.isEmpty()) {
        ::close(fd);
        return unreadable(path, why);
    }
    return {};
}

// An existing output that is not a regular file (a device, a FIFO) is
// written in place: a temporary file renamed over it would replace the
// device itself.
bool isSpecialFile(const QByteArray &name)
{
    struct stat st {};
    // A missing name gives false and so takes the temporary-file route. A folder gives true, and
    // the plain open for writing then reports the reason.
    return ::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Device and inode together identify a file, so hard links, symbolic links and other spellings of
// the path are caught too. An output that does not exist yet makes stat() fail, which counts as
// not the same.
bool sameFile(const QByteArray &a, const QByteArray &b)
{
    struct stat sa {}, sb {};
    return ::stat(a.constData(), &sa) == 0 && ::stat(b.constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The output under a temporary name in its folder, renamed over the target
// once complete, so a failed run leaves an existing file as it was. Names
// stay bytes all the way.
class ReplacingFile {
public:
    explicit ReplacingFile(const QByteArray &target) : m_target(target) {}
    // An early return from convertFile() thus removes the temporary file; after commit() the name
    // is empty and nothing is left to remove.
    ~ReplacingFile() { cancel(); }

    bool open(QString *error)
    {
        // rename() works within one file system, so the temporary file sits beside the target:
        // out/a.vcd gives out/.kestrix-jtg2vcd-XXXXXX, and a bare name the current folder.
        // mkostemp() writes the final letters over the X's in place.
        const int slash = m_target.lastIndexOf('/');
        m_temporary = (slash < 0 ? QByteArray() : m_target.left(slash + 1)) + ".kestrix-jtg2vcd-XXXXXX";
        const int fd = ::mkostemp(m_temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            *error = systemReason(errno);
            m_temporary.clear();
            return false;
        }
        // A new file gets the mode a plain create would give it.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            *error = m_file.errorString();
            cancel();
            return false;
        }
        return true;
    }
    QFile &device() { return m_file; }

    bool commit(QString *error)
    {
        m_file.close();
        // rename() swaps the target in one step, so a reader sees the old file or the complete new
        // one.
        if (::rename(m_temporary.constData(), m_target.constData()) != 0) {
            *error = systemReason(errno);
            cancel();
            return false;
        }
        m_temporary.clear();
        return true;
    }
    void cancel()
    {
        m_file.close();
        if (!m_temporary.isEmpty())
            ::unlink(m_temporary.constData());
        m_temporary.clear();
    }

private:
    QByteArray m_target;
    QByteArray m_temporary;
    QFile m_file;
};

constexpr std::size_t kOriginSlice = kEncodeSlice;

} // namespace

bool RunsReader::byte(unsigned char *b)
{
    if (m_at == m_buffer.size()) {
        m_buffer = m_runs.read(1 << 16);
        m_at = 0;
        if (m_buffer.isEmpty())
            return false;
    }
    *b = static_cast<unsigned char>(m_buffer[m_at++]);
    return true;
}

// Adds up the run lengths: a sample's origin is the total of the runs before it. The bytes AC 02
// 03 hold the runs 300 (0x2C + 2 * 128) and 3, so the origins are 0 and 300 and m_next ends at
// 303. A false return can come after m_next has moved on, so the reader is of no further use then.
bool RunsReader::next(std::uint64_t *origins, std::size_t count, QString *error)
{
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t run = 0;
        unsigned char b = 0x80;
        for (int shift = 0; b & 0x80; shift += 7) {
            // The shift is tested before a byte is read: a 64-bit value ends with its tenth byte,
            // at shift 63, and a larger shift would be undefined.
            if (shift > 63 || !byte(&b)) {
                *error = shift > 63 ? QStringLiteral("the runs file is damaged")
                                    : QStringLiteral("the runs file ends before the capture does");
                return false;
            }
            run |= std::uint64_t(b & 0x7F) << shift;
        }
        // A zero run would give two samples the same origin, and a wrapped sum would send time
        // backwards; encode() relies on rising origins.
        if (run == 0 || m_next + run < m_next) {
            *error = QStringLiteral("the runs file is damaged");
            return false;
        }
        origins[i] = m_next;
        m_next += run;
    }
    return true;
}

// Takes a byte to find out, so ask once, after the last next().
bool RunsReader::atEnd()
{
    unsigned char b = 0;
    return !byte(&b);
}

// The header goes out before the first read, so an empty capture still gives a dump, with
// declarations and no time stamps. Text already written stays in the output after a failure;
// discarding it is left to the caller.
Outcome convertStream(QIODevice &in, QIODevice &out, const VcdOptions &options, RunsReader *runs)
{
    VcdEncoder encoder(options);
    const auto writeFailed = [&out] {
        return failure(kExitFailed, QStringLiteral("cannot write the output: %1").arg(out.errorString()));
    };
    // Dereferences runs, so it may be called only where runs is set. The flag keeps naming() from
    // blaming the capture.
    const auto badRuns = [runs](const QString &why) {
        Outcome bad = failure(kExitBadInput, runs->shownName().isEmpty()
                                                 ? why + QStringLiteral(" (.runs)")
                                                 : QStringLiteral("%1: %2").arg(runs->shownName(), why));
        bad.namesItsFile = true;
        return bad;
    };
    if (!writeAll(out, encoder.header()))
        return writeFailed();

    auto input = std::make_unique<unsigned char[]>(kReadChunk);
    auto text = std::make_unique<char[]>(kTextBuffer);
    auto origins = std::make_unique<std::uint64_t[]>(runs ? kOriginSlice : 0);
    for (;;) {
        const qint64 got = in.read(reinterpret_cast<char *>(input.get()), kReadChunk);
        if (got < 0)
            return failure(kExitBadInput, QStringLiteral("cannot read the capture: %1").arg(in.errorString()));
        if (got == 0)
            break;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += kEncodeSlice) {
            const std::size_t count = std::min(kEncodeSlice, static_cast<std::size_t>(got) - at);
            QString why;
            if (runs && !runs->next(origins.get(), count, &why))
                return badRuns(why);
            bool overflow = false;
            const std::size_t len = encoder.encode(input.get() + at, count, text.get(), &overflow,
                                                   runs ? origins.get() : nullptr);
            if (overflow)
                return failure(kExitFailed, QStringLiteral("the capture is too long for this --period"));
            if (!writeAll(out, text.get(), static_cast<qint64>(len)))
                return writeFailed();
        }
    }
    // A run left over means the two files do not belong together, as each run stands for one
    // sample.
    if (runs && !runs->atEnd())
        return badRuns(QStringLiteral("the runs file is longer than the capture"));
    // With runs the dump ends after the last run, not after the number of kept samples: the runs
    // 300 and 3 end it at 303, where counting samples would give 2.
    if (!writeAll(out, runs ? encoder.trailer(runs->total()) : encoder.trailer()))
        return writeFailed();
    return {};
}

// Nothing found here stops the conversion: a meta file that fails to parse turns into a warning,
// and its fields stay at their defaults.
SideFiles readSideFiles(const QByteArray &captureName)
{
    SideFiles side;
    const QByteArray metaName = captureName + ".meta";
    const kx::cli::SideFile metaFile = kx::cli::readSideFile(captureName, ".meta", 1 << 20);
    const QByteArray &text = metaFile.contents;
    if (metaFile.exists) {
        kx::CaptureMeta meta;
        QString why;
        if (!kx::CaptureMeta::parse(text, &meta, &why)) {
            side.warnings << QStringLiteral("%1: %2; its facts are left out").arg(shown(metaName), why);
        } else {
            // Zero stands for no known rate, so rates below 1 Hz are passed over before rounding;
            // 2.4 becomes 2.
            if (meta.sampleRateHz && *meta.sampleRateHz >= 1)
                side.rateHz = static_cast<std::uint64_t>(std::llround(*meta.sampleRateHz));
            if (meta.gapBit)
                side.extraWires |= kx::sample::kGap;
            // The encoder draws these wires from fixed masks, so a wire on another bit cannot be
            // followed.
            const auto wire = [&](const std::optional<int> &bit, int expected, std::uint8_t mask, const char *name) {
                if (!bit)
                    return;
                if (*bit == expected)
                    side.extraWires |= mask;
                else
                    side.warnings << QStringLiteral("%1: %2 on bit %3, where captures carry it on bit %4; left out")
                                         .arg(shown(metaName), QLatin1String(name)).arg(*bit).arg(expected);
            };
            wire(meta.trstBit, kx::sample::kTrstBit, kx::sample::kTrst, "TRST");
            wire(meta.srstBit, kx::sample::kSrstBit, kx::sample::kSrst, "SRST");
        }
    }
    struct stat st {};
    if (::stat((captureName + ".runs").constData(), &st) == 0)
        side.runsName = captureName + ".runs";
    return side;
}

Outcome convertFile(const QByteArray &captureName, const QByteArray &outputName, const VcdOptions &options,
                    QIODevice *console, const QByteArray &runsName)
{
    QFile in;
    const bool fromStdin = captureName == kStandardStream;
    const QString inputName = fromStdin ? QStringLiteral("standard input") : shown(captureName);
    if (fromStdin) {
        if (!in.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            return unreadable(inputName, in.errorString());
    } else if (Outcome opened = openInput(in, captureName); opened.status != kExitOk) {
        return opened;
    }
    // RunsReader keeps a reference to this file, so the file is declared first and destroyed last.
    QFile runsFile;
    std::unique_ptr<RunsReader> runs;
    if (!runsName.isEmpty()) {
        const int fd = ::open(runsName.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !runsFile.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            const QString why = fd < 0 ? systemReason(errno) : runsFile.errorString();
            if (fd >= 0)
                ::close(fd);
            return unreadable(shown(runsName), why);
        }
        runs = std::make_unique<RunsReader>(runsFile, shown(runsName));
    }

    if (outputName.isEmpty() || outputName == kStandardStream)
        return naming(convertStream(in, *console, options, runs.get()), in, inputName);
    if (!fromStdin && sameFile(captureName, outputName))
        return failure(kExitFailed, QStringLiteral("%1 is the capture itself; choose another output file")
                                        .arg(shown(outputName)));
    const auto cannotWrite = [&outputName](const QString &reason) {
        return failure(kExitFailed, QStringLiteral("cannot write %1: %2").arg(shown(outputName), reason));
    };

    if (isSpecialFile(outputName)) {
        QFile out;
        const int fd = ::open(outputName.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return cannotWrite(systemReason(errno));
        if (!out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return cannotWrite(out.errorString());
        }
        return naming(convertStream(in, out, options, runs.get()), in, inputName);
    }

    ReplacingFile out(outputName);
    QString why;
    if (!out.open(&why))
        return cannotWrite(why);
    const Outcome done = naming(convertStream(in, out.device(), options, runs.get()), in, inputName);
    // The uncommitted output goes out of scope here, and its destructor deletes the partial text.
    if (done.status != kExitOk)
        return done;
    if (!out.commit(&why))
        return cannotWrite(why);
    return {};
}

} // namespace kx::vcd
