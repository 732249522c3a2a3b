#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kxtest {

struct CommandRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the built kestrix-analyze with args; stdoutFile, when given, takes
// its standard output instead of the pipe.
CommandRun runAnalyze(const QStringList &args, const QString &stdoutFile = {});
// The same with `input` on its standard input.
CommandRun runAnalyzeWithInput(const QStringList &args, const QByteArray &input);

} // namespace kxtest
