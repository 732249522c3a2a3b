#pragma once

#include "core/dialogs.h"
#include "core/url_opener.h"

class QWidget;

namespace kx {

// Message boxes and file dialogs on Qt widgets, owned by a window.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget *owner = nullptr) : m_owner(owner) {}

    Answer message(const QString &text, const QString &title, Icon icon, Buttons buttons) override;
    FileChoice showOpen(const FileRequest &request) override;
    FileChoice showSave(const FileRequest &request) override;

    // "JTAG时序文件 (*.JTG)|*.JTG|All Files (*.*)|*.*" as Qt name filters. Names
    // on Linux are case-sensitive, so a pattern matches both of its cases; and
    // "*.*", every name to Windows, becomes "*", which also shows names without a dot.
    static QStringList qtNameFilters(const QString &filter);

    // The name a Save dialog hands back: ".jtg" added when the file name was
    // typed without an extension.
    static QString withCaptureExtension(const QString &fileName);

    // The question of an Open dialog with the create prompt, for a name that
    // does not exist.
    static QString createPrompt(const QString &fileTitle);

private:
    QString runFileDialog(bool save, bool mustExist, const QString &title, const QString &filter,
                          const QString &start);

    QWidget *m_owner = nullptr;
};

// The user's browser through QDesktopServices.
class QtUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override;
};

} // namespace kx
