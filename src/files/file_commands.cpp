#include "file_commands.h"

#include "capture_copy.h"
#include "core/capture_file.h"
#include "core/dialogs.h"
#include "core/normal_module.h"
#include "core/scratch_folder.h"
#include "link/serial_component.h"

#include <QDir>
#include <QFileInfo>

namespace kx {

namespace {

using Answer = Dialogs::Answer;
using Buttons = Dialogs::Buttons;
using Icon = Dialogs::Icon;

const QString kAppTitle = QStringLiteral("Kestrix");
const QString kCaptionSuffix = QStringLiteral(" - Kestrix");
const QString kUnsavedPrompt = QStringLiteral("JTAG时序还没有保存，是否保存？");
const QString kOpenTitle = QStringLiteral("打开JTAG时序文件");
const QString kSaveTitle = QStringLiteral("保存JTAG时序文件");
const QString kOpenRefused = QStringLiteral("打开文件时必须关闭串口！");
const QString kSaveRefused = QStringLiteral("保存文件时必须关闭串口！");
const QString kFilter = QStringLiteral("JTAG时序文件 (*.JTG)|*.JTG|All Files (*.*)|*.*");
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

} // namespace

FileCommands::FileCommands(Normal_Module &module, Dialogs &dialogs, const SerialComponent &com,
                           CaptionSetter setCaption)
    : m_module(module), m_dialogs(dialogs), m_com(com), m_setCaption(std::move(setCaption))
{
}

void FileCommands::showError(const QString &text, const QString &title)
{
    m_dialogs.message(text, title, Icon::Error, Buttons::Ok);
}

bool FileCommands::unsavedPromptLetsGoOn()
{
    if (m_module.g.bIfSaved)
        return true;
    switch (m_dialogs.message(kUnsavedPrompt, QString(), Icon::Question, Buttons::YesNoCancel)) {
    case Answer::Yes:
        // Whatever Save did, the command goes on.
        Save();
        return true;
    case Answer::No:
        return true;
    default:
        return false;
    }
}

bool FileCommands::refusedWhilePortOpen(const QString &text, const QString &title)
{
    if (!m_com.PortOpen())
        return false;
    showError(text, title);
    return true;
}

void FileCommands::New()
{
    if (!unsavedPromptLetsGoOn())
        return;
    m_module.g.strCaptureFile = m_module.FreshCapturePath();
    m_setCaption(kAppTitle);
    m_module.g.bIfSaved = false;
}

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

void FileCommands::Open()
{
    if (!unsavedPromptLetsGoOn())
        return;
    if (refusedWhilePortOpen(kOpenRefused, kOpenTitle))
        return;
    m_commonDlg.Flags = kOpenFlags;
    const Dialogs::FileChoice choice =
        m_dialogs.showOpen({kOpenTitle, kFilter, m_commonDlg.Flags, m_commonDlg.FileName});
    if (!choice.chosen)
        return;
    m_commonDlg.FileName = choice.fileName;
    if (!adoptable(choice.fileName))
        return;
    if (!choice.fileTitle.isEmpty())
        m_setCaption(choice.fileTitle + kCaptionSuffix);
    m_module.g.strCaptureFile = choice.fileName;
    m_module.g.bIfSaved = true;
}

void FileCommands::Save()
{
    if (refusedWhilePortOpen(kSaveRefused, kSaveTitle))
        return;
    if (!m_module.g.bIfSaved)
        SaveAs();
}

// The Save dialog until a name is chosen that may be written: one that holds
// samples only after Yes at the overwrite prompt. False when cancelled.
bool FileCommands::chooseSaveName(QString &fileName, QString &fileTitle)
{
    for (;;) {
        const Dialogs::FileChoice choice =
            m_dialogs.showSave({kSaveTitle, kFilter, m_commonDlg.Flags, m_commonDlg.FileName});
        if (!choice.chosen)
            return false;
        m_commonDlg.FileName = choice.fileName;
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

void FileCommands::SaveAs()
{
    if (refusedWhilePortOpen(kSaveRefused, kSaveTitle))
        return;
    QString fileName;
    QString fileTitle;
    if (!chooseSaveName(fileName, fileTitle) || fileTitle.isEmpty())
        return;
    // A fresh working capture that has had no sample yet does not exist; it
    // is saved as the empty capture it is. Any other missing source is a loss
    // the user must hear about.
    const QString &source = m_module.g.strCaptureFile;
    const bool fresh = QFileInfo(source).absolutePath() ==
                       QFileInfo(m_module.scratch().path()).absoluteFilePath();
    QString reason;
    if (!files::copyCapture(source, fileName,
                            fresh ? files::MissingSource::IsEmpty : files::MissingSource::Fails,
                            &reason)) {
        showError(saveFailed(fileName, reason), kSaveTitle);
        return;
    }
    m_setCaption(fileTitle + kCaptionSuffix);
    m_module.g.strCaptureFile = fileName;
    m_module.g.bIfSaved = true;
}

} // namespace kx
