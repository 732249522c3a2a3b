#include "file_commands.h"

#include "capture_copy.h"
#include "core/capture_file.h"
#include "core/capture_meta.h"
#include "core/capture_sink.h"
#include "core/dialogs.h"
#include "core/program.h"
#include "core/scratch_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace kx {

namespace {

using Answer = Dialogs::Answer;
using Buttons = Dialogs::Buttons;
using Icon = Dialogs::Icon;

using namespace fileTexts;
constexpr unsigned kOpenFlags = Dialogs::kFlagReadOnly | Dialogs::kFlagCreatePrompt; // 8193

QString overwritePrompt(const QString &fileTitle)
{
    return QStringLiteral("文件") + fileTitle + QStringLiteral("已经存在，是否覆盖？");
}

QString openFailed(const QString &fileName, const QString &reason)
{
    return QStringLiteral("无法打开文件“%1”：%2").arg(QDir::toNativeSeparators(fileName), reason);
}

QString createFailed(const QString &fileName, const QString &reason)
{
    return QStringLiteral("无法创建文件“%1”：%2").arg(QDir::toNativeSeparators(fileName), reason);
}

QString saveFailed(const QString &fileName, const QString &reason)
{
    return QStringLiteral("无法保存文件“%1”：%2\nJTAG时序没有保存。")
        .arg(QDir::toNativeSeparators(fileName), reason);
}

// A file that holds at least one sample; an empty one is replaced unasked.
bool holdsSamples(const QString &fileName)
{
    const QFileInfo info(fileName);
    return info.isFile() && info.size() > 0;
}

// What is known beside a capture (its sample rate, the runs of a reduced
// import) goes where it goes; a side file the copy has no source for would
// describe another capture, so it leaves.
bool copySideFiles(const QString &from, const QString &to, QString *reason)
{
    for (const auto pathFor : {&CaptureMeta::metaPathFor, &CaptureMeta::runsPathFor}) {
        const QString source = pathFor(from);
        const QString target = pathFor(to);
        if (QFileInfo::exists(source)) {
            if (!files::copyCapture(source, target, files::MissingSource::Fails, reason))
                return false;
        } else if (QFileInfo::exists(target) && !QFile::remove(target)) {
            *reason = QStringLiteral("无法删除旧的附属文件“%1”").arg(QDir::toNativeSeparators(target));
            return false;
        }
    }
    return true;
}

} // namespace

FileCommands::FileCommands(Program &program, Dialogs &dialogs, CaptureSession &session, CaptionSetter setCaption)
    : m_program(program), m_dialogs(dialogs), m_session(session), m_setCaption(std::move(setCaption))
{
}

void FileCommands::showError(const QString &text, const QString &title)
{
    m_dialogs.message(text, title, Icon::Error, Buttons::Ok);
}

bool FileCommands::unsavedPromptLetsGoOn()
{
    if (m_program.capture.isSaved())
        return true;
    switch (m_dialogs.message(kUnsavedPrompt, QString(), Icon::Question, Buttons::YesNoCancel)) {
    case Answer::Yes:
        // A save that failed or was cancelled keeps the capture, so the
        // command must not go on and drop it.
        return save();
    case Answer::No:
        return true;
    default:
        return false;
    }
}

bool FileCommands::refused(CaptureRequest request, const QString &title)
{
    const QString why = m_session.refusal(request);
    if (why.isEmpty())
        return false;
    showError(why, title);
    return true;
}

void FileCommands::newCapture()
{
    if (!unsavedPromptLetsGoOn())
        return;
    if (refused(CaptureRequest::NewCapture, QString()))
        return;
    m_program.startFreshCapture();
    m_setCaption(kAppTitle);
}

bool FileCommands::mayClose()
{
    // An empty capture holds nothing to lose.
    const WorkingCapture &c = m_program.capture;
    return (c.length() == 0 && c.heldSamples() == 0) || unsavedPromptLetsGoOn();
}

bool FileCommands::mayDropCapture() { return mayClose(); }

// Whether the chosen name can become the working capture. A name that does
// not exist was accepted at the dialog's create prompt and is created empty
// here, so that a folder that cannot take it shows now, not at the first sample.
bool FileCommands::adoptable(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink()) {
        QString reason;
        if (!capture::ensureExists(fileName, &reason)) {
            showError(createFailed(fileName, reason), kOpenTitle);
            return false;
        }
    }
    const QString reason = files::unreadableReason(fileName);
    if (reason.isEmpty())
        return true;
    showError(openFailed(fileName, reason), kOpenTitle);
    return false;
}

void FileCommands::open()
{
    if (!unsavedPromptLetsGoOn())
        return;
    if (refused(CaptureRequest::OpenFile, kOpenTitle))
        return;
    m_commonDialog.flags = kOpenFlags;
    const Dialogs::FileChoice choice =
        m_dialogs.showOpen({kOpenTitle, kFilter, m_commonDialog.flags, m_commonDialog.fileName});
    if (!choice.chosen)
        return;
    m_commonDialog.fileName = choice.fileName;
    if (!adoptable(choice.fileName))
        return;
    if (!adoptOrSayTaken(choice.fileName))
        return;
    if (!choice.fileTitle.isEmpty())
        m_setCaption(choice.fileTitle + kCaptionSuffix);
}

