/*
 * Builds the analyzer window and keeps its canvas, lists and labels in step with one capture.
 * Growth comes in through onCaptureChanged(), which rereads the side files when needed and calls
 * the follower's sync(); the follower's signals then start paced redraws or reset the models.
 * Decoding choices go the other way: into m_side and m_debugOptions, to the follower, through
 * sync(), and last to disk beside the capture. Canvas and list lead to one another by scan row or
 * by first sample. The canvas counts samples from 0 and the user from 1, so conversions stand
 * where the two meet.
 */
#include "analyzer_window.h"

#include "chain_editor.h"

#include "decode_note.h"

#include "analyzer_canvas.h"
#include "axis_ticks.h"
#include "canvas_layout.h"
#include "capture_follower.h"
#include "debug_index.h"
#include "debug_list_model.h"
#include "pulse_measure.h"
#include "scan_details.h"
#include "scan_list_model.h"
#include "line_export.h"
#include "debug_search.h"
#include "search_runner.h"

#include "analyzer/jtag_decoder.h"
#include "core/capture_meta.h"
#include "core/origin_map.h"
#include "core/settings_store.h"
#include "core/working_capture.h"

#include <QAction>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QColorDialog>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QScreen>
#include <QShortcut>
#include <QFileInfo>
#include <QHeaderView>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kx::view {

namespace {

// Both keys hold base64 text: the settings are written as strings, while Qt's saved window and
// splitter states are raw bytes.
constexpr const char *kGeometryKey = "Geometry";
constexpr const char *kSplitterKey = "Splitter";
// Passes with showMessage() for notes that may fade. Texts shown without it, such as search
// progress or the follower's failure, stay until another message replaces them or clearMessage()
// runs.
constexpr int kMessageMs = 6000;
// A capture growing at the line rate redraws the traces twice a second and
// the list and the labels every other second: each redraw of a view that
// follows is a whole new picture, and the capture beside it keeps the
// processor (within 1.3x of a plain loop's share, the window open).
constexpr int kViewPaceMs = 500;
constexpr int kListPaceMs = 2000;
constexpr int kSearchPaceMs = 100;
constexpr int kCompactBelowPx = 1200; // the toolbar's short texts below this width
constexpr QSize kDefaultSize(1400, 640);

} // namespace

// Offset and count go through unchanged, so a read outside the capture ends as readRange() ends
// it. This adapter lets the follower, the canvas and the scan model read samples without knowing
// WorkingCapture.
QByteArray WorkingCaptureReader::read(qint64 offset, qint64 count) const
{
    return m_capture.readRange(offset, count);
}

