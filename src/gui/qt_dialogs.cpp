/*
 * Implements the program's dialog interface with QMessageBox and QFileDialog, and opens URLs
 * through QDesktopServices. Both file dialogs go through runFileDialog(), which turns the
 * Windows-style filter into Qt name filters and returns an empty string on cancel. showOpen() and
 * showSave() pass that cancel on as a default FileChoice and build a real one with choiceFor().
 * The dialogs block in exec() until the user answers, so they must run on the GUI thread.
 */
#include "qt_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace kx {

namespace {
const QString kAppTitle = QStringLiteral("Kestrix");

QMessageBox::Icon qtIcon(Dialogs::Icon icon)
{
    switch (icon) {
    case Dialogs::Icon::Error:
        return QMessageBox::Critical;
    case Dialogs::Icon::Question:
        return QMessageBox::Question;
    case Dialogs::Icon::Warning:
        return QMessageBox::Warning;
    case Dialogs::Icon::Information:
        break;
    }
    return QMessageBox::Information;
}
} // namespace

// An empty title falls back to the application name. Escape or closing a three-button box yields
// Cancel, so dismissing the question is not taken as Yes or No.
Dialogs::Answer QtDialogs::message(const QString &text, const QString &title, Icon icon,
                                   Buttons buttons)
{
    QMessageBox box(qtIcon(icon), title.isEmpty() ? kAppTitle : title, text, QMessageBox::NoButton,
                    m_owner);
    if (buttons == Buttons::YesNoCancel) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    default:
        // A box with only Ok ends here, since Ok has no case of its own.
        return buttons == Buttons::YesNoCancel ? Answer::Cancel : Answer::Ok;
    }
}

namespace {
const QString kCaptureExtension = QStringLiteral(".jtg");

// One pattern of a Windows filter as the patterns a Linux dialog needs.
QStringList linuxPatterns(const QString &pattern)
{
    if (pattern == QLatin1String("*.*"))
        return {QStringLiteral("*")};
    // "*.JTG" yields itself twice and "*.jtg"; without the duplicate two patterns remain. A
    // mixed-case pattern keeps all three.
    QStringList out{pattern, pattern.toUpper(), pattern.toLower()};
    out.removeDuplicates();
    return out;
}

// "JTAG时序文件 (*.JTG)" without its "(*.JTG)": the Qt filter shows its own patterns.
QString filterLabel(const QString &text)
{
    // The last parenthesis is taken, so an earlier one in the label survives.
    const int open = text.lastIndexOf(u'(');
    if (open < 0 || !text.trimmed().endsWith(u')'))
        return text.trimmed();
    return text.left(open).trimmed();
}

Dialogs::FileChoice choiceFor(const QString &fileName)
{
    return {true, fileName, QFileInfo(fileName).fileName()};
}
} // namespace

QStringList QtDialogs::qtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    // Parts alternate between label and patterns, and a trailing label without patterns is
    // dropped. "All Files (*.*)|*.*" splits into two parts and becomes "All Files (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString &p : parts[i + 1].split(u';', Qt::SkipEmptyParts))
            patterns << linuxPatterns(p.trimmed());
        patterns.removeDuplicates();
        out << filterLabel(parts[i]) + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return out;
}

QString QtDialogs::withCaptureExtension(const QString &fileName)
{
    // Only the last path component is examined, so dots in folder names do not count. "run"
    // becomes "run.jtg", ".run" becomes ".run.jtg", and "run.txt" stays as it is.
    const QString name = QFileInfo(fileName).fileName();
    // A dot that starts the name marks a hidden file on Linux, not an extension.
    if (name.isEmpty() || name.indexOf(u'.', 1) > 0)
        return fileName;
    return fileName + kCaptureExtension;
}

QString QtDialogs::createPrompt(const QString &fileTitle)
{
    return QStringLiteral("文件") + fileTitle + QStringLiteral("不存在，是否创建？");
}

QString QtDialogs::runFileDialog(bool save, bool mustExist, const QString &title,
                                 const QString &filter, const QString &start)
{
    QFileDialog dialog(m_owner, title);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The command asks about replacing a file itself.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setNameFilters(qtNameFilters(filter));
    if (!start.isEmpty()) {
        // A bare name has no folder, so absolutePath() resolves it against the current directory.
        const QFileInfo info(start);
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

Dialogs::FileChoice QtDialogs::showOpen(const FileRequest &request)
{
    // Without the create flag the dialog itself insists on an existing file, so its answer is
    // returned directly. With the flag, a missing name must be confirmed first, and the loop
    // reopens the dialog at that name after No.
    const bool mayCreate = (request.flags & kFlagCreatePrompt) != 0;
    QString start = request.fileName;
    for (;;) {
        const QString name =
            runFileDialog(false, !mayCreate, request.title, request.filter, start);
        if (name.isEmpty())
            return {};
        if (!mayCreate || QFileInfo::exists(name))
            return choiceFor(name);
        // As the Windows dialog does: No goes back to the dialog.
        switch (message(createPrompt(QFileInfo(name).fileName()), request.title, Icon::Question,
                        Buttons::YesNoCancel)) {
        case Answer::Yes:
            return choiceFor(name);
        case Answer::No:
            start = name;
            continue;
        default:
            return {};
        }
    }
}

Dialogs::FileChoice QtDialogs::showSave(const FileRequest &request)
{
    const QString name = runFileDialog(true, false, request.title, request.filter, request.fileName);
    if (name.isEmpty())
        return {};
    return choiceFor(withCaptureExtension(name));
}

bool QtUrlOpener::openUrl(const QUrl &url) { return QDesktopServices::openUrl(url); }

} // namespace kx
