#include "tool_run.h"

#include <QFile>
#include <QProcess>

namespace kxtest {

namespace {
constexpr int kRunLimitMs = 60000;
}

ToolRun runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    ToolRun run;
    run.finished = p.waitForFinished(kRunLimitMs) && p.exitStatus() == QProcess::NormalExit;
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