// The order of construction matters. The follower comes first because the canvas and both models
// are built on it; the widgets must exist before the signals that write to them are connected; and
// the capture is taken in at the very end, when there is something to show it.
AnalyzerWindow::AnalyzerWindow(WorkingCapture &capture, SettingsStore &settings, QWidget *parent)
    : QMainWindow(parent),
      m_capture(capture),
      m_settings(settings),
      m_reader(capture),
      m_follower(std::make_unique<CaptureFollower>(m_reader))
{
    setObjectName(QStringLiteral("analyzerWindow"));
    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("波形分析"));
    resize(kDefaultSize);

    // Made without a parent: the splitter it is added to below adopts it, and the window adopts
    // the splitter as its central widget.
    m_canvas = new AnalyzerCanvas(*m_follower, m_reader);
    m_canvas->setArrivals(&m_arrivals);
    m_model = new ScanListModel(*m_follower, m_reader, this);
    m_debugModel = new DebugListModel(*m_follower, this);
    m_searcher = new SearchRunner(*m_follower, this);
    m_debugSearcher = new DebugSearchRunner(this);

    auto *side = new QWidget;
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(4, 4, 4, 4);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("scanSearch"));
    m_search->setPlaceholderText(QStringLiteral("查找扫描：IR、DR、复位、十六进制值或厂商名，回车（Shift+回车向前）"));
    m_search->setToolTip(QStringLiteral("在整个捕获中查找：回车或 F3 找下一个，Shift+回车或 Shift+F3 找上一个"));
    m_search->setClearButtonEnabled(true);
    m_list = new QTableView;
    m_list->setObjectName(QStringLiteral("scanList"));
    // A view does not own its model. Both models are children of the window, so setListMode() can
    // swap them here without either being destroyed.
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->verticalHeader()->setDefaultSectionSize(20);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setWordWrap(false);
    // Long values keep both ends: the digits nearest TDO and the first ones.
    m_list->setTextElideMode(Qt::ElideMiddle);
    // The same six widths stand in setListMode(), which puts them back on the return to scans. A
    // change here needs the same change there, and the loop bound of 6 must match the entries.
    const int widths[] = {40, 40, 80, 80, 66, 66};
    for (int c = 0; c < 6; ++c)
        m_list->setColumnWidth(c, widths[c]);
    m_details = new QPlainTextEdit;
    m_details->setObjectName(QStringLiteral("scanDetails"));
    m_details->setReadOnly(true);
    m_details->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_details->setPlaceholderText(QStringLiteral("选中一行，这里给出它的全部值"));
    auto *listAndDetails = new QSplitter(Qt::Vertical);
    listAndDetails->setObjectName(QStringLiteral("listSplitter"));
    listAndDetails->addWidget(m_list);
    listAndDetails->addWidget(m_details);
    listAndDetails->setStretchFactor(0, 3);
    listAndDetails->setStretchFactor(1, 1);
    buildListChoices(sideLayout);
    sideLayout->addWidget(m_search);
    sideLayout->addWidget(listAndDetails);

    m_splitter = new QSplitter(Qt::Horizontal);
    m_splitter->addWidget(m_canvas);
    m_splitter->addWidget(side);
    // Stretch factors govern how later resizing is shared out; setSizes() gives the first
    // division. A splitter state found in the settings replaces that division at the end of the
    // constructor.
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({1000, 400});
    setCentralWidget(m_splitter);

    // The dock has to exist before the toolbar, because buildToolBar() takes the dock's own toggle
    // action as its button.
    buildAcquisitionDock();
    buildToolBar();

    m_cursorText = new QLabel;
    m_cursorText->setObjectName(QStringLiteral("cursorReadout"));
    m_markerText = new QLabel;
    m_markerText->setObjectName(QStringLiteral("markerReadout"));
    m_progress = new QLabel;
    m_progress->setObjectName(QStringLiteral("indexProgress"));
    m_decodeNote = new QLabel;
    m_decodeNote->setObjectName(QStringLiteral("decodeNote"));
    m_decodeNote->setStyleSheet(QStringLiteral("color: #B03A2E;"));
    m_decodeNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_decodeNote->hide();
    // Long readouts are cut rather than widening the window past the screen.
    for (QLabel *label : {m_cursorText, m_markerText})
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_markerText->setMinimumWidth(260);
    statusBar()->addWidget(m_cursorText, 3);
    statusBar()->addWidget(m_markerText, 2);
    statusBar()->addWidget(m_decodeNote, 3);
    // A permanent widget stays in sight while a showMessage() text hides those added with
    // addWidget(), so progress can still be read during a search.
    statusBar()->addPermanentWidget(m_progress);

    // Single-shot, and started by onAdvanced() only when idle: a burst of advances gives one
    // redraw 500 ms after the first of them. Restarting it at each advance would put the redraw
    // off for as long as the capture keeps growing.
    m_viewPace.setSingleShot(true);
    m_viewPace.setInterval(kViewPaceMs);
    m_listPace.setSingleShot(true);
    m_listPace.setInterval(kListPaceMs);
    connect(&m_viewPace, &QTimer::timeout, m_canvas, &AnalyzerCanvas::onAdvanced);
    // The models are refreshed on this slower timer, so the list can hold fewer rows than the
    // follower has decoded. Code that is handed a row or a sample from elsewhere therefore
    // refreshes the model before looking it up.
    connect(&m_listPace, &QTimer::timeout, this, [this] {
        m_model->refresh();
        m_debugModel->refresh();
        updateListChoices();
        updateProgress();
    });

    connect(&capture, &WorkingCapture::changed, this, &AnalyzerWindow::onCaptureChanged);
    connect(m_follower.get(), &CaptureFollower::advanced, this, &AnalyzerWindow::onAdvanced);
    connect(m_follower.get(), &CaptureFollower::progressed, this, &AnalyzerWindow::updateProgress);
    connect(m_follower.get(), &CaptureFollower::restarted, this, &AnalyzerWindow::onRestarted);
    connect(m_follower.get(), &CaptureFollower::findingsChanged, this, &AnalyzerWindow::updateDecodeNote);
    // The same samples were decoded under other options, so row contents may differ and the scan
    // model starts over. The arrival log and the markers still fit these samples, which is why
    // this does not go through onRestarted().
    connect(m_follower.get(), &CaptureFollower::redecoded, this, [this] {
        m_model->reset();
        m_canvas->onRedecoded();
        updateProgress();
    });
    // The protocol may have become known or changed with this, so the choice of list and the
    // decode note, which both depend on it, are worked out again after the reset.
    connect(m_follower.get(), &CaptureFollower::debugRestarted, this, [this] {
        m_debugModel->reset();
        m_canvas->onDebugChanged();
        updateListChoices();
        updateDecodeNote();
    });
    connect(m_canvas, &AnalyzerCanvas::debugRecordClicked, this, &AnalyzerWindow::selectDebugRecord);
    connect(m_follower.get(), &CaptureFollower::failed, this,
            [this](const QString &reason) {
                statusBar()->showMessage(reason);
                updateProgress();
            });
    connect(m_canvas, &AnalyzerCanvas::cursorMoved, this, &AnalyzerWindow::updateReadout);
    connect(m_canvas, &AnalyzerCanvas::markersChanged, this, &AnalyzerWindow::updateReadout);
    // Together with the toggled() connection in buildToolBar() this forms a circle between canvas
    // and action. It comes to rest because QAction emits toggled() only when its checked state
    // really changes.
    connect(m_canvas, &AnalyzerCanvas::followingChanged, m_follow, &QAction::setChecked);
    connect(m_canvas, &AnalyzerCanvas::scanClicked, this, &AnalyzerWindow::selectRow);
    connect(m_canvas, &AnalyzerCanvas::deviceShareClicked, this, &AnalyzerWindow::showDeviceShare);
    connect(m_canvas, &AnalyzerCanvas::markerNameWanted, this, &AnalyzerWindow::askMarkerName);
    connect(m_canvas, &AnalyzerCanvas::traceLookWanted, this, &AnalyzerWindow::askTraceLook);
    // The connection belongs to the selection model made for the scan model. setListMode() has to
    // connect again after each swap, or the details would stop following the list.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { showDetails(current.isValid() ? current.row() : -1); });
    // A click or an activation moves the canvas to the row, whereas walking through the list with
    // the arrow keys changes just the current row and so the details below it. The mode is read at
    // the time of the click, so these two connections outlast a swap of models.
    const auto show = [this](const QModelIndex &index) {
        if (m_listMode == ListMode::Scans)
            showRow(index.row());
        else
            showDebugRow(index.row());
    };
    connect(m_list, &QTableView::clicked, this, show);
    connect(m_list, &QTableView::activated, this, show);
    // returnPressed() carries no modifiers, so Shift is read from the keyboard state at the moment
    // the signal arrives.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        search(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    });
    connect(m_searcher, &SearchRunner::finished, this, &AnalyzerWindow::onSearchFinished);
    connect(m_debugSearcher, &DebugSearchRunner::finished, this, &AnalyzerWindow::onDebugSearchFinished);
    // This timer repeats: ten times a second the status text is rewritten with the percentage of
    // whichever search is running. The finish handlers stop it first, since a later tick would
    // write over the result.
    m_searchPace.setInterval(kSearchPaceMs);
    connect(&m_searchPace, &QTimer::timeout, this, [this] {
        statusBar()->showMessage(QStringLiteral("查找“%1”… %2%").arg(m_lastQuery).arg(m_debugSearcher->isRunning() ? m_debugSearcher->percentDone() : m_searcher->percentDone()));
    });
    // Limited to the list itself, so that the copy key pressed in the search field or in the
    // details still copies the text marked there.
    auto *copyRows = new QShortcut(QKeySequence::Copy, m_list, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copyRows, &QShortcut::activated, this, &AnalyzerWindow::copySelectedRows);
    auto *next = new QShortcut(QKeySequence::FindNext, this);
    connect(next, &QShortcut::activated, this, [this] { search(false); });
    auto *previous = new QShortcut(QKeySequence::FindPrevious, this);
    connect(previous, &QShortcut::activated, this, [this] { search(true); });

    // Once the stored geometry is in place, the ordinary change path runs by hand, so a capture
    // that already holds samples is shown without waiting for its next changed() signal.
    restoreGeometryFromSettings();
    onCaptureChanged();
}

// A window that was hidden has saved its geometry in hideEvent(). One destroyed while still
// visible has not, and by the time the base class destructor hides it, this class's hideEvent()
// can no longer be reached.
AnalyzerWindow::~AnalyzerWindow()
{
    if (isVisible())
        saveGeometryToSettings();
}

void AnalyzerWindow::buildListChoices(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_protocolChoice = new QComboBox;
    m_protocolChoice->setObjectName(QStringLiteral("protocolChoice"));
    // In DebugProtocol's order: Auto, Jtag, Swd.
    m_protocolChoice->addItems({QStringLiteral("自动"), QStringLiteral("JTAG"), QStringLiteral("SWD")});
    m_protocolChoice->setToolTip(QStringLiteral("捕获所用的协议：自动（按 SWD 的线复位和包的帧判断）、JTAG 或 SWD；"
                                                "所选的记在捕获旁的 .meta 里"));
    m_listChoice = new QComboBox;
    m_listChoice->setObjectName(QStringLiteral("listMode"));
    // In ListMode's order.
    m_listChoice->addItems({QStringLiteral("扫描"), QStringLiteral("DP/AP 访问"), QStringLiteral("内存读写"), QStringLiteral("内核")});
    m_listChoice->setToolTip(QStringLiteral("列表里列出扫描、DP/AP 访问、内存读写或内核的寄存器与事件；导出的也是这一层"));
    auto *protocolLabel = new QLabel(QStringLiteral("协议"));
    protocolLabel->setBuddy(m_protocolChoice);
    auto *listLabel = new QLabel(QStringLiteral("列表"));
    listLabel->setBuddy(m_listChoice);
    row->addWidget(protocolLabel);
    row->addWidget(m_protocolChoice);
    row->addSpacing(8);
    row->addWidget(listLabel);
    row->addWidget(m_listChoice, 1);
    layout->addLayout(row);
    // Only what the user does is a choice: a value set from the .meta is none.
    connect(m_protocolChoice, &QComboBox::activated, this,
            [this](int index) { chooseProtocol(static_cast<analyzer::DebugProtocol>(index)); });
    // activated() fires even when the user picks the entry already shown, so choosing scans again
    // also counts as a choice. m_modeChosen is set first and from then on keeps
    // updateListChoices() from moving the list to accesses.
    connect(m_listChoice, &QComboBox::activated, this, [this](int index) {
        m_modeChosen = true;
        setListMode(static_cast<ListMode>(index));
    });
}

