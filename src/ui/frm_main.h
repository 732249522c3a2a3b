/*
 * Declares the main window and the set of platform pieces it can be handed. The window borrows its
 * module, holds its collaborators through unique_ptr and lends them out as references, so callers
 * never own what they get.
 */
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <memory>

class QCheckBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

namespace kx {

class Normal_Module;
class Dialogs;
class SerialComponent;
class UrlOpener;
class StatusBarPanels;
class HintHub;
class ReceivePath;
class ReceivedDataBox;
class PortPanel;
class ActionLog;
class TapPanel;
class AnalyzeAction;
class WaveViewer;
class FileCommands;
class TabControl;

// The platform pieces the window talks through. Missing ones get their Qt
// implementation; tests hand in fakes.
struct WindowSeams {
    Dialogs *dialogs = nullptr;
    SerialComponent *com = nullptr;
    UrlOpener *urls = nullptr;
};

// The main window: wave view on top, TAP diagram at the lower left, the
// tabbed information area at the lower right, status bar and menus.
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kClientWidthTwips = 12240;
    static constexpr int kClientHeightTwips = 8535;

    explicit frmMain(Normal_Module &module, WindowSeams seams = {}, QWidget *parent = nullptr);
    // Defined out of line: destroying a unique_ptr needs the complete type, and here the
    // collaborators are only forward-declared.
    ~frmMain() override;

    // These accessors dereference without a check, so each may be called only once the pointer
    // behind it is set.
    SerialComponent &com() { return *m_com; }
    StatusBarPanels &status() { return *m_status; }
    ReceivePath &receivePath() { return *m_receive; }
    ReceivedDataBox &receivedData() { return *m_rxBox; }
    PortPanel &portPanel() { return *m_port; }
    TapPanel &tapPanel() { return *m_tap; }
    WaveViewer &waveViewer() { return *m_wave; }
    FileCommands &fileCommands() { return *m_files; }
    ActionLog &actionLog() { return *m_log; }

    void showAbout();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildFrames();
    void buildTabs(QGroupBox *frame3);
    void buildMenus();
    void buildPanels();
    void attachHints();
    void load();
    void COM_OnComm();

    // Held by reference, so the module must outlive the window.
    Normal_Module &m_module;
    std::unique_ptr<Dialogs> m_ownDialogs;
    std::unique_ptr<UrlOpener> m_ownUrls;
    Dialogs *m_dialogs = nullptr;
    UrlOpener *m_urls = nullptr;
    SerialComponent *m_com = nullptr;

    QWidget *m_client = nullptr;
    QGroupBox *m_frame1 = nullptr;
    QGroupBox *m_frame2 = nullptr;
    QGroupBox *m_frame6 = nullptr;
    TabControl *m_tabs = nullptr;
    QPlainTextEdit *m_txtJTAGlog = nullptr;
    QPlainTextEdit *m_txtReceiveData = nullptr;
    QCheckBox *m_chkIfShowRxData = nullptr;
    QPushButton *m_cmdClear = nullptr;
    QPushButton *m_cmdReAnalyze = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QTimer m_systemTimer;
    QTimer m_retryTimer;
    bool m_centred = false;

    // Members are destroyed in reverse order of declaration: m_files goes first and m_status last,
    // while the timers and the two owned platform pieces above still exist. Reordering changes
    // what a collaborator's destructor may still reach. Widgets parented to the window go later
    // still, in the QWidget base destructor.
    std::unique_ptr<StatusBarPanels> m_status;
    std::unique_ptr<HintHub> m_hints;
    std::unique_ptr<ReceivedDataBox> m_rxBox;
    std::unique_ptr<ReceivePath> m_receive;
    std::unique_ptr<PortPanel> m_port;
    std::unique_ptr<ActionLog> m_log;
    std::unique_ptr<TapPanel> m_tap;
    std::unique_ptr<AnalyzeAction> m_analyze;
    std::unique_ptr<WaveViewer> m_wave;
    std::unique_ptr<FileCommands> m_files;
};

} // namespace kx
