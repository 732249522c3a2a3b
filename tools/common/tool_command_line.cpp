/*
 * Carries command-line arguments and file names as raw bytes through Qt interfaces that work on
 * text. Arguments are widened to one character a byte before parsing and narrowed again when a
 * value is used. A file name that survives decoding and encoding is used directly; any other is
 * reached through an open descriptor under /proc/self/fd, so its path holds only while the owning
 * object lives. For output the order is construct, check error(), let the writer finish, then
 * commit(); the destructor clears up what was left uncommitted.
 */
#include "tool_command_line.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kx::cli {

namespace {

bool printChecked(const QByteArray &text)
{
    // Kept in a variable so that the flush below runs even after a short write. Buffered output
    // may fail only at the flush, so both results count.
    const bool written = std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size());
    return std::fflush(stdout) == 0 && written;
}

} // namespace

void complain(const char *tool, const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", tool, message.toLocal8Bit().constData());
}

QStringList ToolCommandLine::byteArguments(int argc, char **argv)
{
    QStringList arguments;
    // Latin-1 maps bytes 0x00 to 0xFF onto U+0000 to U+00FF one to one. Byte 0xE9 becomes U+00E9
    // and toLatin1() gives 0xE9 back, where decoding it as UTF-8 would lose it.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    return arguments;
}

std::optional<int> ToolCommandLine::parse(QCommandLineParser &parser, int argc, char **argv)
{
    // parse() leaves printing and exiting to the caller, unlike process(). The error text quotes
    // arguments in their widened form, so text() turns them back into readable characters.
    if (!parser.parse(byteArguments(argc, argv)))
        return usageError(text(parser.errorText()));
    // Help wins when both options are given.
    const bool help = parser.isSet(QStringLiteral("help"));
    if (help || parser.isSet(QStringLiteral("version"))) {
        const QByteArray out = help ? parser.helpText().toLocal8Bit()
                                    : QByteArray(m_tool) + ' ' + QCoreApplication::applicationVersion().toLatin1() + '\n';
        if (printChecked(out))
            return 0;
        complain(m_tool, QStringLiteral("standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return kExitCannotPrint;
    }
    return std::nullopt;
}

int ToolCommandLine::usageError(const QString &message) const
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", m_tool, message.toLocal8Bit().constData(), m_tool);
    return kExitUsage;
}

SideFile readSideFile(const QByteArray &captureName, const char *suffix, qint64 maxBytes)
{
    SideFile side;
    const QByteArray name = captureName + suffix;
    side.shownName = shownName(name);
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Only ENOENT counts as absent; a file that is there but refused, say by EACCES, exists
        // with an error. The reason is filled in for both, so callers look at exists first.
        side.exists = errno != ENOENT;
        side.error = QString::fromLocal8Bit(std::strerror(errno));
        return side;
    }
    side.exists = true;
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        side.error = f.errorString();
        return side;
    }
    // A file longer than maxBytes is cut there without an error. When a read fails, contents may
    // hold the part read before it.
    side.contents = maxBytes < 0 ? f.readAll() : f.read(maxBytes);
    if (f.error() != QFileDevice::NoError)
        side.error = f.errorString();
    return side;
}

namespace {

// The length of the well-formed UTF-8 character at name[at], 0 when none.
int textCharacterLength(const QByteArray &name, int at)
{
    const auto lead = static_cast<unsigned char>(name[at]);
    // The top bits of the lead byte give the length: 0xE9 >> 4 is 0xe, so 3. A continuation byte
    // such as 0x80 matches no pattern and gives 0.
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || at + length > name.size())
        return 0;
    const QByteArray character = name.mid(at, length);
    // The round trip turns overlong forms and surrogates into something else.
    return QString::fromUtf8(character).toUtf8() == character ? length : 0;
}

QString escapedByte(unsigned char byte)
{
    static const std::pair<unsigned char, char> kNamed[] = {{'\a', 'a'}, {'\b', 'b'}, {'\t', 't'}, {'\n', 'n'},
                                                            {'\v', 'v'}, {'\f', 'f'}, {'\r', 'r'}};
    for (const auto &[value, letter] : kNamed)
        if (byte == value)
            return QStringLiteral("\\") + QLatin1Char(letter);
    return QStringLiteral("\\%1").arg(uint(byte), 3, 8, QLatin1Char('0'));
}

} // namespace