// The choice takes effect before it is saved: if neither .meta can be written, it still holds for
// this window and the user gets a message. A named protocol is marked as chosen by the .meta, the
// same standing it has when it is read back from there; Auto leaves the decision to detection.
void AnalyzerWindow::chooseProtocol(analyzer::DebugProtocol protocol)
{
    {
        // The combo is set here too, so that a caller other than the combo itself leaves it
        // showing the protocol in force.
        const QSignalBlocker block(m_protocolChoice);
        m_protocolChoice->setCurrentIndex(static_cast<int>(protocol));
    }
    m_debugOptions.protocol = protocol;
    m_debugOptions.chosenBy = protocol == analyzer::DebugProtocol::Auto ? analyzer::DebugAnalysisOptions::ChosenBy::Detection
                                                                        : analyzer::DebugAnalysisOptions::ChosenBy::Meta;
    applyDebugOptions();
    QString error;
    if (!saveBesideCapture([&](const QString &p, QString *e) { return saveProtocol(p, protocol, e); }, &error))
        statusBar()->showMessage(QStringLiteral("这一选择未能保存在捕获旁：%1").arg(error), kMessageMs);
}

void AnalyzerWindow::applyDebugOptions()
{
    // Options go over before sync(), the call that sets the follower to work. Path and length are
    // the current ones; without the call nothing here would prompt the follower until the capture
    // next changes.
    m_follower->setDebugOptions(m_debugOptions);
    m_follower->sync(m_capture.path(), m_capture.length());
}

// Called again as the capture grows, because the protocol may be recognised late. It moves the
// list in one direction, from scans to accesses; when the protocol turns out otherwise later, the
// list stays where it is.
void AnalyzerWindow::updateListChoices()
{
    // SWD has no scans: its list is of accesses, unless the user said otherwise.
    const bool swd = m_follower->debug().protocol() == analyzer::DebugProtocol::Swd;
    if (swd && m_listMode == ListMode::Scans && !m_modeChosen)
        setListMode(ListMode::Accesses);
}

void AnalyzerWindow::setListMode(ListMode mode)
{
    {
        // The combo is set before the early return below, so it is put right even when the mode
        // itself does not change. Blocking its signals keeps this from looking like a new
        // selection to a listener.
        const QSignalBlocker block(m_listChoice);
        m_listChoice->setCurrentIndex(static_cast<int>(mode));
    }
    if (mode == m_listMode)
        return;
    m_listMode = mode;
    m_searchFrom = 0;
    if (mode == ListMode::Scans) {
        m_list->setModel(m_model);
    } else {
        // Mode first, then refresh, then the view: the mode decides which records the model lists,
        // and the view should meet a model that already has its rows.
        m_debugModel->setMode(mode);
        m_debugModel->refresh();
        m_list->setModel(m_debugModel);
    }
    // The view's selection model goes with the model it was made for.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { showDetails(current.isValid() ? current.row() : -1); });
    const bool scans = mode == ListMode::Scans;
    const int widths[] = {40, 40, 80, 80, 66, 66};
    const int debugWidths[] = {40, 30, 80, 84, 44, 58};
    for (int c = 0; c < 6; ++c)
        m_list->setColumnWidth(c, scans ? widths[c] : debugWidths[c]);
    m_search->setPlaceholderText(scans ? QStringLiteral("查找扫描：IR、DR、复位、十六进制值或厂商名，回车（Shift+回车向前）")
                                 : mode == ListMode::Memory ? QStringLiteral("查找内存读写：地址或值的十六进制，回车（Shift+回车向前）")
                                 : mode == ListMode::Core   ? QStringLiteral("查找内核记录：寄存器名、halt/step/run/reset 或值的十六进制，回车（Shift+回车向前）")
                                                            : QStringLiteral("查找访问：寄存器名、ACK 或值的十六进制，回车（Shift+回车向前）"));
    // The selection model made for the new model starts without a current row, so no
    // currentRowChanged() comes to replace the old layer's text.
    m_details->clear();
}

void AnalyzerWindow::searchDebug(const QString &query, bool backward)
{
    // The records are decoded again a chunk at a time, from the row on: a
    // near match answers at once, a long capture without one takes a while.
    m_debugModel->refresh();
    const QModelIndex current = m_list->currentIndex();
    // Forward starts at the row after the current one; backward hands over the current row as the
    // bound to search before. With row 5 current that is 6 or 5. With no current row in a list of
    // 20, it is 0 or 20, the top or just past the end.
    const int from = current.isValid() ? current.row() + (backward ? 0 : 1) : (backward ? m_debugModel->rowCount() : 0);
    m_lastQuery = query;
    m_searcher->cancel(); // one search at a time, whichever list it is over
    // The layer is remembered because the search outlives this call and the user may turn the list
    // to another one before it ends.
    m_debugSearchKind = kindOfList(m_listMode);
    m_debugSearcher->start(m_follower->debug(), m_capture.path(), m_debugSearchKind, query, from, backward);
    m_searchPace.start();
    statusBar()->showMessage(QStringLiteral("查找“%1”…").arg(query));
}

void AnalyzerWindow::onDebugSearchFinished(const DebugListModel::Found &found)
{
    m_searchPace.stop();
    // The list may have turned to another layer meanwhile: its row numbers
    // are not the search's.
    m_debugModel->refresh();
    // The row's presence is tested first, which makes it valid to dereference in the last test.
    // That test runs against the model just refreshed, since the search may have found a record
    // the list had not loaded yet.
    if (!found.row || kindOfList(m_listMode) != m_debugSearchKind || *found.row >= m_debugModel->rowCount()) {
        statusBar()->showMessage(QStringLiteral("未找到“%1”。").arg(m_lastQuery), kMessageMs);
        return;
    }
    showDebugRow(*found.row);
    if (found.wrapped)
        statusBar()->showMessage(QStringLiteral("已从头查找。"), kMessageMs);
    else
        statusBar()->clearMessage();
}

// Answers a click on the canvas, which knows a record by its first sample and not by its row. The
// list is turned to the record's layer before the lookup, because rowStarting() searches the layer
// the model now lists. The canvas is not told to move, so the view stays put under the mouse; when
// no row starts at that sample, the selection is left alone.
void AnalyzerWindow::selectDebugRecord(DebugKind kind, std::int64_t first)
{
    if (m_listMode != listOfKind(kind))
        setListMode(listOfKind(kind));
    m_debugModel->refresh();
    if (const std::optional<int> row = m_debugModel->rowStarting(first)) {
        const QModelIndex index = m_debugModel->index(*row, 0);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_list->scrollTo(index);
    }
}

// The way from list to canvas: the row's sample range is shown there, then the row is made
// current. A click has done that last step already, but a search result has not. Making it current
// also fills the details, through currentRowChanged().
void AnalyzerWindow::showDebugRow(int row)
{
    const auto samples = m_debugModel->samplesOf(row);
    if (!samples)
        return;
    m_canvas->showDebugRecord(kindOfList(m_listMode), samples->first, samples->second);
    const QModelIndex index = m_debugModel->index(row, 0);
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list->scrollTo(index);
}

