#pragma once

#include "arrival_log.h"
#include "axis_ticks.h"
#include "canvas_layout.h"
#include "debug_index.h"
#include "decode_index.h"
#include "pulse_measure.h"
#include "readout.h"
#include "side_data.h"
#include "row_boxes.h"
#include "trace_columns.h"
#include "zoom_geometry.h"

#include <QWidget>

#include <optional>

namespace kx::view {

class CaptureFollower;

// The traces, axis and decoded rows of the analyzer window. It keeps the
// view (zoom, position, follow, markers) and paints what the plain logic
// computes; every sample number it hands out is 0-based.
class AnalyzerCanvas : public QWidget {
    Q_OBJECT
public:
    AnalyzerCanvas(const CaptureFollower &follower, const SampleReader &reader, QWidget *parent = nullptr);

    // In device pixels, as the traces are drawn.
    Viewport viewport() const { return m_view; }
    bool isFollowing() const { return m_follow; }
    std::optional<std::int64_t> markerA() const { return m_markerA; }
    std::optional<std::int64_t> markerB() const { return m_markerB; }
    std::optional<std::int64_t> cursorSample() const { return m_cursor; }
    std::int64_t selectedRow() const { return m_selectedRow; }
    CanvasRows rows() const { return m_rows; }
    // The ticks and labels the axis shows now.
    AxisPlan axis() const;
    // The levels of a sample; none when the file no longer holds it.
    std::optional<std::uint8_t> levelsAt(std::int64_t sample) const;

    void setFollowing(bool follow);
    void setGapMarks(bool on);
    void setTimeBase(TimeBase time);
    // Without a rate, the axis's second line gives when each tick's sample
    // came (the log stays the caller's).
    void setArrivals(const ArrivalLog *arrivals) { m_arrivals = arrivals; }
    void fitAll();
    void zoomBy(double factor); // about the middle
    void goToSample(std::int64_t sample);
    void showScan(const ScanRow &row);
    // Brings a debug record (samples first..last, 1-based) into view and marks it.
    void showDebugRecord(DebugKind kind, std::int64_t first, std::int64_t last);
    void setMarker(bool b, std::int64_t sample);
    void clearMarkers();
    void setTraceLooks(const std::array<TraceLook, kTraceCount> &looks);
    // TRST and SRST as traces below the wires, at the bits the capture's
    // .meta declares (-1: not carried).
    void setResetTraces(int trstBit, int srstBit);
    // One row per chain device below the scans, where the chain is known.
    void setDeviceRows(bool on);
    bool deviceRowsShown() const { return m_deviceRowsWanted; }
    // A chain longer than the rows shows devices from this one on; a wheel
    // over the rows' names, or showDevice(), brings the others in.
    int firstDeviceShown() const { return m_firstDevice; }
    void showDevice(int device);
    const std::array<TraceLook, kTraceCount> &traceLooks() const { return m_looks; }
    QColor traceColour(int row) const;
    QString traceLabel(int row) const;
    // A name the marker's flag and the readout carry; empty for none.
    void setMarkerName(bool b, const QString &name);
    QString markerName(bool b) const { return b ? m_nameB : m_nameA; }
    // [first, end) in sample coordinates fills the view.
    void zoomToRange(double first, double end);
    // The span between the markers, with a margin; false without both.
    bool zoomToMarkers();
    // The run of the trace under the mouse that holds the cursor's sample.
    std::optional<Pulse> pulseUnderCursor() const;
    std::optional<std::uint8_t> cursorBit() const { return m_cursorBit; }
    // A user's move to v (device pixels), clamped to the capture; following
    // stays on when v reaches the end.
    void showViewport(const Viewport &v) { navigate(v, reachesEnd(clamped(v, length()), length()) ? Move::Zoom : Move::Jump); }

    // The capture grew, or is another one.
    void onAdvanced();
    void onRestarted();
    void onRedecoded(); // the same capture's rows decoded anew: the view stays

    QSize sizeHint() const override { return {1100, minimumHeightFor(m_rows.set, m_rows.deviceRows, m_rows.traces)}; }
    QSize minimumSizeHint() const override { return {300, minimumHeightFor(m_rows.set, m_rows.deviceRows, m_rows.traces)}; }
    // The debug layers were decoded anew, or their protocol became known:
    // the rows and the trace names follow.
    void onDebugChanged();

