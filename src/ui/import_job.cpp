/*
 * Runs the import tool as a child process and turns its report lines into progress and one final
 * result. start() and startProbe() build the arguments and launch() starts the child; readReport()
 * then drains its output, while isDone(), wait() and cancel() lead to settle(), which fixes the
 * outcome. The cancelled, settled and got-result flags are not reset by a launch, so each job
 * object serves one run. The functions at the end match channel names to wires for the map handed
 * to an import.
 */
#include "import_job.h"

#include "import/import_report.h"
#include "import/output_temporaries.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace kx {

namespace {

// Shared by all jobs; while empty, the tool beside the program is used.
QString s_tool;
// Enough of the child's standard error to say why it ended without a result.
constexpr qsizetype kErrorTail = 4096;

} // namespace

QString ImportJob::toolBesideProgram()
{
    if (!s_tool.isEmpty())
        return s_tool;
    // Absolute, so that QProcess runs this very file and never looks in PATH.
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/kestrix-import")).absoluteFilePath();
}

void ImportJob::useTool(const QString &path) { s_tool = QFileInfo(path).absoluteFilePath(); }

ImportJob::ImportJob()
{
    // Report lines are parsed from standard output, so error text must not be mixed in with them.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardInputFile(QProcess::nullDevice());
    // Either signal drains both streams, so neither pipe fills up and stalls the child while the
    // event loop runs.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] { readReport(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] { readReport(); });
}

ImportJob::~ImportJob()
{
    if (m_process.state() != QProcess::NotRunning)
        cancel();
}

void ImportJob::start(const QString &input, const QString &output, const import::ImportOptions &options)
{
    QStringList arguments{QStringLiteral("--report"), QStringLiteral("--map-json"),
                          QString::fromUtf8(import::mapJson(options.map))};
    if (options.changesOnly)
        arguments << QStringLiteral("--changes");
    // Names after "--" are never taken for options, whatever they begin with.
    arguments << QStringLiteral("--") << input << output;
    launch(arguments, output);
}

void ImportJob::startProbe(const QString &input)
{
    launch({QStringLiteral("--report"), QStringLiteral("--channels"), QStringLiteral("--"), input}, QString());
}

void ImportJob::launch(const QStringList &arguments, const QString &output)
{
    m_result = import::ImportResult();
    // A probe has no output file, so cancel() has no temporaries to remove for it.
    m_temporaries = output.isEmpty() ? nullptr : std::make_unique<import::OutputTemporaries>(output);
    // Taken before the fork, for the child to compare with. Linux ties the parent-death signal to
    // the thread that forked, so launch from a thread that outlives the child.
    const pid_t parent = ::getpid();
    m_process.setChildProcessModifier([parent] {
        // The import ends with the program that waits for it, even one
        // killed: asked as by a cancel, so it takes its temporaries along.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no signal will come; a changed parent id
        // shows that. _exit() skips the exit handlers copied from the parent.
        if (::getppid() != parent)
            ::_exit(127);
    });
    m_process.start(toolBesideProgram(), arguments, QIODevice::ReadOnly);
}

void ImportJob::readReport()
{
    m_errorTail += m_process.readAllStandardError();
    if (m_errorTail.size() > kErrorTail)
        m_errorTail = m_errorTail.right(kErrorTail);
    // Only whole lines are taken; a partial one stays buffered until its newline arrives, so a
    // result line counts only once it is terminated.
    while (m_process.canReadLine()) {
        const import::ReportLine line = import::parseReportLine(m_process.readLine());
        if (line.kind == import::ReportLine::Kind::Progress) {
            m_samples = line.samplesRead;
            m_fraction = line.fraction;
        } else if (line.kind == import::ReportLine::Kind::Result) {
            m_result = line.result;
            m_gotResult = true;
        }
    }
}

bool ImportJob::isDone()
{
    if (m_settled)
        return true;
    // Read before the state is checked, so that progress is fresh even while the child runs. Once
    // it has ended, settle() reads again for anything that came in between.
    readReport();
    if (m_process.state() != QProcess::NotRunning)
        return false;
    settle();
    return true;
}