void AnalyzerWindow::buildToolBar()
{
    m_toolBar = addToolBar(QStringLiteral("波形分析"));
    m_toolBar->setObjectName(QStringLiteral("analyzerToolBar"));
    m_toolBar->setMovable(false);
    // Marks the end of the sources: addSourceAction() inserts in front of this separator, so they
    // stand at the left in the order they were added, ahead of the view's tools.
    m_sourceEnd = m_toolBar->addSeparator();
    m_sourceEnd->setVisible(false); // until a source is added

    QAction *fit = m_toolBar->addAction(QStringLiteral("全部"), m_canvas, &AnalyzerCanvas::fitAll);
    fit->setObjectName(QStringLiteral("fitAll"));
    fit->setToolTip(QStringLiteral("整个捕获 (fit all)，Ctrl+0"));
    fit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    // Zooming in passes the reciprocal of the zoom-out factor, so a step in and a step out
    // multiply to 1. The action has no text yet; setCompact() supplies it in the length that fits.
    m_zoomIn = m_toolBar->addAction(QString(), this, [this] { m_canvas->zoomBy(1 / kZoomStepFactor); });
    m_zoomIn->setObjectName(QStringLiteral("zoomIn"));
    m_zoomIn->setShortcut(QKeySequence::ZoomIn); // from anywhere in the window, not only the traces
    m_zoomIn->setToolTip(QStringLiteral("放大，+"));
    m_zoomOut = m_toolBar->addAction(QString(), this, [this] { m_canvas->zoomBy(kZoomStepFactor); });
    m_zoomOut->setObjectName(QStringLiteral("zoomOut"));
    m_zoomOut->setShortcut(QKeySequence::ZoomOut);
    m_zoomOut->setToolTip(QStringLiteral("缩小，−"));
    m_zoomMarkers = m_toolBar->addAction(QString(), this, [this] {
        if (!m_canvas->zoomToMarkers())
            statusBar()->showMessage(QStringLiteral("先放好标记 A 和 B：Ctrl+单击放 A，Ctrl+右击放 B，或按 A / B 键。"), kMessageMs);
    });
    m_zoomMarkers->setObjectName(QStringLiteral("zoomToMarkers"));
    m_zoomMarkers->setToolTip(QStringLiteral("显示标记 A 到 B 之间；按住 Shift 拖动可放大到拖出的一段"));
    m_follow = m_toolBar->addAction(QString());
    m_follow->setObjectName(QStringLiteral("followNewest"));
    m_follow->setCheckable(true);
    // Set before toggled() is connected, so taking over the canvas's state does not call
    // setFollowing() back on it.
    m_follow->setChecked(m_canvas->isFollowing());
    m_follow->setToolTip(QStringLiteral("视图随最新样本滚动；缩放时保持，向回平移、转到或选中扫描即关闭，End 键重新打开"));
    connect(m_follow, &QAction::toggled, m_canvas, &AnalyzerCanvas::setFollowing);
    m_toolBar->addSeparator();

    m_goToLabel = new QLabel;
    m_toolBar->addWidget(m_goToLabel);
    m_goTo = new QLineEdit;
    m_goTo->setObjectName(QStringLiteral("goToSample"));
    m_goTo->setPlaceholderText(QStringLiteral("样本号，回车"));
    m_toolBar->addWidget(m_goTo);
    connect(m_goTo, &QLineEdit::returnPressed, this, &AnalyzerWindow::goToSample);
    m_toolBar->addSeparator();
    auto *exportMenu = new QMenu(this);
    exportMenu->setObjectName(QStringLiteral("exportMenu"));
    const struct {
        const char *name;
        const char *text;
        analyzer::OutputFormat format;
        bool betweenMarkers;
    } kExports[] = {
        {"exportListCsv", "扫描列表 → CSV…", analyzer::OutputFormat::Csv, false},
        {"exportListJsonl", "扫描列表 → jsonl…", analyzer::OutputFormat::Jsonl, false},
        {"exportMarkedCsv", "标记 A 到 B 之间 → CSV…", analyzer::OutputFormat::Csv, true},
        {"exportMarkedJsonl", "标记 A 到 B 之间 → jsonl…", analyzer::OutputFormat::Jsonl, true},
    };
    for (const auto &e : kExports) {
        // These texts are plain char literals with characters beyond Latin-1, so they must be read
        // as UTF-8. The object names below are ASCII, for which Latin-1 is enough.
        QAction *a = exportMenu->addAction(QString::fromUtf8(e.text));
        a->setObjectName(QLatin1String(e.name));
        // Copied into locals so that the lambda holds values. The table lives on this function's
        // stack, and a reference to its entry would dangle by the time the menu is used.
        const auto format = e.format;
        const bool between = e.betweenMarkers;
        connect(a, &QAction::triggered, this, [this, format, between] { chooseExport(format, between); });
    }
    exportMenu->addSeparator();
    QAction *copy = exportMenu->addAction(QStringLiteral("复制选中的行"), this, &AnalyzerWindow::copySelectedRows);
    copy->setObjectName(QStringLiteral("copyRows"));
    m_exportAction = m_toolBar->addAction(QStringLiteral("导出"));
    m_exportAction->setObjectName(QStringLiteral("exportLines"));
    m_exportAction->setMenu(exportMenu);
    m_exportAction->setToolTip(QStringLiteral("扫描列表或标记之间的解码，按 kestrix-analyze 的格式写成 CSV 或 jsonl"));
    // The export action has no slot of its own, so its button opens the menu at a plain click. The
    // button exists only because the toolbar made one for the action, hence the lookup and the
    // cast.
    if (auto *button = qobject_cast<QToolButton *>(m_toolBar->widgetForAction(m_exportAction)))
        button->setPopupMode(QToolButton::InstantPopup);
    QAction *panel = m_acquisitionDock->toggleViewAction();
    panel->setText(QStringLiteral("采集"));
    panel->setObjectName(QStringLiteral("showAcquisition"));
    panel->setToolTip(QStringLiteral("显示或隐藏采集面板"));
    m_toolBar->addAction(panel);
    // Gives the zoom, follow and go-to widgets their first texts. It writes to each of them, so it
    // must come after they are all created.
    setCompact(false);
}

void AnalyzerWindow::buildAcquisitionDock()
{
    // Where captures come from and how their bits read: beside the view,
    // never in its toolbar, so the view's own tools always have room.
    m_acquisitionDock = new QDockWidget(QStringLiteral("采集"), this);
    m_acquisitionDock->setObjectName(QStringLiteral("KX_Acquisition"));
    m_acquisitionDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                                   | QDockWidget::DockWidgetFloatable);
    auto *panel = new QWidget;
    m_acquisitionLayout = new QVBoxLayout(panel);
    m_acquisitionLayout->setContentsMargins(6, 2, 6, 4);
    m_acquisitionLayout->setSpacing(4);

    m_gapBit = new QCheckBox(QStringLiteral("第 4 位标记丢失样本"));
    m_gapBit->setObjectName(QStringLiteral("gapBit"));
    m_gapBit->setToolTip(QStringLiteral("捕获来自本项目的嗅探器固件时勾选：第 4 位置位的样本之前有样本丢失 (gap bit)。"
                                        "其他设备可能随意设置此位。选择保存在捕获旁。"));
    connect(m_gapBit, &QCheckBox::toggled, this, &AnalyzerWindow::onGapBitToggled);
    m_gapWindow = new QSpinBox;
    m_gapWindow->setObjectName(QStringLiteral("gapWindow"));
    m_gapWindow->setRange(1, CaptureMeta::kMaxGapWindow);
    // The default is set before valueChanged() is connected. The other way round,
    // onGapWindowChanged() could run during construction and write the default beside the capture
    // as if the user had chosen it.
    m_gapWindow->setValue(static_cast<int>(analyzer::kDefaultGapWindow));
    m_gapWindow->setPrefix(QStringLiteral("窗口 W "));
    m_gapWindow->setToolTip(QStringLiteral("嗅探器固件的窗口 W：标记之前这么多个样本可能已在丢失之后。"
                                           "发布的流式固件为 64。选择保存在捕获旁。"));
    connect(m_gapWindow, &QSpinBox::valueChanged, this, &AnalyzerWindow::onGapWindowChanged);
    auto *gapRow = new QHBoxLayout;
    gapRow->addWidget(m_gapBit);
    gapRow->addWidget(m_gapWindow);
    gapRow->addStretch(1);
    m_acquisitionLayout->addLayout(gapRow);
    // How the chain divides the scans: what the capture showed, or what the user sets.
    auto *chainButton = new QPushButton(QStringLiteral("扫描链…"));
    chainButton->setObjectName(QStringLiteral("editChain"));
    chainButton->setToolTip(QStringLiteral("链上各设备的 IDCODE、名称与 IR 长度（dev0 最靠近 TDO）；"
                                           "设定的 IR 长度保存在捕获旁 (chain=)"));
    connect(chainButton, &QPushButton::clicked, this, &AnalyzerWindow::editChain);
    m_deviceRows = new QCheckBox(QStringLiteral("每个设备一行"));
    m_deviceRows->setObjectName(QStringLiteral("deviceRows"));
    m_deviceRows->setToolTip(QStringLiteral("链已知时，扫描下方为每个设备画一行：它的指令或它那部分数据"));
    connect(m_deviceRows, &QCheckBox::toggled, this, [this](bool on) { m_canvas->setDeviceRows(on); });
    auto *chainRow = new QHBoxLayout;
    chainRow->addWidget(chainButton);
    chainRow->addWidget(m_deviceRows);
    chainRow->addStretch(1);
    m_acquisitionLayout->addLayout(chainRow);
    m_acquisitionDock->setWidget(panel);
    addDockWidget(Qt::BottomDockWidgetArea, m_acquisitionDock);
}