bool FileCommands::openNamed(const QString &path)
{
    const QString fileName = QFileInfo(path).absoluteFilePath();
    if (!QFileInfo(fileName).isFile()) {
        showError(openFailed(fileName, QStringLiteral("文件不存在")), kOpenTitle);
        return false;
    }
    if (!adoptable(fileName))
        return false;
    m_commonDialog.fileName = fileName;
    if (!adoptOrSayTaken(fileName))
        return false;
    m_setCaption(QFileInfo(fileName).fileName() + kCaptionSuffix);
    return true;
}

// The user's file is copied into a scratch continuation that takes the new
// samples, so the file changes only when it is saved. A capture another live
// Kestrix writes stays theirs: one writer each.
bool FileCommands::adoptOrSayTaken(const QString &fileName)
{
    WorkingCapture &capture = m_program.capture;
    capture.setScratchFolder(m_program.scratch().path());
    constexpr int kTries = 64; // a scratch name that appeared meanwhile is skipped
    QString why;
    for (int i = 0; i < kTries; ++i) {
        bool taken = false;
        int number = 0;
        const QString continuation = m_program.freshCapturePath();
        if (capture.adoptCopy(fileName, continuation, &why, &taken, &number)) {
            QString reason;
            if (!copySideFiles(fileName, continuation, &reason))
                showError(openFailed(fileName, reason), kOpenTitle);
            return true;
        }
        if (taken) {
            showError(why, kOpenTitle);
            return false;
        }
        if (number != EEXIST && number != ELOOP)
            break;
    }
    showError(openFailed(fileName, why), kOpenTitle);
    return false;
}

bool FileCommands::save()
{
    if (refused(CaptureRequest::Save, kSaveTitle))
        return false;
    const WorkingCapture &capture = m_program.capture;
    if (capture.isSaved())
        return true;
    // A capture opened from or saved to a file goes back to that file.
    if (!capture.userFile().isEmpty())
        return writeWholeCapture(capture.userFile());
    return saveAs();
}

// The Save dialog until a name is chosen that may be written: one that holds
// samples only after Yes at the overwrite prompt. False when cancelled.
bool FileCommands::chooseSaveName(QString &fileName, QString &fileTitle)
{
    for (;;) {
        const Dialogs::FileChoice choice =
            m_dialogs.showSave({kSaveTitle, kFilter, m_commonDialog.flags, m_commonDialog.fileName});
        if (!choice.chosen)
            return false;
        m_commonDialog.fileName = choice.fileName;
        fileName = choice.fileName;
        fileTitle = choice.fileTitle;
        if (!holdsSamples(fileName))
            return true;
        switch (m_dialogs.message(overwritePrompt(fileTitle), QString(), Icon::Question,
                                  Buttons::YesNoCancel)) {
        case Answer::Yes:
            return true;
        case Answer::No:
            continue;
        default:
            return false;
        }
    }
}

bool FileCommands::saveAs()
{
    if (refused(CaptureRequest::SaveAs, kSaveTitle))
        return false;
    QString fileName;
    QString fileTitle;
    if (!chooseSaveName(fileName, fileTitle) || fileTitle.isEmpty())
        return false;
    if (!writeWholeCapture(fileName))
        return false;
    m_setCaption(fileTitle + kCaptionSuffix);
    return true;
}

// The whole capture, held samples too, into fileName (a temporary file,
// synced, renamed over it); then the capture belongs to that file and counts
// as saved.
bool FileCommands::writeWholeCapture(const QString &fileName)
{
    WorkingCapture &capture = m_program.capture;
    // A file another live Kestrix writes is not ours to replace.
    const QString absolute = QFileInfo(fileName).absoluteFilePath();
    if (absolute != QFileInfo(capture.path()).absoluteFilePath() &&
        absolute != QFileInfo(capture.userFile()).absoluteFilePath() && CaptureSink::hasWriter(fileName)) {
        showError(saveFailed(fileName, CaptureSink::kTakenByAnother), kSaveTitle);
        return false;
    }
    // Samples a full disk refused are still held: they belong in the copy.
    const auto sink = capture.sink();
    const QByteArray held = sink ? sink->heldSamples() : QByteArray();
    // A fresh capture whose scratch folder could not be made is the empty
    // capture it is; any other missing source is a loss the user must hear of.
    // A continuation of a file of the user's is never fresh: its loss must
    // not empty their file.
    const bool fresh = capture.userFile().isEmpty() &&
                       QFileInfo(capture.path()).absolutePath() ==
                           QFileInfo(m_program.scratch().path()).absoluteFilePath();
    QString reason;
    if (!files::copyCapture(capture.path(), fileName,
                            fresh ? files::MissingSource::IsEmpty : files::MissingSource::Fails, &reason) ||
        (!held.isEmpty() && capture::append(fileName, held.constData(), held.size(), &reason) != held.size())) {
        showError(saveFailed(fileName, reason), kSaveTitle);
        return false;
    }
    if (!copySideFiles(capture.path(), fileName, &reason)) {
        showError(saveFailed(fileName, reason), kSaveTitle);
        return false;
    }
    capture.markSavedTo(fileName);
    return true;
}

} // namespace kx
