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
        return buttons == Buttons::YesNoCancel ? Answer::Cancel : Answer::Ok;
    }
}

QStringList QtDialogs::qtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        // Names on Linux are case-sensitive; a capture pattern matches both cases.
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        QStringList both;
        for (const QString &p : patterns) {
            both << p;
            if (p.toLower() != p)
                both << p.toLower();
            else if (p.toUpper() != p)
                both << p.toUpper();
        }
        both.removeDuplicates();
        out << parts[i] + QStringLiteral(" (") + both.join(u' ') + u')';
    }
    return out;
}

Dialogs::FileChoice QtDialogs::showOpen(const FileRequest &request)
{
    QFileDialog dialog(m_owner, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(qtNameFilters(request.filter));
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    FileChoice choice;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        choice.chosen = true;
        choice.fileName = dialog.selectedFiles().first();
        choice.fileTitle = QFileInfo(choice.fileName).fileName();
    }
    return choice;
}

Dialogs::FileChoice QtDialogs::showSave(const FileRequest &request)
{
    QFileDialog dialog(m_owner, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The command asks about replacing a file itself.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setNameFilters(qtNameFilters(request.filter));
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    FileChoice choice;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        choice.chosen = true;
        choice.fileName = dialog.selectedFiles().first();
        choice.fileTitle = QFileInfo(choice.fileName).fileName();
    }
    return choice;
}

bool QtUrlOpener::openUrl(const QUrl &url) { return QDesktopServices::openUrl(url); }

} // namespace kx
