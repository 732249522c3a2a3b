/*
 * Runs a program for the tests and returns its exit status and output, beside two small file
 * helpers. Both runTool overloads end in runToolFor, which starts the program, sends the input,
 * waits and then collects the output.
 */
#include "tool_run.h"

#include <QFile>
#include <QProcess>

namespace kxtest {

namespace {
constexpr int kRunLimitMs = 60000;
}

ToolRun runTool(const QString &program, const QStringList &args)
{
    return runTool(program, args, {});
}

ToolRun runTool(const QString &program, const QStringList &args, const QByteArray &input,
                const QString &stdoutFile)
{
    return runToolFor(kRunLimitMs, program, args, input, stdoutFile);
}

ToolRun runToolFor(int limitMs, const QString &program, const QStringList &args, const QByteArray &input,
                   const QString &stdoutFile)
{
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile, QIODevice::Append);
    p.start(program, args);
    p.write(input);
    // Without this a program that reads standard input to its end would wait until the limit.
    p.closeWriteChannel();
    ToolRun run;
    // False for a program that did not start, ran too long or crashed.
    run.finished = p.waitForFinished(limitMs) && p.exitStatus() == QProcess::NormalExit;
    if (!run.finished)
        p.kill();
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

} // namespace kxtest
