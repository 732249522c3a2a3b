#pragma once

#include "core/capture_session.h"

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;

namespace kx {

class Program;
class Dialogs;
class Link;
class ReceiveRoad;
class UrlOpener;
class StatusBarPanels;
class HintHub;
class EchoView;
class PortPanel;
class ActionLog;
class TapPanel;
class AnalyzeAction;
class WaveViewer;
class FileCommands;
class TabControl;
class ImportAction;
class DeviceCapturePanel;
namespace view {
class AnalyzerWindow;
}

// The platform pieces the window talks through. Missing ones get their Qt
// implementation; tests hand in fakes.
struct WindowSeams {
    Dialogs *dialogs = nullptr;
    UrlOpener *urls = nullptr;
    // Makes the window's link on the receive road it owns, parented to the window.
    std::function<Link *(ReceiveRoad &road, QObject *parent)> makeLink;
};

// The main window: wave view on top, TAP diagram at the lower left, the
// tabbed information area at the lower right, status bar and menus.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kClientWidthTwips = 12240;
    static constexpr int kClientHeightTwips = 8535;

    explicit MainWindow(Program &program, WindowSeams seams = {}, QWidget *parent = nullptr);
    ~MainWindow() override;

    Link &link() { return *m_link; }
    StatusBarPanels &status() { return *m_status; }
    ReceiveRoad &receiveRoad() { return *m_road; }
    EchoView &echoView() { return *m_echo; }
    PortPanel &portPanel() { return *m_port; }
    TapPanel &tapPanel() { return *m_tap; }
    WaveViewer &waveViewer() { return *m_wave; }
    FileCommands &fileCommands() { return *m_files; }
    ActionLog &actionLog() { return *m_log; }

    void showAbout();
    // Once the window shows: what start-up has to say (a settings file that
    // could not be read, a missing Chinese font) and the captures earlier
    // runs left unsaved, offered back.
    void startUp();
    // 视图 → 波形分析 and a double click on the wave view.
    void showAnalyzer();
    view::AnalyzerWindow *analyzerWindow() { return m_analyzer.get(); }
    // The analyzer window's capture sources, made with it; null before.
    ImportAction *importAction() { return m_import; }
    DeviceCapturePanel *deviceCapture() { return m_deviceCapture; }
    // Closes without asking about unsaved samples: nobody is there to answer.
    void closeUnasked()
    {
        m_askOnClose = false;
        close();
    }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildFrames();
    void buildTabs(QGroupBox *frame3);
    void buildMenus();
    void buildPanels();
    void attachHints();
    void load();
    void collectReceived();
    void offerLeftovers();
    void onDeviceLost(const QString &reason);
    void followPortState(bool open);
    void addCaptureSources();
    void setCaption(const QString &caption) { setWindowTitle(caption); }

    Program &m_program;
    std::unique_ptr<Dialogs> m_ownDialogs;
    std::unique_ptr<UrlOpener> m_ownUrls;
    Dialogs *m_dialogs = nullptr;
    UrlOpener *m_urls = nullptr;
    Link *m_link = nullptr;
    CaptureLease m_portLease; // the serial link's, while the port is open

    QWidget *m_client = nullptr;
    QGroupBox *m_waveFrame = nullptr;
    QGroupBox *m_tapFrame = nullptr;
    QGroupBox *m_portFrame = nullptr;
    TabControl *m_tabs = nullptr;
    QPlainTextEdit *m_actionLogBox = nullptr;
    EchoView *m_echo = nullptr;
    QCheckBox *m_showEcho = nullptr;
    QPushButton *m_clearButton = nullptr;
    QPushButton *m_analyzeButton = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QTimer m_receiveTick;
    bool m_centred = false;
    bool m_askOnClose = true;
    qint64 m_refusedForSpace = 0;
    bool m_toldOfRefusals = false;
    bool m_storeFailing = false;

    std::unique_ptr<StatusBarPanels> m_status;
    std::unique_ptr<HintHub> m_hints;
    std::unique_ptr<ReceiveRoad> m_road;
    std::unique_ptr<PortPanel> m_port;
    std::unique_ptr<ActionLog> m_log;
    std::unique_ptr<TapPanel> m_tap;
    std::unique_ptr<AnalyzeAction> m_analyze;
    std::unique_ptr<WaveViewer> m_wave;
    std::unique_ptr<FileCommands> m_files;
    std::unique_ptr<view::AnalyzerWindow> m_analyzer;
    ImportAction *m_import = nullptr;               // owned by the analyzer window
    DeviceCapturePanel *m_deviceCapture = nullptr;  // owned by the analyzer window's toolbar
};

} // namespace kx