void AnalyzerWindow::setCompact(bool compact)
{
    m_compact = compact;
    m_zoomIn->setText(compact ? QStringLiteral("+") : QStringLiteral("放大 +"));
    m_zoomOut->setText(compact ? QStringLiteral("−") : QStringLiteral("缩小 −"));
    m_zoomMarkers->setText(compact ? QStringLiteral("A↔B") : QStringLiteral("缩放到标记"));
    m_follow->setText(compact ? QStringLiteral("跟随") : QStringLiteral("跟随最新"));
    m_goToLabel->setText(compact ? QStringLiteral(" 转到 ") : QStringLiteral(" 转到样本 "));
    m_goTo->setFixedWidth(compact ? 96 : 140);
}

void AnalyzerWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // At 1200 pixels the long texts are used, at 1199 the short ones. The comparison with
    // m_compact leaves the toolbar alone until a resize crosses that limit.
    const bool compact = width() < kCompactBelowPx;
    if (compact != m_compact)
        setCompact(compact);
}

void AnalyzerWindow::addSourceAction(QAction *action)
{
    m_toolBar->insertAction(m_sourceEnd, action);
    m_sourceEnd->setVisible(true);
}

void AnalyzerWindow::addSourceWidget(QWidget *widget)
{
    // Inserts before the last entry, not after it. With the gap row and the chain row in place the
    // count is 2, so the first widget goes to index 1, between them; the next goes to index 2,
    // behind the first and still above the chain row.
    m_acquisitionLayout->insertWidget(m_acquisitionLayout->count() - 1, widget);
}

void AnalyzerWindow::keepWithinScreen()
{
    // At 2× scale the default (or a size kept from a bigger screen) can be
    // wider than the screen: shrink to it and move onto it.
    const QScreen *where = screen();
    if (!where)
        return;
    const QRect room = where->availableGeometry();
    // The title bar and borders, which resize() does not count but the screen does. Their size is
    // taken off the room before the window is measured against it.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize most(room.width() - frame.width(), room.height() - frame.height());
    // The minimum is itself cut to the room, so the result cannot exceed the screen even when the
    // minimum would. With 1264 x 661 available, the default 1400 x 640 becomes 1264 x 640, given a
    // smaller minimum.
    const QSize fitting = size().boundedTo(most).expandedTo(minimumSizeHint().boundedTo(most));
    if (fitting != size())
        resize(fitting);
    QRect placed = frameGeometry();
    if (!room.contains(placed)) {
        // QRect::right() is left + width - 1, hence the + 1: on a screen from 0 to 1279, a frame
        // 1000 wide may start at 280 at most. For a frame wider than the room that bound would
        // fall below room.left(), and std::clamp needs its bounds in order; std::max() sees to
        // that and keeps the left edge visible.
        placed.moveLeft(std::clamp(placed.left(), room.left(), std::max(room.left(), room.right() - placed.width() + 1)));
        placed.moveTop(std::clamp(placed.top(), room.top(), std::max(room.top(), room.bottom() - placed.height() + 1)));
        move(placed.topLeft());
    }
}

void AnalyzerWindow::showAndRaise()
{
    // The capture is taken in and the size fitted before show(), so the window appears with its
    // current title and already in place.
    onCaptureChanged();
    keepWithinScreen();
    show();
    raise();
    activateWindow();
    m_canvas->setFocus(); // the view's keys work at once
}

void AnalyzerWindow::onCaptureChanged()
{
    const QString path = m_capture.path();
    // Side files are read again for another capture, and when one becomes
    // saved (a finished import or capture has written its runs by then).
    const bool savedNow = m_capture.isSaved() && !m_wasSaved;
    m_wasSaved = m_capture.isSaved();
    // A source may write the rate into the .meta once it knows it.
    const QDateTime metaStamp = path.isEmpty() ? QDateTime() : QFileInfo(CaptureMeta::metaPathFor(path)).lastModified();
    // A missing .meta gives an invalid time, so its creation and removal count as changes just as
    // a rewrite does. The window's own writes alter the stamp too; the next change of the capture
    // then loads back what was saved.
    const bool metaChanged = metaStamp != m_metaStamp;
    m_metaStamp = metaStamp;
    // Four reasons to read the side files again: another path, a length below what is already
    // indexed (the content was cut or replaced), the step to saved, or a new .meta. Plain growth
    // meets none of them and goes straight to sync() below.
    if (path != m_follower->path() || m_capture.length() < m_follower->indexed() || savedNow || metaChanged) {
        m_side = loadSideData(path, m_capture.length());
        // With the signals live, setting the loaded values would run onGapBitToggled() and
        // onGapWindowChanged(), which decode anew and write to disk. The blockers last to the end
        // of this branch.
        const QSignalBlocker block(m_gapBit);
        m_gapBit->setChecked(m_side.gapBit);
        const QSignalBlocker blockWindow(m_gapWindow);
        m_gapWindow->setValue(m_side.gapWindow);
        // Told directly, because the blocked checkbox does not pass its new state on.
        m_canvas->setGapMarks(m_side.gapBit);
        m_follower->setDecoderOptions(m_side.decoder);
        m_follower->setGivenChain(m_side.chain);
        m_debugOptions = debugOptionsFromMeta(CaptureMeta::load(path));
        {
            const QSignalBlocker blockProtocol(m_protocolChoice);
            m_protocolChoice->setCurrentIndex(static_cast<int>(m_debugOptions.protocol));
        }
        // This includes a sync(), so it stands after the decoder options, the given chain and the
        // debug options are in place; a new capture is then decoded with its own settings from the
        // start.
        applyDebugOptions();
        m_canvas->setTimeBase(m_side.time);
        m_canvas->setResetTraces(m_side.decoder.trstBit, m_side.decoder.srstBit);
        m_model->setTimeBase(m_side.time);
        m_canvas->setTraceLooks(m_side.looks);
        if (!m_side.problem.isEmpty() && m_capture.isSaved())
            statusBar()->showMessage(m_side.problem, kMessageMs);
        // A capture continuing a file of the user's goes by that file's name.
        const QString named = m_capture.userFile().isEmpty() ? path : m_capture.userFile();
        setWindowTitle(named.isEmpty() ? QStringLiteral("波形分析")
                                       : QStringLiteral("波形分析 - %1").arg(QFileInfo(named).fileName()));
    }
    m_follower->sync(path, m_capture.length()); // the labels follow at the list's pace
    if (!m_watching.isValid())
        m_watching.start();
    // Records the length against seconds since this window first looked: 2.5e9 ns is noted as 2.5.
    // It follows sync() so that a restart signalled from there clears the log before this note,
    // not after it.
    m_arrivals.note(m_capture.length(), static_cast<double>(m_watching.nsecsElapsed()) / 1e9);
    // A capture the user opened or saved is whole: the debug layers end
    // where it ends, as kestrix-analyze's do.
    m_follower->setWhole(m_capture.isSaved());
}