void ImportJob::wait()
{
    // -1 sets no time limit, so this blocks until the child ends. A child that is not running goes
    // straight to settle().
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(-1);
    settle();
}

void ImportJob::cancel()
{
    // One that has ended and been read stays as it ended.
    if (m_cancelled || m_settled)
        return;
    m_cancelled = true;
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // The time is split in two: with kEndMs at 1000, 500 ms to obey the request and 500 ms for
        // the kill to take effect.
        if (!m_process.waitForFinished(kEndMs / 2)) {
            m_process.kill();
            m_process.waitForFinished(kEndMs / 2);
        }
    }
    // Only where a kill left them: the child takes its own away when asked.
    if (m_temporaries)
        m_temporaries->remove();
    settle();
}

// May run more than once: cancel() settles and a following wait() settles again with the same
// outcome. A cancel overrides even a result the child had already reported.
void ImportJob::settle()
{
    readReport();
    if (m_cancelled) {
        // Whatever it got to: a cancel puts nothing in place.
        m_settled = true;
        m_result = import::ImportResult();
        m_result.outcome = import::ImportOutcome::Cancelled;
        return;
    }
    if (m_settled)
        return;
    m_settled = true;
    // A reported result stands, whatever the exit status was.
    if (m_gotResult)
        return;
    // Ended without saying how: started not at all, crashed, or killed by someone else.
    m_result = import::ImportResult();
    m_result.outcome = import::ImportOutcome::OutputFailed;
    const QString tool = QFileInfo(m_process.program()).fileName();
    if (m_process.error() == QProcess::FailedToStart) {
        m_result.error = QStringLiteral("cannot run %1: %2").arg(m_process.program(), m_process.errorString());
        return;
    }
    // The last line of the error tail is usually the most telling: "a\nb\n" is trimmed and split,
    // and "b" is appended to the message.
    const QList<QByteArray> said = m_errorTail.trimmed().split('\n');
    const QString last = QString::fromLocal8Bit(said.isEmpty() ? QByteArray() : said.last());
    m_result.error = m_process.exitStatus() == QProcess::CrashExit
                         ? QStringLiteral("%1 ended abnormally").arg(tool)
                         : QStringLiteral("%1 ended with status %2").arg(tool).arg(m_process.exitCode());
    if (!last.isEmpty())
        m_result.error += QStringLiteral(": ") + last;
}

namespace {

// Also decides which wire gets the first channel left over in likelyMap().
constexpr Wire kAskOrder[] = {Wire::Tck, Wire::Tms, Wire::Tdi, Wire::Tdo};

int indexByName(const QStringList &channels, const QString &name)
{
    for (int i = 0; i < channels.size(); ++i)
        if (channels[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace

bool namesEveryWire(const QStringList &channels)
{
    // Only whether the default map resolves matters here; the bit positions are thrown away.
    std::array<int, kWireCount> bits{};
    return ChannelMap().resolve(channels, &bits);
}

// Names are matched first, for all wires, so that a leftover wire cannot grab a channel that
// another wire claims by name. With D0, TMS, D1, D2, TMS takes its own channel, then TCK gets D0,
// TDI gets D1 and TDO gets D2. With only A and B, TCK and TMS take them and the other two wires
// get "-".
ChannelMap likelyMap(const QStringList &channels)
{
    ChannelMap map;
    QList<bool> taken(channels.size(), false);
    for (const Wire w : kAskOrder) {
        const int at = indexByName(channels, wireName(w));
        if (at >= 0) {
            map.setName(w, channels[at]);
            taken[at] = true;
        }
    }
    int next = 0;
    for (const Wire w : kAskOrder) {
        if (!map.nameFor(w).isEmpty())
            continue;
        while (next < channels.size() && taken[next])
            ++next;
        if (next < channels.size()) {
            taken[next] = true;
            map.setName(w, channels[next]);
        } else {
            map.setName(w, QStringLiteral("-"));
        }
    }
    return map;
}

} // namespace kx
