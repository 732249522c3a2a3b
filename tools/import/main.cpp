// kestrix-import: a logic analyzer's file (a sigrok session or a VCD) as a
// Kestrix capture, read through libsigrok.
#include "import/capture_import.h"
#include "tool_command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kTool[] = "kestrix-import";
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // the output could not be written
constexpr int kExitBadInput = 2; // bad usage, or the input is missing, unreadable or does not fit
constexpr int kExitInterrupted = 130;
constexpr qint64 kCopyChunk = 1 << 20;

std::atomic<bool> interrupted{false};
// A pipe the signal handler writes to, so the watcher thread wakes.
int wakeFds[2] = {-1, -1};

// An interrupted import still removes its temporary files.
void onInterrupt(int)
{
    interrupted.store(true);
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &b, 1);
}

// libsigrok cannot be interrupted: a session it takes minutes to load never
// looks at the cancel flag. After Ctrl+C or SIGTERM the import has this long
// to end by itself; then the temporary files it made beside the output are
// removed here and the tool ends at once.
constexpr int kGraceMs = 200;

// The temporary files the import's QSaveFiles made beside OUT: OUT, its
// .meta and .runs, each with a dot and six random characters, that were not
// there when the tool began. Where the file system offers O_TMPFILE, Qt's
// are nameless and vanish with the process; elsewhere they have these names.
class Temporaries {
public:
    explicit Temporaries(const QString &output)
        : m_dir(QFileInfo(output).absoluteDir()), m_name(QFileInfo(output).fileName()), m_before(list())
    {
    }
    void remove() const
    {
        for (const QString &name : list())
            if (!m_before.contains(name))
                QFile::remove(m_dir.filePath(name));
    }

private:
    QStringList list() const
    {
        QStringList found;
        const QRegularExpression temporary(QStringLiteral("^%1(\\.meta|\\.runs)?\\.[A-Za-z0-9]{6}$")
                                               .arg(QRegularExpression::escape(m_name)));
        for (const QString &name : m_dir.entryList(QDir::Files | QDir::Hidden))
            if (temporary.match(name).hasMatch())
                found << name;
        return found;
    }
    QDir m_dir;
    QString m_name;
    QStringList m_before;
};

// Waits for an interruption; when the import has not ended kGraceMs later,
// removes its temporaries and exits with the interrupted status.
void watchForInterrupt(const Temporaries *temporaries, std::atomic<bool> *done)
{
    char b = 0;
    while (::read(wakeFds[0], &b, 1) < 0 && errno == EINTR) {
    }
    if (done->load())
        return;
    pollfd p{wakeFds[0], POLLIN, 0};
    ::poll(&p, 1, kGraceMs);
    if (done->load())
        return;
    if (temporaries)
        temporaries->remove();
    std::fprintf(stderr, "kestrix-import: interrupted; nothing was written\n");
    std::_Exit(kExitInterrupted);
}

int fail(int status, const QString &message)
{
    kx::cli::complain(kTool, message);
    return status;
}

