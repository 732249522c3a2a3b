#pragma once

#include "core/capture_session.h"

#include <QString>
#include <functional>

namespace kx {

// What the file commands say; their tests read the same texts.
namespace fileTexts {
inline const QString kAppTitle = QStringLiteral("Kestrix");
inline const QString kCaptionSuffix = QStringLiteral(" - Kestrix");
inline const QString kUnsavedPrompt = QStringLiteral("JTAG时序还没有保存，是否保存？");
inline const QString kOpenTitle = QStringLiteral("打开JTAG时序文件");
inline const QString kSaveTitle = QStringLiteral("保存JTAG时序文件");
inline const QString &kOpenRefused = sessionTexts::kOpenRefused;
inline const QString &kSaveRefused = sessionTexts::kSaveRefused;
inline const QString kFilter = QStringLiteral("JTAG时序文件 (*.JTG)|*.JTG|All Files (*.*)|*.*");
} // namespace fileTexts

class Program;
class Dialogs;

// New, Open, Save and Save As of the File menu: which file is the working
// capture, whether it counts as saved, and the window caption.
class FileCommands {
public:
    using CaptionSetter = std::function<void(const QString &)>;

    // The window's one file dialog, shared by Open and Save As. Like the
    // dialog control it stands for, it keeps the last chosen name (so each
    // dialog opens there) and the flags that Open set.
    struct CommonDialog {
        QString fileName;
        unsigned flags = 0;
    };

    // The session says whether a source that fills the capture lets a
    // command go on; the file commands know no source themselves.
    FileCommands(Program &program, Dialogs &dialogs, CaptureSession &session, CaptionSetter setCaption);

    void newCapture();
    void open();
    // True when the capture is saved afterwards (or was already).
    bool save();
    bool saveAs();
    // Before the window closes: the same question New asks. False keeps it open.
    bool mayClose();
    // Before a source (an import, a logic analyzer) replaces the working
    // capture: New's question, asked only when there are samples to lose.
    // False keeps the capture as it is.
    bool mayDropCapture();
    // Adopts path as File → Open does once a name is chosen (a file named
    // on the command line). False, with the error shown, when it cannot be.
    bool openNamed(const QString &path);

    const CommonDialog &commonDialog() const { return m_commonDialog; }

private:
    bool unsavedPromptLetsGoOn();
    // Shows the session's refusal of request, if any, under title.
    bool refused(CaptureRequest request, const QString &title);
    bool chooseSaveName(QString &fileName, QString &fileTitle);
    bool adoptOrSayTaken(const QString &fileName);
    bool adoptable(const QString &fileName);
    bool writeWholeCapture(const QString &fileName);
    void showError(const QString &text, const QString &title);

    Program &m_program;
    Dialogs &m_dialogs;
    CaptureSession &m_session;
    CaptionSetter m_setCaption;
    CommonDialog m_commonDialog;
};

} // namespace kx
