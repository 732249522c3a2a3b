/*
 * Runs a sniffer command as a child process and judges it by its output and exit status. start()
 * reads until the command names its pseudo-terminal, captureFromTerminal() can then listen on that
 * path, and interrupt() ends the process. The output gathered along the way is kept for failure
 * messages. refusesAsSaid() needs none of this, as it runs a command that should end by itself.
 */
#include "sniffer_command.h"

#include "kestrix_host.h"
#include "tool_run.h"

#include <QRegularExpression>
#include <QSettings>

#include "temp_home.h"

namespace kxtest {

namespace {
// A loaded two-core machine starts an emulator in well under these.
constexpr int kStartBoundMs = 30000;
constexpr int kCaptureBoundMs = 30000;
constexpr int kEndBoundMs = 15000;
} // namespace

SnifferCommand::~SnifferCommand()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kEndBoundMs);
    }
}

bool SnifferCommand::start(const QString &program, const QStringList &args, int port)
{
    m_port = port;
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, args + QStringList{QStringLiteral("--port"), QString::number(port)});
    if (!m_process.waitForStarted(kStartBoundMs)) {
        m_said = m_process.errorString();
        return false;
    }
    const QRegularExpression named(QStringLiteral("com%1 is (/dev/pts/\\d+) for Kestrix").arg(port));
    QRegularExpressionMatch m;
    // Output comes in pieces, so the pattern is tried on all the text so far. The bound holds for
    // each wait, not for the loop as a whole; a wait that fails leaves no match, and start()
    // returns false.
    while (!(m = named.match(m_said)).hasMatch() && m_process.waitForReadyRead(kStartBoundMs))
        m_said += QString::fromLocal8Bit(m_process.readAll());
    m_terminal = m.captured(1);
    return m.hasMatch();
}

QString SnifferCommand::portEntry() const
{
    QSettings s(settingsFile(), QSettings::IniFormat);
    return s.value(QStringLiteral("Ports/com%1").arg(m_port)).toString();
}

int SnifferCommand::interrupt()
{
    // terminate() sends SIGTERM, which lets the command clean up, unlike the destructor's kill().
    m_process.terminate();
    const bool ended = m_process.waitForFinished(kEndBoundMs);
    m_said += QString::fromLocal8Bit(m_process.readAll());
    return ended && m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray captureFromTerminal(const QString &terminal, int baud, qint64 samples)
{
    KestrixHost host;
    if (!host.open(terminal, baud))
        return {};
    // Whatever has arrived by the end is returned, so callers must check the size themselves.
    host.run([&host, samples] { return host.captureLength() > samples; }, kCaptureBoundMs);
    return host.capture();
}

testing::AssertionResult refusesAsSaid(const QString &program, const char *tool, const Refusal &r)
{
    const ToolRun run = runTool(program, r.args);
    const QString said = QString::fromLocal8Bit(run.err);
    if (!run.finished)
        return testing::AssertionFailure() << "it did not end by itself";
    if (run.exitCode != r.exitCode)
        return testing::AssertionFailure() << "status " << run.exitCode << ", not " << r.exitCode << ": "
                                           << said.toStdString();
    if (!said.startsWith(QLatin1String(tool) + QLatin1String(": ")) || !said.contains(QLatin1String(r.says)))
        return testing::AssertionFailure() << "it said: " << said.toStdString();
    return testing::AssertionSuccess();
}

} // namespace kxtest
