/*
 * Builds the main window from the placement table, wires its panels to the serial link, the
 * capture session and the file commands, and takes them apart in a fixed order. Received data
 * gathers in the receive road on another thread; a timer on the GUI thread takes it out in
 * batches, shows it, and rests until the road's waker starts it again. An open port goes with a
 * session lease, taken when the port panel reports it open and released when it reports it closed.
 * The analyzer window and its capture sources wait for their first use. Recovery and closing both
 * ask OrderlyEnd whether anybody is there to answer.
 */
#include "main_window.h"

#include "ui/analyze_action.h"
#include "about_box.h"
#include "core/program.h"
#include "core/scratch_folder.h"
#include "core/settings_store.h"
#include "core/working_capture.h"
#include "device_capture_panel.h"
#include "import_action.h"
#include "echo_view.h"
#include "main_window_form.h"
#include "files/file_commands.h"
#include "gui/app_font.h"
#include "gui/hints.h"
#include "gui/qt_dialogs.h"
#include "gui/twips.h"
#include "link/receive_road.h"
#include "link/serial_link.h"
#include "orderly_end.h"
#include "port_panel.h"
#include "recovery_dialog.h"
#include "status_bar_panels.h"
#include "tab_control.h"
#include "tap/action_log.h"
#include "tap/tap_panel.h"
#include "view/analyzer_window.h"
#include "wave/wave_viewer.h"

#include <QAction>
#include <QCloseEvent>
#include <QCheckBox>
#include <QGroupBox>
#include <QLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

namespace kx {

namespace {

constexpr int kSystemTimerMs = 50;
// Zero-based, so this is the third caption given to TabControl in buildTabs(); it must follow if
// the tabs change order.
constexpr int kRs232TabIndex = 2;

using form::placeOf;

// The name needs a row in the placement table: placeOf() ends the program for a name it cannot
// find. The same holds for logBox() and button().
QGroupBox *frame(QWidget *parent, const char *name, const QString &caption)
{
    auto *f = makeAt<QGroupBox>(parent, name, placeOf(name));
    f->setTitle(caption);
    return f;
}

QPlainTextEdit *logBox(QWidget *parent, const char *name, const QString &tip)
{
    auto *t = makeAt<QPlainTextEdit>(parent, name, placeOf(name));
    t->setReadOnly(true);
    // A bar that is always there keeps the text width, and so the line wrapping, the same as the
    // log grows.
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    t->setToolTip(tip);
    QPalette p = t->palette();
    p.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xC0));
    p.setColor(QPalette::Text, QColor(0x00, 0x00, 0xFF));
    t->setPalette(p);
    return t;
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = makeAt<QPushButton>(parent, name, placeOf(name));
    b->setText(caption);
    return b;
}

} // namespace

// The steps depend on each other: the seams are filled before anything uses them, the road exists
// before the link that feeds it, the frames before the panels that live in them, and load() runs
// last because it drives the panels. The program is held by reference and must outlive the window.
MainWindow::MainWindow(Program &program, WindowSeams seams, QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                              Qt::CustomizeWindowHint),
      m_program(program)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(form::kAppTitle);
    // The seams carry plain pointers, so a default made here is kept in a member, while a caller
    // who hands in its own must keep it alive as long as the window.
    if (!seams.dialogs) {
        m_ownDialogs = std::make_unique<QtDialogs>(this);
        seams.dialogs = m_ownDialogs.get();
    }
    if (!seams.urls) {
        m_ownUrls = std::make_unique<QtUrlOpener>();
        seams.urls = m_ownUrls.get();
    }
    if (!seams.makeLink)
        seams.makeLink = [](ReceiveRoad &road, QObject *parent) { return new SerialLink(road, parent); };
    m_dialogs = seams.dialogs;
    m_urls = seams.urls;
    m_road = std::make_unique<ReceiveRoad>(program.capture);
    // As a child of the window the link is deleted by the base class, after the members and so
    // after m_road. That is why the destructor closes it by hand.
    m_link = seams.makeLink(*m_road, this);
    m_link->setObjectName(QStringLiteral("COM"));

    // Frames carry their caption on the border line, so the controls the layout
    // places just below a frame's top edge stay clear of it.
    setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px;"
                                 " margin-top: %1px; }"
                                 " QGroupBox::title { subcontrol-origin: margin; left: %2px;"
                                 " padding: 0px 2px; }")
                      .arg(tw(90))
                      .arg(tw(90)));
    // A twip is 1/1440 inch, so 12240 by 8535 twips is 8.5 by about 5.9 inches. The placements in
    // the form table are measured against this area.
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("clientArea"));
    m_client->setFixedSize(tw(kClientWidthTwips), tw(kClientHeightTwips));
    setCentralWidget(m_client);
    buildFrames();
    buildMenus();
    buildPanels();
    attachHints();
    // The window keeps one size: what the user drags is undone at once.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    load();
}

