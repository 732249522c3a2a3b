#pragma once

#include "core/dialogs.h"
#include "core/url_opener.h"

class QWidget;

namespace kx {

// Message boxes and file dialogs on Qt widgets, owned by a window.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget *owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget *owner) { m_owner = owner; }

    Answer message(const QString &text, const QString &title, Icon icon, Buttons buttons) override;
    FileChoice showOpen(const FileRequest &request) override;
    FileChoice showSave(const FileRequest &request) override;

    // "JTAG时序文件 (*.JTG)|*.JTG|All Files (*.*)|*.*" as Qt name filters.
    static QStringList qtNameFilters(const QString &filter);

private:
    QWidget *m_owner = nullptr;
};

// The user's browser through QDesktopServices.
class QtUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override;
};

} // namespace kx
