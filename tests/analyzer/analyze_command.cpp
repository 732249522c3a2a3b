#include "analyze_command.h"

#include <QProcess>

namespace kxtest {

CommandRun runAnalyze(const QStringList &args, const QString &stdoutFile)
{
    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    p.start(QStringLiteral(KX_ANALYZE_EXE), args);
    CommandRun run;
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

CommandRun runAnalyzeWithInput(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    p.start(QStringLiteral(KX_ANALYZE_EXE), args);
    p.write(input);
    p.closeWriteChannel();
    CommandRun run;
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

} // namespace kxtest
