#pragma once

#include <QString>
#include <functional>

namespace kx {

class Normal_Module;
class Dialogs;
class SerialComponent;

// New, Open, Save and Save As of the File menu: which file is the working
// capture, whether it counts as saved, and the window caption.
class FileCommands {
public:
    using CaptionSetter = std::function<void(const QString &)>;

    // The window's one file dialog, shared by Open and Save As. Like the
    // dialog control it stands for, it keeps the last chosen name (so each
    // dialog opens there) and the flags that Open set.
    struct CommonDlg {
        QString FileName;
        unsigned Flags = 0;
    };

    FileCommands(Normal_Module &module, Dialogs &dialogs, const SerialComponent &com,
                 CaptionSetter setCaption);

    void New();
    void Open();
    void Save();
    void SaveAs();

    const CommonDlg &commonDlg() const { return m_commonDlg; }

private:
    bool unsavedPromptLetsGoOn();
    bool refusedWhilePortOpen(const QString &text, const QString &title);
    bool chooseSaveName(QString &fileName, QString &fileTitle);
    bool adoptable(const QString &fileName);
    void showError(const QString &text, const QString &title);

    Normal_Module &m_module;
    Dialogs &m_dialogs;
    const SerialComponent &m_com;
    CaptionSetter m_setCaption;
    CommonDlg m_commonDlg;
};

} // namespace kx
