/*
 * Runs the analyzer as a child process and waits for it to end; both public functions go through
 * run.
 */
#include "analyze_command.h"

#include <QProcess>

namespace kxtest {

namespace {

CommandRun run(const QStringList &args, const QString &stdoutFile, const QByteArray *input)
{
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    p.start(QStringLiteral(KX_ANALYZE_EXE), args);
    if (input) {
        p.write(*input);
        // Without this a child that reads to end of file would never finish.
        p.closeWriteChannel();
    }
    CommandRun done;
    // A failed start or a crash gives exitCode -1 and no output.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return done;
    done.exitCode = p.exitCode();
    done.out = p.readAllStandardOutput();
    done.err = p.readAllStandardError();
    return done;
}

} // namespace

CommandRun runAnalyze(const QStringList &args, const QString &stdoutFile)
{
    return run(args, stdoutFile, nullptr);
}

CommandRun runAnalyzeWithInput(const QStringList &args, const QByteArray &input)
{
    return run(args, {}, &input);
}

} // namespace kxtest