    // The whole of what lies under a point: a scan's values, a state's name.
    QString toolTipAt(const QPointF &at);

Q_SIGNALS:
    void viewChanged();
    void followingChanged(bool following);
    void cursorMoved();
    void markersChanged();
    void scanClicked(std::int64_t row);
    // A click on a device's share of a scan on the device rows.
    void deviceShareClicked(std::int64_t row, int device);
    // A click on a DP/AP access (memory false) or a memory transaction: its first sample, 1-based.
    void debugRecordClicked(DebugKind kind, std::int64_t first);
    void markerNameWanted(bool b); // a double click on marker A (false) or B
    // A double click (name) or right click (colour) on a trace's name.
    void traceLookWanted(int row, bool colour);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::int64_t length() const;
    double dpr() const;
    double deviceX(double logicalX) const { return (logicalX - kGutterWidth) * dpr(); }
    int traceWidthDevice() const;
    // What a user's move does to following: a zoom keeps it (about the
    // newest samples), a pan back or a jump elsewhere ends it.
    enum class Move { Zoom, Pan, Jump };
    void navigate(const Viewport &to, Move move);
    void setView(const Viewport &to);
    const DecodedStretch *stretchInView();
    std::optional<ScanRow> scanAt(double logicalX, bool *merged = nullptr);
    std::optional<std::int64_t> scanRowAt(double logicalX);

    std::optional<std::uint8_t> traceBitAt(double logicalY) const;
    std::optional<std::int64_t> sampleAtPoint(const QPointF &at) const;
    std::int64_t snapped(std::int64_t sample, double logicalY) const;
    std::optional<bool> markerNear(double logicalX) const; // true for B
    void updateCursor();
    std::optional<int> traceNameAt(const QPointF &at) const;

    void paintAxis(class QPainter &p);
    void paintTraces(QPainter &p, const Columns &columns);
    void paintRows(QPainter &p, const Columns &columns);
    void paintMarks(QPainter &p);
    void paintDeviceRows(QPainter &p, const DecodedStretch &stretch);
    int deviceRowCount() const;
    int chainDevices() const;
    // The device row under y (0 for the first shown), if any.
    std::optional<int> deviceRowAt(double logicalY) const;
    // The share under a point of the device rows: its stretch row and device index.
    struct ShareHit {
        std::size_t scan = 0;
        std::size_t share = 0;
        bool merged = false;
    };
    std::optional<ShareHit> shareAt(const QPointF &at);
    TraceRow traceRowAt(int row) const; // the wires, then the reset lines declared
    void paintStateMix(QPainter &p, const Columns &columns, const std::vector<MarkRun> &busy);
    void paintDebugRows(QPainter &p);
    RowSet rowSet() const;
    void updateRowSet();
    // The debug record under a point of a debug row: its tooltip text and first sample.
    struct DebugHit {
        DebugKind kind = DebugKind::Accesses;
        std::int64_t first = 0;
        QString details;
        bool merged = false;
    };
    std::optional<DebugHit> debugAt(const QPointF &at) const;

    const CaptureFollower &m_follower;
    const SampleReader &m_reader;
    Viewport m_view;
    CanvasRows m_rows;
    bool m_follow = true;
    bool m_fresh = true; // no samples seen since the capture started
    bool m_gapMarks = false;
    TimeBase m_time;
    const ArrivalLog *m_arrivals = nullptr;
    std::optional<std::int64_t> m_markerA, m_markerB, m_cursor, m_goneTo;
    std::int64_t m_selectedRow = -1;
    int m_firstDevice = 0;
    int m_selectedDevice = -1; // with m_selectedRow: the share a click on a device row chose
    std::optional<std::pair<DebugKind, std::int64_t>> m_selectedDebug; // its list, first sample
    std::optional<DecodedStretch> m_stretch; // decoded around the view, reused while it covers it
    std::int64_t m_stretchLength = -1;
    FollowingDecoder m_following;
    QPointF m_pressAt;
    double m_pressLeft = 0;
    bool m_dragging = false;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    enum class Drag { Pan, MarkerA, MarkerB, Select };
    Drag m_drag = Drag::Pan;
    std::optional<std::pair<double, double>> m_selection; // logical x, while dragged
    std::optional<QPointF> m_mouseAt;
    std::optional<std::uint8_t> m_cursorBit;
    QString m_nameA, m_nameB;
    std::array<TraceLook, kTraceCount> m_looks;
    bool m_deviceRowsWanted = false;
    std::vector<TraceRow> m_resetTraces;
};

} // namespace kx::view
