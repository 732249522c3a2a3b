#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kxtest {

struct ToolRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (a minute at most) and keeps what it printed.
ToolRun runTool(const QString &program, const QStringList &args);

// The same with `input` on its standard input, and its standard output going
// to stdoutFile instead of the pipe when that is given (/dev/full, say).
ToolRun runTool(const QString &program, const QStringList &args, const QByteArray &input,
                const QString &stdoutFile = {});

// The same with a time limit of its own, for long runs such as a package build.
ToolRun runToolFor(int limitMs, const QString &program, const QStringList &args, const QByteArray &input = {},
                   const QString &stdoutFile = {});

QByteArray readAll(const QString &path);
void writeAll(const QString &path, const QByteArray &bytes);

} // namespace kxtest
