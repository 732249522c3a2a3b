#pragma once

#include "files/file_commands.h"
#include "link/receive_road.h"
#include "program_world.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <unistd.h>

namespace kxtest {

// The texts the commands show.
namespace texts {
using kx::fileTexts::kFilter;
using kx::fileTexts::kOpenRefused;
using kx::fileTexts::kOpenTitle;
using kx::fileTexts::kSaveRefused;
using kx::fileTexts::kSaveTitle;
using kx::fileTexts::kUnsavedPrompt;
} // namespace texts

inline void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Never opens a FIFO or a folder: a test must not hang on one.
inline QByteArray readBytes(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return "<missing>";
    if (!info.isFile())
        return "<not a file>";
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline kx::Dialogs::FileChoice choose(const QString &path)
{
    return {true, path, QFileInfo(path).fileName()};
}

// Root reads and writes whatever the permission bits say.
inline bool permissionsBind() { return ::geteuid() != 0; }

// The file commands over real files in a temporary folder, with scripted
// dialogs, a fake port and the captions they set.
struct FilesWorld : ProgramWorld {
    ScriptedDialogs dialogs;
    kx::ReceiveRoad road{program.capture};
    FakeLink link{road};
    QStringList captions;
    kx::FileCommands files{program, dialogs, program.session, [this](const QString &c) { captions << c; }};
    kx::CaptureLease portLease;

    FilesWorld()
    {
        scratch.prepare();
        program.initialise();
    }

    // The port opened as the window opens it: the link, and the session's
    // lease for it.
    void openPort()
    {
        link.opened = true;
        portLease = program.session.begin(kx::CaptureSource::SerialLink);
    }

    QString path(const QString &name) const { return tmp.path() + u'/' + name; }
    kx::WorkingCapture &capture() { return program.capture; }

    // A working capture with samples that were never saved.
    void captureSamples(const QByteArray &samples)
    {
        capture().append(samples.constData(), samples.size());
        capture().setSaved(false);
    }

    // Opens an existing file as the working capture, with nothing asked.
    void openQuietly(const QString &file)
    {
        capture().setSaved(true);
        dialogs.openChoices.push_back(choose(file));
        files.open();
        dialogs.shown.clear();
        dialogs.openRequests.clear();
        captions.clear();
    }
};

} // namespace kxtest
