#pragma once

#include <QByteArray>
#include <QCommandLineParser>
#include <QString>
#include <QList>
#include <QStringList>

#include <optional>

namespace kx::cli {

// The manners every Kestrix tool keeps: a usage error ends with status 2,
// every message starts with the tool's name, help and version that cannot
// be written are no success, and a file name is the bytes given.
constexpr int kExitUsage = 2;
constexpr int kExitCannotPrint = 1;

// One line "TOOL: message" on standard error.
void complain(const char *tool, const QString &message);

// A file name for a message: as it is when it reads as text; else quoted
// the way coreutils quotes such names, each byte that is not text as an
// octal escape ('caf'$'\351''.jtg'), so that the message shows the bytes
// given and the shell takes the name back.
QString shownName(const QByteArray &name);

class ToolCommandLine {
public:
    explicit ToolCommandLine(const char *tool) : m_tool(tool) {}

    // Parses argv with the parser's options (help and version included).
    // Each argument goes in one byte a character, so whatever bytes a name
    // holds come back by bytes(). Returns the status to end with when help
    // or version was printed or the usage was wrong; nothing to go on.
    std::optional<int> parse(QCommandLineParser &parser, int argc, char **argv);

    // argv one byte a character: what parse() hands the parser, for tools
    // that parse on their own.
    static QStringList byteArguments(int argc, char **argv);

    // "TOOL: message" and "Try 'TOOL --help'.", then kExitUsage.
    int usageError(const QString &message) const;

    // An argument or option value as parsed: its bytes exactly, or as text
    // for a message or a number.
    static QByteArray bytes(const QString &parsed) { return parsed.toLatin1(); }
    static QString text(const QString &parsed) { return QString::fromLocal8Bit(parsed.toLatin1()); }

    const char *tool() const { return m_tool; }

private:
    const char *m_tool;
};

// A name under which Qt's and libsigrok's readers, which take their names as
// text, open the file these bytes name: the name itself when it reads as
// UTF-8, else the file opened here and reached through /proc/self/fd for as
// long as this lives. "-" is standard input.
class InputName {
public:
    explicit InputName(const QByteArray &bytes);
    ~InputName();
    InputName(const InputName &) = delete;
    InputName &operator=(const InputName &) = delete;

    QString path() const { return m_path; }
    // The name as the user wrote it, for messages.
    QString shown() const { return shownName(m_bytes); }
    // Empty when path() is good; the system's reason otherwise.
    QString error() const { return m_error; }

private:
    QByteArray m_bytes;
    QString m_path;
    QString m_error;
    int m_fd = -1;
};

// A name under which a writer that takes names as text creates the file
// these bytes name, side files (NAME.meta, NAME.runs) included: the name
// itself when it reads as UTF-8; else a temporary name in the same folder,
// reached through /proc/self/fd, which commit() renames to the bytes given.
// What was not committed is removed.
class OutputName {
public:
    explicit OutputName(const QByteArray &bytes);
    ~OutputName();
    OutputName(const OutputName &) = delete;
    OutputName &operator=(const OutputName &) = delete;

    QString path() const { return m_path; }
    QString error() const { return m_error; }
    // After the writer succeeded: the file and each side file it wrote take
    // their names; a side file of the suffix the writer did not write is
    // removed, as it would describe another capture.
    bool commit(const QList<QByteArray> &sideSuffixes, QString *error);

private:
    void removeTemporaries();

    QByteArray m_base;      // the file's own name in its folder
    QByteArray m_temporary; // its stand-in there; empty when none is needed
    QList<QByteArray> m_suffixes{QByteArray()};
    QString m_path;
    QString m_error;
    int m_folder = -1;
};

// A capture's side file (NAME.meta, NAME.runs) opened by the bytes of the
// capture's name and the suffix, never through text: a reader that reached
// the capture through /proc/self/fd would look for the side file beside
// the link instead.
struct SideFile {
    bool exists = false;
    QByteArray contents; // up to maxBytes of it; all of it when maxBytes < 0
    QString shownName;   // the side file's name, for messages
    QString error;       // why it exists but cannot be read; empty when read
};
SideFile readSideFile(const QByteArray &captureName, const char *suffix, qint64 maxBytes = -1);

// True when the name survives the way through text unchanged.
bool readsAsText(const QByteArray &name);

} // namespace kx::cli