MainWindow::~MainWindow()
{
    // The panels refer to widgets and to each other; they go before the widgets.
    // The receive thread stops before the road it feeds goes.
    m_link->disconnect(this);
    // With the signals of both link and panel cut, closing the link cannot bring onDeviceLost() or
    // followPortState() into a window being taken apart. The lease is therefore released directly
    // below.
    m_port->disconnect(this);
    m_link->close();
    m_portLease.release();
    // The analyzer window takes the live capture with it, which stops first.
    m_port->setOpenBlocker(nullptr);
    // These two point at objects that go with the analyzer window, so they are cleared before it
    // is reset. The window in turn goes before m_files, which its sources refer to.
    m_import = nullptr;
    m_deviceCapture = nullptr;
    m_analyzer.reset();
    m_files.reset();
    m_wave.reset();
    // The analyze action and the TAP panel hold references to m_log, which is not reset here and
    // goes later with the members.
    m_analyze.reset();
    m_tap.reset();
    m_port.reset();
}

void MainWindow::buildFrames()
{
    m_waveFrame = frame(m_client, "Frame1", form::kWaveFrame);
    m_tapFrame = frame(m_client, "Frame2", form::kTapFrame);
    buildTabs(frame(m_client, "Frame3", form::kInfoFrame));
    m_tapFrame->setToolTip(form::kTapFrameTip);

    m_statusBar = makeAt<QStatusBar>(m_client, "StatusBar", placeOf("StatusBar"));
    // Made before the panels, because PortPanel and WaveViewer take references to it, and the hint
    // hub writes through it too.
    m_status = std::make_unique<StatusBarPanels>(m_statusBar);
    m_hints = std::make_unique<HintHub>(*m_status);
}

void MainWindow::buildTabs(QGroupBox *frame3)
{
    m_tabs = new TabControl({form::kLogTab, form::kCommandTab, form::kRs232Tab}, frame3);
    m_tabs->setObjectName(QStringLiteral("SSTab1"));
    placeTwips(m_tabs, placeOf("SSTab1"));

    QWidget *logTab = m_tabs->page(0);
    QGroupBox *frame4 = frame(logTab, "Frame4", QString());
    m_actionLogBox = logBox(frame4, "txtJTAGlog", form::kActionLogTip);
    // The buttons sit on the page, not in Frame4, as places count from the parent's corner: Frame4
    // ends at 390 + 2715 = 3105 twips and the buttons start at 3180, just below it.
    m_analyzeButton = button(logTab, "cmdReAnalyze", form::kAnalyzeButton);
    m_clearButton = button(logTab, "cmdClear", form::kClearButton);

    QWidget *rsTab = m_tabs->page(kRs232TabIndex);
    QGroupBox *frame5 = frame(rsTab, "Frame5", form::kEchoFrame);
    m_echo = makeAt<EchoView>(frame5, "txtReceiveData", placeOf("txtReceiveData"));
    m_echo->setToolTip(form::kEchoTip);
    m_showEcho = makeAt<QCheckBox>(frame5, "chkIfShowRxData", placeOf("chkIfShowRxData"));
    m_showEcho->setText(form::kShowEcho);
    m_portFrame = frame(rsTab, "Frame6", form::kPortFrame);

    // A child, so that it is found by its name like every other control;
    // as a member it goes before the window does.
    m_receiveTick.setParent(this);
    m_receiveTick.setObjectName(QStringLiteral("SystemTimer"));
    // Set once: load() and the waker start the timer without naming an interval.
    m_receiveTick.setInterval(kSystemTimerMs);

    connect(m_tabs, &TabControl::tabClicked, this, [this] { m_echo->setVisible(m_tabs->currentTab() == kRs232TabIndex); });
    // The view and the road switch together. clicked comes from the user and not from
    // setChecked(), so code that sets the box must switch both itself.
    connect(m_showEcho, &QCheckBox::clicked, this, [this](bool ticked) {
        m_echo->setEnabled(ticked);
        m_road->setEchoEnabled(ticked);
    });
}

void MainWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(form::kFileMenu);
    file->setObjectName(QStringLiteral("KX_File"));
    auto item = [](QMenu *menu, const char *name, const QString &caption) {
        QAction *a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    QAction *newItem = item(file, "KX_File_New", form::kNewItem);
    QAction *openItem = item(file, "KX_File_Open", form::kOpenItem);
    QAction *saveItem = item(file, "KX_File_Save", form::kSaveItem);
    QAction *saveAsItem = item(file, "KX_File_SaveAs", form::kSaveAsItem);
    file->addSeparator()->setObjectName(QStringLiteral("KX_File_LineA"));
    QAction *exitItem = item(file, "KX_File_Exit", form::kExitItem);

    QMenu *help = menuBar()->addMenu(form::kHelpMenu);
    help->setObjectName(QStringLiteral("KX_Help"));
    QAction *about = item(help, "KX_Help_About", form::kAboutItem);
    about->setShortcut(Qt::Key_F1);
    about->setShortcutContext(Qt::WindowShortcut);

    // m_files does not exist yet at this point; the lambdas read the member when triggered, after
    // buildPanels() has made it.
    connect(newItem, &QAction::triggered, this, [this] { m_files->newCapture(); });
    connect(openItem, &QAction::triggered, this, [this] { m_files->open(); });
    connect(saveItem, &QAction::triggered, this, [this] { m_files->save(); });
    connect(saveAsItem, &QAction::triggered, this, [this] { m_files->saveAs(); });
    // Leaving through close() means closeEvent() decides here as well.
    connect(exitItem, &QAction::triggered, this, &QWidget::close);
    connect(about, &QAction::triggered, this, &MainWindow::showAbout);

    QMenu *view = menuBar()->addMenu(form::kViewMenu);
    view->setObjectName(QStringLiteral("KX_View"));
    QAction *analyzer = item(view, "KX_View_Analyzer", form::kAnalyzerItem);
    connect(analyzer, &QAction::triggered, this, &MainWindow::showAnalyzer);
}