void AnalyzerWindow::updateDecodeNote()
{
    // The checks are JTAG's: on SWD's two wires they would warn of nothing
    // real, and kestrix-analyze runs none there.
    const bool swd = m_follower->debug().protocol() == analyzer::DebugProtocol::Swd;
    const QString note = swd ? QString() : decodeNote(m_follower->decoded().findings());
    m_decodeNote->setText(note);
    // The label may be cut when the status bar is narrow, so the tooltip carries the full note.
    m_decodeNote->setToolTip(note);
    m_decodeNote->setVisible(!note.isEmpty());
}

void AnalyzerWindow::onRestarted()
{
    m_arrivals.clear(); // the next note says what the other capture holds already
    updateDecodeNote();
    // The resets below bring the canvas and both lists up to date, so a tick still pending from
    // the former capture would only repeat that work.
    m_viewPace.stop();
    m_listPace.stop();
    m_searchFrom = 0;
    m_searchPace.stop();
    m_debugSearcher->cancel(); // its rows are the other capture's
    m_model->reset();
    m_debugModel->reset();
    m_canvas->onRestarted();
    updateReadout();
}

void AnalyzerWindow::onAdvanced()
{
    // A capture growing at the line rate advances at every tick; the screen
    // follows at its own, slower pace, the list slower still.
    if (!m_viewPace.isActive())
        m_viewPace.start();
    if (!m_listPace.isActive())
        m_listPace.start();
}

// How the user looks at a capture is no sample: it is kept beside the capture
// and beside the file of the user's that the capture continues, as it always was.
bool AnalyzerWindow::saveBesideCapture(const std::function<bool(const QString &, QString *)> &write, QString *error)
{
    // A failure at one path does not keep the other from being written; the result is false if
    // either failed. Empty paths are skipped, so a capture that continues no file of the user's is
    // saved in one place, and with no path at all the result is true.
    bool ok = true;
    for (const QString &path : {m_capture.path(), m_capture.userFile()}) {
        if (!path.isEmpty() && !write(path, error))
            ok = false;
    }
    return ok;
}

void AnalyzerWindow::onGapBitToggled(bool on)
{
    m_canvas->setGapMarks(on);
    // The bit is held in several places that must agree: the canvas's marks, m_side for the
    // readout and for later reloads, the scan decoder's options, and the scan options inside the
    // debug options.
    m_side.gapBit = on;
    m_side.decoder.gapBit = on;
    m_follower->setDecoderOptions(m_side.decoder);
    m_debugOptions.scans.gapBit = on;
    m_follower->setDebugOptions(m_debugOptions);
    m_follower->sync(m_capture.path(), m_capture.length());
    // The cursor's text depends on the gap bit as well, and no cursor movement would otherwise
    // bring it up to date.
    updateReadout();
    QString error;
    if (!saveBesideCapture([&](const QString &p, QString *e) { return saveGapBit(p, on, e); }, &error))
        statusBar()->showMessage(QStringLiteral("这一选择未能保存在捕获旁：%1").arg(error), kMessageMs);
}

// Works like onGapBitToggled(), but the canvas and the readout are left out: neither is given the
// window's size, which goes to the decoders alone.
void AnalyzerWindow::onGapWindowChanged(int window)
{
    m_side.gapWindow = window;
    m_side.decoder.gapWindow = window;
    m_follower->setDecoderOptions(m_side.decoder);
    m_debugOptions.scans.gapWindow = window;
    m_follower->setDebugOptions(m_debugOptions);
    m_follower->sync(m_capture.path(), m_capture.length());
    QString error;
    if (!saveBesideCapture([&](const QString &p, QString *e) { return saveGapWindow(p, window, e); }, &error))
        statusBar()->showMessage(QStringLiteral("这一选择未能保存在捕获旁：%1").arg(error), kMessageMs);
}

void AnalyzerWindow::editChain()
{
    // The chain where the user is looking: a chain can change after a
    // reset and another chain read.
    const std::optional<std::int64_t> at = lookedAtSample();
    const analyzer::ChainModel chain = at ? m_follower->decoded().chainAt(m_reader, *at) : m_follower->decoded().chain();
    const QString where = at ? QStringLiteral("样本 %1 处").arg(sampleNumberShown(*at, m_side.time)) : QString();
    auto *editor = new ChainEditor(chain, m_side.chain, where, this);
    // open() returns at once, so the answer comes later through accepted(). The editor can still
    // be read then, because Qt deletes a dialog with this attribute after the signal has been
    // handled.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &QDialog::accepted, this, [this, editor] {
        // Accepting with another choice than Save sends an empty list down the same path, so that
        // no chain is given any more.
        applyChain(editor->choice() == ChainEditor::Choice::Save ? editor->lengths() : std::vector<int>{});
    });
    editor->open();
}

std::optional<std::int64_t> AnalyzerWindow::lookedAtSample() const
{
    // A marker the user placed, else the scan chosen, else the view's middle.
    if (const auto a = m_canvas->markerA())
        return a;
    if (const auto b = m_canvas->markerB())
        return b;
    const std::int64_t length = m_follower->decoded().length();
    // With no samples there is nothing to look at, and the clamp at the end would get an upper
    // bound below its lower one.
    if (length <= 0)
        return std::nullopt;
    if (m_listMode == ListMode::Scans) {
        if (const QModelIndex current = m_list->currentIndex(); current.isValid()) {
            // The scan's last sample counts from 1, so a scan ending at sample 120 gives index
            // 119. A row that can no longer be read falls through to the middle of the view.
            if (const std::optional<ScanRow> scan = m_model->rowAt(current.row()))
                return std::min(scan->last - 1, length - 1);
        }
    }
    const Viewport v = m_canvas->viewport();
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(v.xToSample(v.width / 2.0)), 0, length - 1);
}

void AnalyzerWindow::showDeviceShare(std::int64_t row, int device)
{
    // Set before selectRow(), since making the row current runs showDetails(), which drops a
    // device that belongs to another row. The call after it covers a row that was current already:
    // no currentRowChanged() comes then, and the details would keep showing the device clicked
    // before.
    m_detailsDevice = {row, device};
    selectRow(row);
    showDetails(row);
}

void AnalyzerWindow::applyChain(const std::vector<int> &irLengths)
{
    // m_side.chain is what the chain editor opens with next time; the follower and the debug
    // options get the same lengths, so scans and accesses are divided alike. An empty list means
    // no chain is given.
    m_side.chain = irLengths;
    m_follower->setGivenChain(irLengths);
    // The JTAG-DP is found in the same chain, as kestrix-analyze finds it with chain=.
    m_debugOptions.scans.chain = irLengths;
    m_debugOptions.jtagDp.irLengths = irLengths;
    m_follower->setDebugOptions(m_debugOptions);
    m_follower->sync(m_capture.path(), m_capture.length());
    QString error;
    if (!saveBesideCapture([&](const QString &p, QString *e) { return saveChain(p, irLengths, e); }, &error))
        statusBar()->showMessage(QStringLiteral("扫描链未能保存在捕获旁：%1").arg(error), kMessageMs);
}