// libsigrok reads a file by its name, and a session more than once: standard
// input is kept in a temporary file first. False with the reason.
bool keepStandardInput(QTemporaryFile &copy, QString *why)
{
    copy.setFileTemplate(QDir::tempPath() + QStringLiteral("/kestrix-import-XXXXXX"));
    QFile in;
    if (!copy.open() || !in.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        *why = copy.isOpen() ? in.errorString() : copy.errorString();
        return false;
    }
    for (;;) {
        if (interrupted.load()) {
            *why = QStringLiteral("interrupted");
            return false;
        }
        const QByteArray chunk = in.read(kCopyChunk);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError) {
                *why = in.errorString();
                return false;
            }
            break;
        }
        if (copy.write(chunk) != chunk.size()) {
            *why = QStringLiteral("cannot keep a copy in %1: %2").arg(QDir::tempPath(), copy.errorString());
            return false;
        }
    }
    if (!copy.flush()) {
        *why = QStringLiteral("cannot keep a copy in %1: %2").arg(QDir::tempPath(), copy.errorString());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-import"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads a sigrok session (.sr) or a Value Change Dump (.vcd) through libsigrok and writes it as a\n"
        "Kestrix capture, with the sample rate in OUT.jtg.meta beside it. IN \"-\" is standard input,\n"
        "OUT.jtg \"-\" standard output."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption map(QStringLiteral("map"),
                                 QStringLiteral("Which channels carry the wires, e.g. TCK=D0,TMS=D1,TDI=D2,TDO=D3; "
                                                "a wire left out is the channel of its name in any case, "
                                                "a wire given as - stays low."),
                                 QStringLiteral("wires"));
    const QCommandLineOption changes(QStringLiteral("changes"),
                                     QStringLiteral("Keep one sample per change of the four wires; "
                                                    "OUT.jtg.runs keeps the original sample numbers."));
    parser.addOption(map);
    parser.addOption(changes);
    parser.addPositionalArgument(QStringLiteral("IN"), QStringLiteral("The session (.sr) or dump (.vcd) to read, or - ."));
    parser.addPositionalArgument(QStringLiteral("OUT.jtg"), QStringLiteral("The capture to write, or - ."));
    kx::cli::ToolCommandLine line(kTool);
    if (const auto status = line.parse(parser, argc, argv))
        return *status;

    const QStringList args = parser.positionalArguments();
    if (args.size() != 2)
        return line.usageError(QStringLiteral("expected IN OUT.jtg"));

    kx::import::ImportOptions options;
    QString why;
    const auto parsedMap = kx::ChannelMap::parse(kx::cli::ToolCommandLine::text(parser.value(map)), &why);
    if (!parsedMap)
        return line.usageError(QStringLiteral("--map: %1").arg(why));
    options.map = *parsedMap;
    options.changesOnly = parser.isSet(changes);
    options.cancel = &interrupted;
    if (::pipe2(wakeFds, O_CLOEXEC) != 0)
        return fail(kExitFailed, QStringLiteral("cannot make a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    const QByteArray inputBytes = kx::cli::ToolCommandLine::bytes(args.at(0));
    const QByteArray outputBytes = kx::cli::ToolCommandLine::bytes(args.at(1));
    QTemporaryFile standardInput;
    std::unique_ptr<kx::cli::InputName> inputName;
    QString inputPath;
    if (inputBytes == "-") {
        if (!keepStandardInput(standardInput, &why))
            return interrupted.load() ? fail(kExitInterrupted, QStringLiteral("interrupted; nothing was written"))
                                      : fail(kExitBadInput, QStringLiteral("standard input: %1").arg(why));
        inputPath = standardInput.fileName();
    } else {
        inputName = std::make_unique<kx::cli::InputName>(inputBytes);
        if (!inputName->error().isEmpty())
            return fail(kExitBadInput, QStringLiteral("%1: %2").arg(inputName->shown(), inputName->error()));
        inputPath = inputName->path();
    }
    const bool toConsole = outputBytes == "-";
    std::unique_ptr<kx::cli::OutputName> outputName;
    if (!toConsole) {
        outputName = std::make_unique<kx::cli::OutputName>(outputBytes);
        if (!outputName->error().isEmpty())
            return fail(kExitFailed,
                        QStringLiteral("cannot write %1: %2").arg(kx::cli::shownName(outputBytes), outputName->error()));
    }

    // From here libsigrok may be busy for long: an interruption it does not
    // notice ends the tool all the same (watchForInterrupt).
    const std::unique_ptr<Temporaries> temporaries =
        toConsole ? nullptr : std::make_unique<Temporaries>(outputName->path());
    std::atomic<bool> done{false};
    std::thread watcher(watchForInterrupt, temporaries.get(), &done);
    struct EndWatch {
        std::atomic<bool> &done;
        std::thread &watcher;
        ~EndWatch()
        {
            done.store(true);
            const char b = 0;
            [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &b, 1);
            watcher.join();
        }
    } endWatch{done, watcher};

    QFile console;
    if (toConsole &&
        // The descriptor, not the FILE: a write that fails must fail here, not
        // in a buffer flushed unchecked at exit.
        !console.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return fail(kExitFailed, QStringLiteral("cannot write to standard output"));

    const kx::import::ImportResult result = kx::import::importCapture(
        inputPath, toConsole ? QStringLiteral("-") : outputName->path(), options, &console);
    for (const QString &warning : result.warnings)
        kx::cli::complain(kTool, QStringLiteral("warning: ") + warning);
    switch (result.outcome) {
    case kx::import::ImportOutcome::Complete:
        if (outputName && !outputName->commit({QByteArrayLiteral(".meta"), QByteArrayLiteral(".runs")}, &why))
            return fail(kExitFailed, QStringLiteral("cannot write %1: %2").arg(kx::cli::shownName(outputBytes), why));
        return kExitOk;
    case kx::import::ImportOutcome::Cancelled:
        return fail(kExitInterrupted, QStringLiteral("interrupted; nothing was written"));
    case kx::import::ImportOutcome::BadInput:
        // The reader knows the input by the name it was handed.
        return fail(kExitBadInput, QString(result.error).replace(inputPath, inputName ? inputName->shown()
                                                                                      : QStringLiteral("standard input")));
    case kx::import::ImportOutcome::OutputFailed:
        break;
    }
    return fail(kExitFailed, result.error);
}