// Needs the widgets and status panels from buildFrames(). The log comes before the TAP panel and
// the analyze action, which take it by reference.
void MainWindow::buildPanels()
{
    AppSettings &settings = m_program.settings;
    m_port = std::make_unique<PortPanel>(m_portFrame, settings, *m_link, *m_dialogs, *m_status);
    m_log = std::make_unique<ActionLog>(m_actionLogBox);
    m_tap = std::make_unique<TapPanel>(m_tapFrame, *m_log, m_clearButton);
    m_analyze = std::make_unique<AnalyzeAction>(m_analyzeButton, *m_log, m_program.capture, this);
    m_wave = std::make_unique<WaveViewer>(m_waveFrame, settings, m_program.capture, *m_status, *m_hints);
    m_files = std::make_unique<FileCommands>(m_program, *m_dialogs, m_program.session,
                                             [this](const QString &c) { setWindowTitle(c); });
    // The port opens only where the session lets a source start, and holds
    // the session's lease while it is open.
    m_port->setOpenBlocker([this] { return m_program.session.refusal(CaptureRequest::StartSerialLink); });
    connect(m_port.get(), &PortPanel::lookShown, this, &MainWindow::followPortState);

    connect(m_link, &Link::deviceLost, this, &MainWindow::onDeviceLost);
    connect(m_wave.get(), &WaveViewer::viewDoubleClicked, this, &MainWindow::showAnalyzer);
    // The receive loop gathers on its own thread; the window looks at its
    // ticks, which rest while nothing comes and wake at the road's first mail.
    connect(&m_receiveTick, &QTimer::timeout, this, &MainWindow::collectReceived);
    // A QTimer must be started on its own thread, so the call is queued to the window's event
    // loop. With the window as context, Qt drops a queued call whose window has gone.
    m_road->setWaker([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // start() on a running timer begins its interval anew, so frequent wakes could
                // keep pushing the tick back.
                if (!m_receiveTick.isActive())
                    m_receiveTick.start();
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::attachHints()
{
    // Runs after buildPanels() because the table also names controls that the frames and tabs do
    // not make, such as cmdOpenCom. A name without a widget is skipped silently, unlike in
    // placeOf().
    for (const form::Hint *h = form::hintsBegin(); h != form::hintsEnd(); ++h) {
        QWidget *w = findChild<QWidget *>(QString::fromLatin1(h->control));
        if (!w)
            continue;
        // A text box's own area is its viewport.
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            w = area->viewport();
        m_hints->attach(w, QString::fromUtf8(h->text));
    }
}

void MainWindow::load()
{
    m_port->fillPortList();
    m_port->fillBaudList();
    m_wave->hideGuide();
    m_wave->drawBackground();
    // Matches the check box, which starts unticked; from then on its clicked handler switches the
    // view.
    m_echo->setEnabled(false);
    m_tabs->setTab(kRs232TabIndex);
    m_wave->start();
    m_receiveTick.start();
}

// One tick on the GUI thread: empties the road, shows what came, follows the state of the capture
// file, and stops the timer when nothing is left to watch.
void MainWindow::collectReceived()
{
    const ReceivedBatch batch = m_road->take();
    if (!batch.echo.isEmpty())
        m_echo->appendBytes(batch.echo);
    // The messages, the store status and the refusal text share one panel, so the last one written
    // is the one that stays.
    for (const QString &m : batch.messages)
        m_status->setPanelText(kLinkPanel, m);
    if (!batch.storeStatus.isEmpty()) {
        m_status->setPanelText(kLinkPanel, batch.storeStatus);
        // The recovered text is the one status that clears the flag; any other sets it.
        m_storeFailing = batch.storeStatus != ReceiveRoad::storeRecoveredText();
    }
    const WorkingCapture &capture = m_program.capture;
    const qint64 held = capture.heldSamples();
    // Adds up over one spell of trouble: 3 frames refused in one tick and 2 in the next show as 3,
    // then 5. Recovery below sets it back to zero and lets the warning box appear again next time.
    m_refusedForSpace += batch.refusedForSpace;
    if (batch.refusedForSpace > 0) {
        m_storeFailing = true;
        m_status->setPanelText(kLinkPanel, form::refusedForSpaceText(held, m_refusedForSpace));
        // Said once in a box as well: frames are being turned away.
        if (!m_toldOfRefusals) {
            // Set before the box opens: if the box runs an event loop, ticks go on and enter this
            // method again, and the flag keeps a second box away.
            m_toldOfRefusals = true;
            m_dialogs->message(form::refusedForSpaceText(held, m_refusedForSpace), QString(),
                               Dialogs::Icon::Warning, Dialogs::Buttons::Ok);
        }
    }
    // Held samples also drain while the link is quiet; say so when they have.
    if (m_storeFailing && held == 0 && capture.failure().isEmpty()) {
        m_storeFailing = false;
        m_refusedForSpace = 0;
        m_toldOfRefusals = false;
        m_status->setPanelText(kLinkPanel, ReceiveRoad::storeRecoveredText());
    }
    // While the store is failing the timer runs on even with a quiet link, since recovery is
    // noticed only on a tick. The road is asked last, so it is put to rest only when the timer
    // really stops.
    if (batch.isEmpty() && !m_storeFailing && capture.heldSamples() == 0 && m_road->restIfEmpty())
        m_receiveTick.stop();
}

// The lease is not touched here; it goes back in followPortState() when the panel reports the port
// closed.
void MainWindow::onDeviceLost(const QString &reason)
{
    m_port->showLook();
    m_port->showDevice();
    m_port->reportReason(reason);
}

// May be called again with an unchanged state: an open port that already has its lease keeps it.
// The lease is taken only after the port has opened, so begin() can still fail although the open
// blocker saw no refusal.
void MainWindow::followPortState(bool open)
{
    if (!open) {
        m_portLease.release();
        return;
    }
    if (m_portLease)
        return;
    QString why;
    m_portLease = m_program.session.begin(CaptureSource::SerialLink, &why);
    if (m_portLease)
        return;
    // Another source began between the look and the open: its capture
    // must not take the port's samples.
    m_link->close();
    m_port->showLook();
    // Told only after the link is closed, so that no port stays open without a lease while the box
    // waits.
    m_dialogs->message(why, QString(), Dialogs::Icon::Error, Dialogs::Buttons::Ok);
}

void MainWindow::showAnalyzer()
{
    // Made at first use: until then the window costs nothing.
    if (!m_analyzer) {
        // It has both a parent and a unique_ptr. The destructor resets the pointer first, which
        // also takes the window off its parent's list, so it is deleted once.
        m_analyzer = std::make_unique<view::AnalyzerWindow>(m_program.capture, m_program.store(), this);
        addCaptureSources();
    }
    m_analyzer->showAndRaise();
}

void MainWindow::addCaptureSources()
{
    const auto caption = [this](const QString &c) { setCaption(c); };
    // The status callback keeps a plain pointer to the analyzer window, which holds because the
    // panel goes with that window.
    m_deviceCapture = new DeviceCapturePanel(
        m_program, *m_dialogs, *m_files, caption,
        [analyzer = m_analyzer.get()](const QString &text) { analyzer->statusBar()->showMessage(text); });
    m_import = new ImportAction(m_program, *m_dialogs, *m_files, caption, m_analyzer.get());
    m_analyzer->addSourceAction(m_import->action());
    m_analyzer->addSourceWidget(m_deviceCapture);
}

void MainWindow::showAbout()
{
    AboutBox about(*m_urls, this);
    about.exec();
}

void MainWindow::startUp()
{
    const SettingsStore &store = m_program.store();
    if (store.unreadable())
        m_status->setPanelText(kLinkPanel, store.unreadableReason());
    const QString fontMessage = missingCjkFontMessage();
    if (!fontMessage.isEmpty())
        m_dialogs->message(fontMessage, QString(), Dialogs::Icon::Warning, Dialogs::Buttons::Ok);
    offerLeftovers();
}

// Open takes back the one chosen capture, Delete discards the whole list, and Keep touches
// nothing. Whether anybody can answer is checked both before and after the box, because the end
// may come while it is up.
void MainWindow::offerLeftovers()
{
    ScratchFolder &scratch = m_program.scratch();
    const QList<LeftoverCapture> leftovers = scratch.leftovers();
    if (leftovers.isEmpty() || OrderlyEnd::noOneToAsk())
        return;
    RecoveryDialog ask(leftovers, this);
    ask.exec();
    if (OrderlyEnd::noOneToAsk())
        return; // the box was ended, not answered
    switch (ask.choice()) {
    case RecoveryDialog::Choice::Open: {
        // An empty reason means the session allows it. On a refusal the leftover stays untouched.
        if (const QString why = m_program.session.refusal(CaptureRequest::Recover); !why.isEmpty()) {
            m_dialogs->message(why, QString(), Dialogs::Icon::Error, Dialogs::Buttons::Ok);
            break;
        }
        // Another Kestrix may have taken it back meanwhile: it has one writer.
        bool taken = false;
        QString why;
        if (!m_program.capture.adopt(ask.chosenPath(), &why, &taken) && taken) {
            m_dialogs->message(why, QString(), Dialogs::Icon::Warning, Dialogs::Buttons::Ok);
            break;
        }
        // The scratch folder hears of it only after adopt(), so a file that another instance has
        // taken is left as it is.
        scratch.adoptLeftover(ask.chosenPath());
        // It comes back as it was left: the user's, but never saved.
        m_program.capture.setSaved(false);
        setWindowTitle(form::kAppTitle);
        break;
    }
    case RecoveryDialog::Choice::Delete: {
        QString why;
        // Passes the list the user was shown, not a fresh one, so a leftover that turned up
        // meanwhile is not deleted unseen.
        if (!scratch.discardLeftovers(leftovers, &why))
            m_dialogs->message(why, QString(), Dialogs::Icon::Error, Dialogs::Buttons::Ok);
        break;
    }
    case RecoveryDialog::Choice::Keep:
        break;
    }
}

// mayClose() stands last in the condition, so it is called only when asking is wanted and
// possible. If it says no, the window, the link and the lease stay as they are.
void MainWindow::closeEvent(QCloseEvent *event)
{
    // An orderly end with nobody to ask (a signal, a logout) keeps the capture.
    if (!m_askOnClose || OrderlyEnd::noOneToAsk() || m_files->mayClose()) {
        // The port closes before its lease goes back, so no other source can begin while samples
        // still arrive from it.
        m_link->close();
        m_portLease.release();
        event->accept();
    } else {
        event->ignore();
    }
}

// Centres the window at its first show only; later shows leave it where the user put it.
void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen *s = screen()) {
        // move() sets the corner of the frame, so the frame's rectangle is centred, title bar
        // included. An 820 by 640 frame in a free area of 1920 by 1040 at the origin lands at
        // (550, 200).
        QRect r = frameGeometry();
        r.moveCenter(s->availableGeometry().center());
        move(r.topLeft());
    }
}

} // namespace kx