void AnalyzerWindow::updateReadout()
{
    const auto cursor = m_canvas->cursorSample();
    QString text;
    if (cursor) {
        const auto levels = m_canvas->levelsAt(*cursor);
        text = levels ? cursorText(*cursor, *levels, m_side.time, m_side.gapBit,
                                   {m_side.decoder.trstBit, m_side.decoder.srstBit})
                      : QStringLiteral("样本 %1 读不到（捕获文件已改变）").arg(sampleNumberText(*cursor + 1));
    }
    // Relies on the canvas having a cursor bit whenever it reports a pulse, both being about the
    // trace under the mouse.
    if (const auto pulse = m_canvas->pulseUnderCursor())
        text += QStringLiteral("    ") + pulseText(QString::fromLatin1(traceName(*m_canvas->cursorBit())), *pulse, m_side.time);
    m_cursorText->setText(text);
    m_markerText->setText(markerText(m_canvas->markerA(), m_canvas->markerB(), m_side.time, m_canvas->markerName(false),
                                     m_canvas->markerName(true)));
}

void AnalyzerWindow::askMarkerName(bool b)
{
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("标记名称"),
                                               QStringLiteral("标记 %1 的名称（留空则不命名）：").arg(b ? QLatin1Char('B') : QLatin1Char('A')),
                                               QLineEdit::Normal, m_canvas->markerName(b), &ok);
    // Only ok tells a cancelled dialog from an emptied field: cancelling keeps the old name, while
    // confirming an empty one removes it.
    if (ok)
        m_canvas->setMarkerName(b, name);
}

void AnalyzerWindow::askTraceLook(int row, bool colour)
{
    // Works on a copy, so leaving either dialog changes nothing. The row indexes this array and
    // kTraceRows directly and must therefore lie between 0 and kTraceCount - 1.
    std::array<TraceLook, kTraceCount> looks = m_canvas->traceLooks();
    TraceLook &look = looks[static_cast<std::size_t>(row)];
    const QString wire = QString::fromLatin1(kTraceRows[static_cast<std::size_t>(row)].name);
    if (colour) {
        const QColor chosen = QColorDialog::getColor(m_canvas->traceColour(row), this, QStringLiteral("%1 的颜色").arg(wire));
        if (!chosen.isValid())
            return;
        // rgb() carries the alpha in its top byte; the mask drops it, turning 0xFFB03A2E into
        // 0xB03A2E.
        look.colour = chosen.rgb() & 0xFFFFFF;
    } else {
        bool ok = false;
        const QString name = QInputDialog::getText(this, QStringLiteral("通道名称"),
                                                   QStringLiteral("%1 显示为（留空则为 %1）：").arg(wire),
                                                   QLineEdit::Normal, look.name, &ok);
        if (!ok)
            return;
        // Trimmed before it is cut, so that leading spaces do not use up the 24 characters.
        look.name = name.trimmed().left(24);
    }
    setTraceLooks(looks);
}

void AnalyzerWindow::setTraceLooks(const std::array<TraceLook, kTraceCount> &looks)
{
    m_canvas->setTraceLooks(looks);
    m_side.looks = looks;
    QString error;
    if (!saveBesideCapture([&](const QString &p, QString *e) { return saveTraceLooks(p, looks, e); }, &error))
        statusBar()->showMessage(QStringLiteral("这一选择未能保存在捕获旁：%1").arg(error), kMessageMs);
}

void AnalyzerWindow::updateProgress()
{
    const qint64 target = m_follower->target();
    const qint64 done = m_follower->indexed();
    const qint64 decoded = m_follower->decodeProgress();
    // A percentage only while a real stretch is left: a live capture that
    // the index follows within a slice reads as its length, never "99%".
    const bool busy = m_follower->isBusy();
    // Indexing is reported before decoding, which follows behind it. A target more than a slice
    // ahead cannot be zero, so the division is sound, and it rounds down: 30 of 120 million reads
    // as 25%, 999 of 1000 as 99%.
    if (busy && target - done > CaptureFollower::kSliceBytes)
        m_progress->setText(QStringLiteral("索引 %1%").arg(done * 100 / target));
    else if (busy && target - decoded > CaptureFollower::kSliceBytes / CaptureFollower::kDecodeShare)
        m_progress->setText(QStringLiteral("解码 %1%").arg(decoded * 100 / target));
    else if (!m_follower->error().isEmpty())
        m_progress->setText(QStringLiteral("%1 样本（其后读不到）").arg(sampleNumberText(done)));
    else
        m_progress->setText(QStringLiteral("%1 样本").arg(sampleNumberText(done)));
}

// Does at once what the running pace timers would do later, stopping each first so that the work
// is not done twice. A timer at rest means nothing is waiting for its part.
void AnalyzerWindow::catchUp()
{
    if (m_viewPace.isActive()) {
        m_viewPace.stop();
        m_canvas->onAdvanced();
    }
    if (m_listPace.isActive()) {
        m_listPace.stop();
        m_model->refresh();
        m_debugModel->refresh();
        updateListChoices();
    }
    updateProgress();
}

void AnalyzerWindow::selectRow(std::int64_t row)
{
    if (m_listMode != ListMode::Scans)
        setListMode(ListMode::Scans); // a scan was chosen on the canvas or found
    if (row >= m_model->rowCount())
        m_model->refresh(); // a scan the list has not caught up with yet
    // Checked after the refresh, so a row just decoded is accepted. Past this point the row is
    // below an int row count, which makes the narrowing cast valid.
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex index = m_model->index(static_cast<int>(row), 0);
    // Fills the details through currentRowChanged(). The canvas is not moved, so a scan clicked
    // there does not shift under the mouse; showRow() is the call that moves it.
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list->scrollTo(index);
    m_searchFrom = row + 1;
}

void AnalyzerWindow::showDetails(std::int64_t row)
{
    if (m_listMode != ListMode::Scans) {
        m_details->setPlainText(m_debugModel->details(static_cast<int>(row)));
        return;
    }
    // A negative row stands for no current row and gives empty details. A row whose scan cannot be
    // read back ends the same way.
    const std::optional<ScanRow> scan = row >= 0 ? m_model->rowAt(row) : std::nullopt;
    if (m_detailsDevice && m_detailsDevice->first != row)
        m_detailsDevice.reset(); // another row was chosen: the whole scan
    QString text = scan ? scanDetails(*scan, m_side.time) : QString();
    if (scan && m_detailsDevice) {
        // The device clicked on first, then the scan it is part of.
        if (const QString share = deviceShareDetails(*scan, m_detailsDevice->second); !share.isEmpty())
            text = share + QStringLiteral("\n\n") + text;
    }
    m_details->setPlainText(text);
}

void AnalyzerWindow::showRow(std::int64_t row)
{
    // The row is read again here, since being listed does not mean the file still holds it. On
    // failure neither the view nor the selection changes.
    const std::optional<ScanRow> scan = m_model->rowAt(row);
    if (!scan) {
        statusBar()->showMessage(QStringLiteral("这一行已读不到：捕获文件可能已改变。"), kMessageMs);
        return;
    }
    m_canvas->showScan(*scan);
    selectRow(row);
}

void AnalyzerWindow::search(bool backward)
{
    const QString query = m_search->text().trimmed();
    if (query.isEmpty())
        return;
    if (m_listMode != ListMode::Scans) {
        searchDebug(query, backward);
        return;
    }
    // From the row after the selected one (before it, going back), over
    // every row the capture has decoded to, whatever the list shows yet.
    const QModelIndex current = m_list->currentIndex();
    const std::int64_t rows = m_follower->decoded().rowCount();
    SearchRequest request;
    request.path = m_capture.path();
    // The bound is the decoder's row count when the search starts, so a growing capture does not
    // push the end further away, and rows the list has yet to load are searched too.
    request.rowCount = rows;
    request.backward = backward;
    request.fromRow = current.isValid() ? current.row() + (backward ? 0 : 1) : (backward ? rows : 0);
    m_lastQuery = query;
    m_debugSearcher->cancel();
    m_searcher->start(request, query);
    m_searchPace.start();
    statusBar()->showMessage(QStringLiteral("查找“%1”…").arg(query));
}