QString shownName(const QByteArray &name)
{
    bool plain = readsAsText(name);
    // Control bytes decode well, but a newline would split the message, so they force quoting too.
    // Spaces and quotes alone do not.
    for (const char c : name)
        plain = plain && (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    if (plain)
        return QFile::decodeName(name);
    // Text runs go in '...' (a quote in them as '\''), the rest in $'...'.
    QString shown;
    // At most one is true, and neither only before the first character. For the bytes caf, 0xE9,
    // .jtg: 'caf opens a text run, '$'\351 switches to escapes, ''.jtg switches back, and the last
    // quote closes it.
    bool inQuotes = false, inEscapes = false;
    for (int at = 0; at < name.size();) {
        const int length = textCharacterLength(name, at);
        const auto byte = static_cast<unsigned char>(name[at]);
        const bool text = length > 0 && byte >= 0x20 && byte != 0x7f;
        if (text && !inQuotes) {
            shown += inEscapes ? QStringLiteral("''") : QStringLiteral("'");
            inEscapes = false, inQuotes = true;
        } else if (!text && !inEscapes) {
            shown += inQuotes ? QStringLiteral("'$'") : QStringLiteral("$'");
            inQuotes = false, inEscapes = true;
        }
        if (text) {
            shown += byte == '\'' ? QStringLiteral("'\\''") : QString::fromUtf8(name.mid(at, length));
            at += length;
        } else {
            shown += escapedByte(byte);
            ++at;
        }
    }
    // A run is open here, since an empty name counts as plain and has returned above.
    return shown + QLatin1Char('\'');
}

bool readsAsText(const QByteArray &name)
{
    // With UTF-8, a stray 0xE9 decodes to U+FFFD, which encodes as EF BF BD, so the comparison
    // fails.
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

InputName::InputName(const QByteArray &bytes) : m_bytes(bytes)
{
    if (bytes == "-") {
        m_bytes = "standard input";
        // m_fd stays -1, so the destructor leaves descriptor 0 open.
        m_path = QStringLiteral("/proc/self/fd/0");
        return;
    }
    // Such a name is not looked up here: if the file is missing, error() stays empty and the
    // reader finds out.
    if (readsAsText(bytes)) {
        m_path = QFile::decodeName(bytes);
        return;
    }
    // O_PATH opens nothing but the name: a FIFO or a device is not touched,
    // and the reader that opens the link looks at its kind itself.
    do {
        m_fd = ::open(bytes.constData(), O_PATH | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        m_error = errno == ENOENT ? QStringLiteral("no such file") : QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_path = QStringLiteral("/proc/self/fd/%1").arg(m_fd);
}

InputName::~InputName()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

OutputName::OutputName(const QByteArray &bytes)
{
    if (readsAsText(bytes)) {
        m_path = QFile::decodeName(bytes);
        return;
    }
    const int slash = bytes.lastIndexOf('/');
    // "out" gives ".", "/out" gives "/" and "a/out" gives "a". Without the middle case left(0)
    // would give an empty folder name, which cannot be opened.
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : bytes.left(slash);
    m_base = bytes.mid(slash + 1);
    do {
        m_folder = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (m_folder < 0 && errno == EINTR);
    if (m_folder < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    static int counter = 0;
    // The process id separates running tools and the counter separates objects in one process, as
    // in .kestrix-1234-1. Being plain ASCII, the name passes through text unchanged.
    m_temporary = ".kestrix-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(++counter);
    m_path = QStringLiteral("/proc/self/fd/%1/").arg(m_folder) + QString::fromLatin1(m_temporary);
}

OutputName::~OutputName()
{
    // Must come before the close, as the files are removed relative to m_folder.
    removeTemporaries();
    if (m_folder >= 0)
        ::close(m_folder);
}

bool OutputName::commit(const QList<QByteArray> &sideSuffixes, QString *error)
{
    // The writer already used the final name, so nothing is renamed, and old side files are left
    // alone.
    if (m_temporary.isEmpty())
        return true;
    // The list starts with the empty suffix, so the capture itself is renamed before its side
    // files.
    m_suffixes << sideSuffixes;
    for (const QByteArray &suffix : m_suffixes) {
        const QByteArray from = m_temporary + suffix;
        const QByteArray to = m_base + suffix;
        if (::renameat(m_folder, from.constData(), m_folder, to.constData()) == 0)
            continue;
        // A missing side file is normal, but a missing capture is a failure.
        if (errno == ENOENT && !suffix.isEmpty()) {
            ::unlinkat(m_folder, to.constData(), 0);
            continue;
        }
        *error = QString::fromLocal8Bit(std::strerror(errno));
        // The reason is stored before this call because unlinkat may change errno.
        removeTemporaries();
        return false;
    }
    // With the name cleared, the destructor has nothing to remove and another commit() does
    // nothing.
    m_temporary.clear();
    return true;
}

void OutputName::removeTemporaries()
{
    if (m_temporary.isEmpty() || m_folder < 0)
        return;
    for (const QByteArray &suffix : m_suffixes)
        ::unlinkat(m_folder, (m_temporary + suffix).constData(), 0);
    // Before commit() adds its suffixes the list holds only the empty one, so the side files of a
    // failed import are named here. Removing one that does not exist fails harmlessly.
    for (const char *suffix : {".meta", ".runs"})
        ::unlinkat(m_folder, (m_temporary + suffix).constData(), 0);
    m_temporary.clear();
}

} // namespace kx::cli
