#pragma once

#include "sample_reader.h"

#include "analyzer/analysis_writer.h"
#include "analyzer/debug_analysis.h"
#include "debug_list_model.h"
#include "scan_search.h"
#include "arrival_log.h"
#include "side_data.h"

#include <QDateTime>
#include <QMainWindow>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QAction;
class QCheckBox;
class QComboBox;
class QDockWidget;
class QVBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QSplitter;
class QTableView;
class QToolBar;

namespace kx {
class SettingsStore;
class WorkingCapture;
} // namespace kx

namespace kx::view {

class AnalyzerCanvas;
class CaptureFollower;
class ScanListModel;
class SearchRunner;
class DebugSearchRunner;

// The working capture through WorkingCapture::readRange.
class WorkingCaptureReader : public SampleReader {
public:
    explicit WorkingCaptureReader(const WorkingCapture &capture) : m_capture(capture) {}
    QByteArray read(qint64 offset, qint64 count) const override;

private:
    const WorkingCapture &m_capture;
};

// "波形分析": the working capture at every zoom, live, with its decoded rows
// and scan list. The main window makes one and calls showAndRaise(); it
// follows the capture through WorkingCapture::changed() on its own and keeps
// its size and place in the settings group "AnalyzerWindow".
class AnalyzerWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char *kSettingsGroup = "AnalyzerWindow";

    AnalyzerWindow(WorkingCapture &capture, SettingsStore &settings, QWidget *parent = nullptr);
    ~AnalyzerWindow() override;

    void showAndRaise();
    // Shows at once what the index holds, without waiting for the next
    // redraw of a growing capture.
    void catchUp();

    // Room for the capture sources: an action ("导入…") goes at the toolbar's
    // start, before the view's own tools; a widget (a logic-analyzer picker)
    // into the acquisition panel, KX_Acquisition.
    void addSourceAction(QAction *action);
    void addSourceWidget(QWidget *widget);

    AnalyzerCanvas *canvas() const { return m_canvas; }
    const CaptureFollower &follower() const { return *m_follower; }
    QTableView *scanList() const { return m_list; }
    bool isSearching() const;
    // Names and colours of the traces, shown and kept beside the capture.
    void setTraceLooks(const std::array<TraceLook, kTraceCount> &looks);
    // Writes what kestrix-analyze writes for the capture in format: every
    // scan, or those between the markers. Empty on success, else why not.
    // The list's mode says what: scans, or with the debug layers' lists
    // what kestrix-analyze writes with --layer dap or --layer mem.
    QString exportTo(const QString &target, analyzer::OutputFormat format, bool betweenMarkers);
    // What the list shows: scans, DP/AP accesses or memory transactions.
    void setListMode(ListMode mode);
    ListMode listMode() const { return m_listMode; }
    // The protocol the user chose (Auto: detected), kept in the .meta as
    // protocol=jtag|swd; Auto drops the key.
    void chooseProtocol(analyzer::DebugProtocol protocol);
    // The selected list rows, a line each, columns apart by tabs.
    QString selectedRowsText() const;

protected:
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildToolBar();
    void buildAcquisitionDock();
    void setCompact(bool compact);
    void keepWithinScreen();
    void onCaptureChanged();
    void onAdvanced();
    void onRestarted();
    void updateDecodeNote();
    bool saveBesideCapture(const std::function<bool(const QString &, QString *)> &write, QString *error);
    void onGapBitToggled(bool on);
    void onGapWindowChanged(int window);
    void editChain();
    // The sample the user looks at, for the chain in force there.
    std::optional<std::int64_t> lookedAtSample() const;
    // A device's share of a scan chosen on its row: the row, and that device first in the details.
    void showDeviceShare(std::int64_t row, int device);
    // The IR lengths the user set (empty: none), kept beside the capture.
    void applyChain(const std::vector<int> &irLengths);
    void updateReadout();
    void updateProgress();
    void askMarkerName(bool b);
    void askTraceLook(int row, bool colour);
    void chooseExport(analyzer::OutputFormat format, bool betweenMarkers);
    void copySelectedRows();
    void selectRow(std::int64_t row);
    void showRow(std::int64_t row);
    void showDetails(std::int64_t row);
    void search(bool backward);
    void searchDebug(const QString &query, bool backward);
    void selectDebugRecord(DebugKind kind, std::int64_t first);
    void showDebugRow(int row);
    void buildListChoices(class QVBoxLayout *layout);
    void updateListChoices();
    void applyDebugOptions();
    void onSearchFinished(const SearchOutcome &outcome);
    void onDebugSearchFinished(const DebugListModel::Found &found);
    void goToSample();
    void saveGeometryToSettings();
    void restoreGeometryFromSettings();

    WorkingCapture &m_capture;
    SettingsStore &m_settings;
    WorkingCaptureReader m_reader;
    std::unique_ptr<CaptureFollower> m_follower;
    SideData m_side;
    ArrivalLog m_arrivals;     // when a growing capture's samples came
    QElapsedTimer m_watching;  // the steady clock of those moments
    AnalyzerCanvas *m_canvas = nullptr;
    ScanListModel *m_model = nullptr;
    DebugListModel *m_debugModel = nullptr;
    ListMode m_listMode = ListMode::Scans;
    bool m_modeChosen = false; // the user picked the list's mode: SWD does not change it
    QComboBox *m_protocolChoice = nullptr;
    QComboBox *m_listChoice = nullptr;
    analyzer::DebugAnalysisOptions m_debugOptions; // as the .meta gives them, the user's protocol over them
    QSplitter *m_splitter = nullptr;
    QTableView *m_list = nullptr;
    QPlainTextEdit *m_details = nullptr;
    std::optional<std::pair<std::int64_t, int>> m_detailsDevice; // the row and device a click chose
    QLineEdit *m_search = nullptr;
    QLineEdit *m_goTo = nullptr;
    QCheckBox *m_gapBit = nullptr;
    QSpinBox *m_gapWindow = nullptr;
    QCheckBox *m_deviceRows = nullptr;
    QToolBar *m_toolBar = nullptr;
    QAction *m_sourceEnd = nullptr; // the separator sources go before
    QAction *m_follow = nullptr;
    QAction *m_zoomIn = nullptr;
    QAction *m_zoomOut = nullptr;
    QAction *m_zoomMarkers = nullptr;
    QAction *m_exportAction = nullptr;
    QLabel *m_goToLabel = nullptr;
    QDockWidget *m_acquisitionDock = nullptr;
    QVBoxLayout *m_acquisitionLayout = nullptr;
    bool m_compact = false;
    QLabel *m_cursorText = nullptr;
    QLabel *m_markerText = nullptr;
    QLabel *m_progress = nullptr;
    QLabel *m_decodeNote = nullptr; // what the checks pass found, as kestrix-analyze warns
    QTimer m_viewPace; // the canvas and progress follow growth at most this often
    QTimer m_listPace; // the scan list's rows, less often
    QTimer m_searchPace; // a running search's progress
    SearchRunner *m_searcher = nullptr;
    DebugSearchRunner *m_debugSearcher = nullptr; // over the dap/mem/core lists
    DebugKind m_debugSearchKind = DebugKind::Accesses;
    bool m_wasSaved = false;
    QDateTime m_metaStamp; // the .meta's time when it was last read
    std::int64_t m_searchFrom = 0;
    QString m_lastQuery;
};

} // namespace kx::view