bool AnalyzerWindow::isSearching() const
{
    return m_searcher->isRunning() || m_debugSearcher->isRunning();
}

void AnalyzerWindow::onSearchFinished(const SearchOutcome &outcome)
{
    m_searchPace.stop();
    // An error comes before the row, so a failed search is not reported as one without a match.
    // Otherwise showRow() brings both the canvas and the list to the row found.
    if (!outcome.error.isEmpty()) {
        statusBar()->showMessage(outcome.error, kMessageMs);
    } else if (outcome.row) {
        showRow(*outcome.row);
        if (outcome.wrapped)
            statusBar()->showMessage(QStringLiteral("已从头查找。"), kMessageMs);
        else
            statusBar()->clearMessage();
    } else {
        statusBar()->showMessage(QStringLiteral("未找到“%1”。").arg(m_lastQuery), kMessageMs);
    }
}

// Returns an empty string on success, otherwise the text to show the user. It opens no dialog and
// writes nothing to the status bar; chooseExport() does both.
QString AnalyzerWindow::exportTo(const QString &target, analyzer::OutputFormat format, bool betweenMarkers)
{
    LineExport job;
    job.capturePath = m_capture.path();
    job.targetPath = target;
    // The options kestrix-analyze takes from the capture's .meta.
    const CaptureMeta meta = CaptureMeta::load(job.capturePath);
    job.options.format = format;
    analyzer::applyCaptureMeta(meta, job.options);
    if (betweenMarkers) {
        const auto a = m_canvas->markerA();
        const auto b = m_canvas->markerB();
        if (!a || !b)
            return QStringLiteral("先放好标记 A 和 B。");
        // B may stand before A, so the two are put in order first.
        const auto [first, last] = std::minmax(*a, *b);
        // The lines number samples as they were taken: a reduced capture's
        // kept samples stand at their original places.
        const auto original = [this](std::int64_t kept) {
            return static_cast<std::int64_t>(m_side.time.originalAt(kept).value_or(static_cast<double>(kept)));
        };
        // Markers count from 0 and the export range from 1, with both ends included: markers at 99
        // and 499 export samples 100 to 500 when nothing was reduced.
        job.options.range = {original(first) + 1, original(last) + 1};
    }
    if (job.capturePath.isEmpty())
        return QStringLiteral("还没有捕获。");
    // The export runs to its end on this thread. No return stands between here and the restore,
    // which matters because override cursors stack and one left over would stay on the whole
    // application.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString error;
    if (m_listMode == ListMode::Scans) {
        error = exportLines(job);
    } else {
        // The list's layer, as kestrix-analyze --layer dap|mem|core writes it.
        analyzer::DebugAnalysisOptions debug = m_debugOptions;
        debug.format = format;
        debug.layer = m_listMode == ListMode::Memory ? analyzer::DebugLayer::Mem
                      : m_listMode == ListMode::Core ? analyzer::DebugLayer::Core
                                                     : analyzer::DebugLayer::Dap;
        // Replaces the scan options copied from m_debugOptions with those read from the .meta
        // above, and so brings the marker range along to the debug layers.
        debug.scans = job.options;
        error = exportDebugLines(job.capturePath, target, debug);
    }
    QApplication::restoreOverrideCursor();
    return error;
}

void AnalyzerWindow::chooseExport(analyzer::OutputFormat format, bool betweenMarkers)
{
    // Checked before the file dialog, so the user does not pick a name for an export that cannot
    // run.
    if (betweenMarkers && !(m_canvas->markerA() && m_canvas->markerB())) {
        statusBar()->showMessage(QStringLiteral("先放好标记 A 和 B：Ctrl+单击放 A，Ctrl+右击放 B，或按 A / B 键。"), kMessageMs);
        return;
    }
    const bool csv = format == analyzer::OutputFormat::Csv;
    const QString target = QFileDialog::getSaveFileName(
        this, QStringLiteral("导出"), QString(), csv ? QStringLiteral("CSV (*.csv)") : QStringLiteral("jsonl (*.jsonl)"));
    if (target.isEmpty())
        return;
    const QString error = exportTo(target, format, betweenMarkers);
    statusBar()->showMessage(error.isEmpty() ? QStringLiteral("已导出到 %1").arg(target)
                                             : QStringLiteral("导出失败：%1").arg(error),
                             kMessageMs);
}

QString AnalyzerWindow::selectedRowsText() const
{
    QStringList lines;
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    // selectedRows() follows the order of selection, not of the list. Sorting puts rows picked out
    // of turn back into capture order.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &row : rows) {
        QStringList cells;
        // Asks the view for its model, so the copy matches the columns of whichever layer is
        // listed. Tabs between cells and a newline between rows let a spreadsheet take it as a
        // table.
        const QAbstractItemModel *model = m_list->model();
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(row.row(), c).data(Qt::DisplayRole).toString();
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void AnalyzerWindow::copySelectedRows()
{
    const QString text = selectedRowsText();
    // With no rows selected the clipboard keeps what it holds.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void AnalyzerWindow::goToSample()
{
    QString text = m_goTo->text();
    // Spaces are dropped so that a grouped number, such as 1 234 567, reads as 1234567.
    text.remove(QLatin1Char(' '));
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    const qint64 length = m_follower->indexed();
    // A reduced capture goes by its original numbers, as the readouts show them.
    const qint64 last = !m_side.origin ? length : m_side.origin->totalOrigin();
    // Text that is no number, or is too large for 64 bits, clears ok. In a reduced capture the
    // upper limit is the original sample count, which can be greater than the number of samples
    // kept.
    if (!ok || n < 1 || n > last) {
        statusBar()->showMessage(length > 0 ? QStringLiteral("样本号应在 1 到 %1 之间。").arg(last)
                                            : QStringLiteral("捕获中还没有样本。"),
                                 kMessageMs);
        return;
    }
    // Sample 1 as typed is index 0 on the canvas. In a reduced capture the original index is
    // turned into a kept one, held to the last kept sample for numbers beyond it.
    m_canvas->goToSample(m_side.origin ? std::min<qint64>(m_side.origin->keptIndexAt(n - 1), length - 1) : n - 1);
    m_canvas->setFocus();
}

void AnalyzerWindow::hideEvent(QHideEvent *event)
{
    saveGeometryToSettings();
    QMainWindow::hideEvent(event);
}

void AnalyzerWindow::saveGeometryToSettings()
{
    const QString group = QString::fromLatin1(kSettingsGroup);
    m_settings.writeText(group, QString::fromLatin1(kGeometryKey), QString::fromLatin1(saveGeometry().toBase64()));
    m_settings.writeText(group, QString::fromLatin1(kSplitterKey), QString::fromLatin1(m_splitter->saveState().toBase64()));
}

void AnalyzerWindow::restoreGeometryFromSettings()
{
    const QString group = QString::fromLatin1(kSettingsGroup);
    // One buffer serves both reads. Each value is used only when its read succeeded and gave text,
    // so a first run without stored values keeps the sizes set in the constructor.
    QString text;
    // A damaged value is ignored: the window opens at its default size.
    if (m_settings.readText(group, QString::fromLatin1(kGeometryKey), QString(), text) && !text.isEmpty())
        restoreGeometry(QByteArray::fromBase64(text.toLatin1()));
    if (m_settings.readText(group, QString::fromLatin1(kSplitterKey), QString(), text) && !text.isEmpty())
        m_splitter->restoreState(QByteArray::fromBase64(text.toLatin1()));
}

} // namespace kx::view
