/*
 * Draws a capture's signal traces with rows for TAP states, scans, devices and debug traffic, and
 * turns mouse, wheel and keys into zooming, panning, markers and selections. The visible stretch
 * is m_view, measured in device pixels; navigate decides whether a move ends the following of new
 * samples, and setView clamps and stores the result. Close up, the rows come from a decode that
 * stretchInView keeps; zoomed out, states and scans come from summary marks. Painting and hit
 * testing build their boxes alike, so the mouse finds what is drawn. The on... methods must be
 * called as the capture changes, to keep rows and decode current.
 */
#include "analyzer_canvas.h"

#include "axis_ticks.h"
#include "canvas_layout.h"
#include "capture_follower.h"
#include "debug_rows.h"
#include "idcode_text.h"
#include "pulse_measure.h"
#include "row_boxes.h"
#include "scan_details.h"
#include "scan_list_model.h"
#include "tap/tap_table.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kx::view {

namespace {

const QColor kBackground(0x14, 0x18, 0x1D);
const QColor kGutter(0x1B, 0x20, 0x27);
const QColor kGrid(0x26, 0x2D, 0x36);
const QColor kAxisText(0xB8, 0xC2, 0xCC);
const QColor kTimeText(0x84, 0x90, 0x9C);
const QColor kMarkerA(0x40, 0xE0, 0xE0);
const QColor kMarkerB(0xE0, 0x60, 0xE0);
const QColor kCursor(0xFF, 0xFF, 0xFF, 0x90);
const QColor kGap(0xFF, 0x30, 0x30);
const QColor kGoneTo(0xFF, 0xE0, 0x40);
constexpr double kMinLabelGapPx = 18;
// An eighth of a sample per pixel, so one sample is 8 device pixels wide. A fresh capture is shown
// no closer than this, and goToSample zooms in at least this far.
constexpr double kInitialSamplesPerPixel = 1.0 / 8;
// Sideways movement up to this still counts as a click; movement up or down is not looked at.
constexpr int kClickSlopPx = 3;
constexpr double kSnapPx = 6;         // a marker lands on an edge this close
constexpr double kGrabPx = 5;         // a press this close to a marker drags it
// The longest edge search to either side, which keeps a zoomed-out mouse move from reading a long
// stretch of samples. At a pixel ratio of 1 it is passed at about 10923 samples per pixel, and
// markers then stay where they are put.
constexpr std::int64_t kMaxSnapSamples = 1 << 16;
const QColor kSelection(0x60, 0xA0, 0xFF, 0x50);

QColor toneColour(BoxTone tone)
{
    switch (tone) {
    case BoxTone::Reset: return {0xB0, 0x3A, 0x3A};
    case BoxTone::Idle: return {0x4A, 0x55, 0x60};
    case BoxTone::DrPath: return {0x2A, 0x5C, 0x85};
    case BoxTone::DrShift: return {0x35, 0x8F, 0xD0};
    case BoxTone::IrPath: return {0x80, 0x60, 0x28};
    case BoxTone::IrShift: return {0xD8, 0x98, 0x2A};
    case BoxTone::Busy: return {0x3A, 0x42, 0x4C};
    case BoxTone::Open: return {0x6A, 0x6A, 0x78};
    }
    return Qt::gray;
}

// Borrows the box colours where it can, so a change in toneColour reaches the zoomed-out marks as
// well.
QColor markColour(MarkTone tone)
{
    switch (tone) {
    case MarkTone::Busy: return toneColour(BoxTone::Busy);
    case MarkTone::Reset: return toneColour(BoxTone::Reset);
    case MarkTone::Dr: return toneColour(BoxTone::DrShift);
    case MarkTone::Ir: return toneColour(BoxTone::IrShift);
    case MarkTone::Mixed: return {0x9A, 0x8F, 0x7F};
    case MarkTone::None: break;
    }
    return Qt::transparent;
}

QColor debugColour(DebugTone tone)
{
    switch (tone) {
    case DebugTone::Ok: return {0x2E, 0x7D, 0x4F};
    case DebugTone::Wait: return {0xC8, 0x9B, 0x1E};
    case DebugTone::Fault: return {0xC0, 0x39, 0x2B};
    case DebugTone::NoReply: return {0x6A, 0x6A, 0x78};
    case DebugTone::Error: return {0x9B, 0x30, 0x9B};
    case DebugTone::Read: return {0x35, 0x8F, 0xD0};
    case DebugTone::Write: return {0xD8, 0x7A, 0x2A};
    case DebugTone::Event: return {0x4A, 0x55, 0x60};
    case DebugTone::Mixed: break;
    }
    return {0x9A, 0x8F, 0x7F};
}

// "IR 9" and, where the chain is known, each device's instruction: the
// names stay when the values are cut.
QString scanHead(const ScanRow &row)
{
    QString head = QStringLiteral("%1 %2").arg(kindText(row)).arg(row.bits);
    const QString names = deviceNames(row);
    if (!names.isEmpty())
        head += QStringLiteral("  ") + names;
    return head;
}

// The uncut label. A scan of no bits has no values to show, and the ID code is read from the low
// 32 bits of TDO.
QString scanLabel(const ScanRow &row)
{
    if (row.kind == ScanRow::Kind::Reset)
        return QStringLiteral("复位");
    QString text = scanHead(row);
    if (row.bits > 0)
        text += QStringLiteral("  TDI %1  TDO %2").arg(QString::fromStdString(row.tdi), QString::fromStdString(row.tdo));
    if (row.idcodes)
        text += QStringLiteral("  ") + idcodeText(static_cast<std::uint32_t>(row.tdoLow));
    return text;
}

// What of a scan's label fits in width: both values cut in the middle, so
// each keeps its first and last digits, before the label is cut at its end.
QString fittingScanLabel(const ScanRow &row, const QFontMetricsF &fm, double width)
{
    const QString full = scanLabel(row);
    if (fm.horizontalAdvance(full) <= width)
        return full;
    // A reset is a single word and a scan of no bits has no values, so for these there is nothing
    // to cut in the middle.
    if (row.bits > 0 && row.kind != ScanRow::Kind::Reset) {
        const QString head = scanHead(row);
        // What the head and the two captions leave is shared equally: 300 wide with 120 taken
        // gives each value 90.
        const double spare = width - fm.horizontalAdvance(head + QStringLiteral("  TDI   TDO "));
        const double each = spare / 2;
        // Below the room for two digits, an ellipsis and two digits, a cut value would say
        // nothing, and the whole label is cut at its right instead. The middle cut leaves the ID
        // code out.
        if (each >= fm.horizontalAdvance(QStringLiteral("00…00"))) {
            const auto cut = [&](const std::string &hex) {
                return fm.elidedText(QString::fromStdString(hex), Qt::ElideMiddle, each);
            };
            return QStringLiteral("%1  TDI %2  TDO %3").arg(head, cut(row.tdi), cut(row.tdo));
        }
    }
    return fm.elidedText(full, Qt::ElideRight, width);
}

} // namespace

AnalyzerCanvas::AnalyzerCanvas(const CaptureFollower &follower, const SampleReader &reader, QWidget *parent)
    : QWidget(parent), m_follower(follower), m_reader(reader)
{
    setObjectName(QStringLiteral("analyzerCanvas"));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and the cursor line could not
    // follow the mouse.
    setMouseTracking(true);
    // paintEvent fills the whole widget first, so Qt need not clear it beforehand. Painting must
    // go on covering the full area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    m_view.samplesPerPixel = kInitialSamplesPerPixel;
}

std::int64_t AnalyzerCanvas::length() const { return m_follower.indexed(); }

double AnalyzerCanvas::dpr() const { return devicePixelRatioF(); }

// The width of the trace area in device pixels: 800 logical pixels at a ratio of 1.5 give 1200. It
// is held to at least 1 when the widget is no wider than the gutter, because the width is divided
// by.
int AnalyzerCanvas::traceWidthDevice() const
{
    return std::max(1, static_cast<int>(std::lround((width() - kGutterWidth) * dpr())));
}

// A read that returns nothing gives no value, not a level byte of 0, which would look like low
// lines.
std::optional<std::uint8_t> AnalyzerCanvas::levelsAt(std::int64_t sample) const
{
    const QByteArray one = m_reader.read(sample, 1);
    if (one.isEmpty())
        return std::nullopt;
    return static_cast<std::uint8_t>(one[0]);
}

// Callers may pass a view that runs past either end, as it is clamped before it is stored.
// viewChanged goes out on each call, even when the view ends up where it was.
void AnalyzerCanvas::setView(const Viewport &to)
{
    m_view = clamped(to, length());
    update();
    emit viewChanged();
    updateCursor(); // the mouse stays, the samples move under it
}

// Sorts moves by what they mean for following. A jump or a pan towards older samples ends it; a
// zoom or a pan forwards keeps it, and the view is pinned to the newest samples again.
void AnalyzerCanvas::navigate(const Viewport &to, Move move)
{
    // The small tolerance keeps a rounding error in the left edge from counting as a pan
    // backwards.
    const bool back = to.left < m_view.left - 1e-9;
    if (m_follow && (move == Move::Jump || (move == Move::Pan && back))) {
        // setFollowing(false) leaves the view alone, so the target set first stays in place.
        setView(to);
        setFollowing(false);
        return;
    }
    // The capture may have grown since the view last moved: while following,
    // the move lands on the newest samples.
    setView(m_follow ? followingEnd(clamped(to, length()), length()) : to);
}

// Turning it on moves to the newest samples even when it was on already; followingChanged is
// emitted only for a real change.
void AnalyzerCanvas::setFollowing(bool follow)
{
    if (follow)
        setView(followingEnd(m_view, length()));
    if (follow == m_follow)
        return;
    m_follow = follow;
    emit followingChanged(follow);
}

void AnalyzerCanvas::setGapMarks(bool on)
{
    m_gapMarks = on;
    update();
}

// The markers keep their samples, but the times those samples stand for are different now, so
// markersChanged goes out too.
void AnalyzerCanvas::setTimeBase(TimeBase time)
{
    m_time = std::move(time);
    update();
    emit markersChanged();
}

void AnalyzerCanvas::fitAll()
{
    // The qualified name reaches the free function, which this method's own name hides.
    navigate(kx::view::fitAll(length(), traceWidthDevice()), Move::Zoom);
}

void AnalyzerCanvas::zoomBy(double factor)
{
    // The point that stays still is the right edge while following, since the view is pinned there
    // anyway, and the middle otherwise.
    const double anchor = m_follow ? m_view.width : m_view.width / 2.0;
    navigate(zoomedAbout(m_view, anchor, factor, length()), Move::Zoom);
}

// Zooms in where needed but never out. The added half aims at the middle of the sample, where
// paintMarks draws its line.
void AnalyzerCanvas::goToSample(std::int64_t sample)
{
    Viewport v = m_view;
    v.samplesPerPixel = std::min(v.samplesPerPixel, kInitialSamplesPerPixel);
    m_goneTo = sample;
    navigate(centredOn(v, static_cast<double>(sample) + 0.5, length()), Move::Jump);
}

// Selects the whole scan, not one device's share of it, which is what a device of -1 means.
void AnalyzerCanvas::showScan(const ScanRow &row)
{
    m_selectedRow = row.row;
    m_selectedDevice = -1;
    const Viewport v = m_view;
    // The row's sample numbers count from 1 with the last included; here they become a half-open
    // range from 0, so 5 to 8 turns into 4 to 8. A view 1000 pixels wide at 0.5 samples per pixel
    // holds 500 samples: it is framed anew for a scan longer than 400 samples or shorter than 2,
    // and merely centred in between.
    const double first = static_cast<double>(row.first - 1);
    const double end = static_cast<double>(row.last);
    // Keep the zoom when the scan already fits; else frame it.
    if (end - first > v.width * v.samplesPerPixel * 0.8 || (end - first) / v.samplesPerPixel < 4)
        navigate(showing(v, first, end, length()), Move::Jump);
    else
        navigate(centredOn(v, (first + end) / 2, length()), Move::Jump);
    update();
}

void AnalyzerCanvas::setMarker(bool b, std::int64_t sample)
{
    (b ? m_markerB : m_markerA) = sample;
    update();
    emit markersChanged();
}

// Drops what refers to the old capture by sample, row or device number, along with its decode. The
// settings stay: following, trace looks, time base, gap marks and whether device rows are wanted.
void AnalyzerCanvas::onRestarted()
{
    m_view = Viewport{0, kInitialSamplesPerPixel, traceWidthDevice()};
    m_markerA.reset();
    m_markerB.reset();
    m_nameA.clear();
    m_nameB.clear();
    m_cursor.reset();
    m_goneTo.reset();
    m_selectedRow = -1;
    m_selectedDevice = -1;
    m_firstDevice = 0;
    m_selectedDebug.reset();
    // Tells onAdvanced to frame the first samples that arrive.
    m_fresh = true;
    m_stretch.reset();
    m_following.clear();
    m_stretchLength = -1;
    updateRowSet();
    update();
    emit markersChanged();
}

// The samples are the same but their decoding is not. The kept stretch is checked by range and
// length alone, so without the reset the old rows would pass as current. View and markers still
// hold and stay.
void AnalyzerCanvas::onRedecoded()
{
    updateRowSet();
    m_stretch.reset();
    m_following.clear();
    m_stretchLength = -1;
    update();
}

void AnalyzerCanvas::setDeviceRows(bool on)
{
    m_deviceRowsWanted = on;
    updateRowSet();
    update();
}

int AnalyzerCanvas::chainDevices() const { return static_cast<int>(m_follower.decoded().chain().taps().size()); }

// Zero while the rows are switched off or no chain is known. A chain longer than the cap is
// scrolled through with showDevice.
int AnalyzerCanvas::deviceRowCount() const
{
    if (!m_deviceRowsWanted)
        return 0;
    return std::min(chainDevices(), kMaxDeviceRows);
}

// Scrolls no further than needed to bring the device into sight. With 4 rows on dev0 to dev3 of 8
// devices, asking for 6 makes 3 the first, so dev3 to dev6 show.
void AnalyzerCanvas::showDevice(int device)
{
    const int rows = std::max(1, deviceRowCount());
    const int last = std::max(0, chainDevices() - rows);
    int first = m_firstDevice;
    if (device < first)
        first = device;
    else if (device >= first + rows)
        first = device - rows + 1;
    // Callers may ask for one device before the first or past the last; the clamp turns that into
    // staying at the end of the chain.
    first = std::clamp(first, 0, last);
    if (first != m_firstDevice) {
        m_firstDevice = first;
        update();
    }
}

// Gives the row on screen, not the device: m_firstDevice has to be added. With no device rows
// there is no hit.
std::optional<int> AnalyzerCanvas::deviceRowAt(double y) const
{
    if (m_rows.deviceRows <= 0 || y < m_rows.deviceRowTop(0) || y >= m_rows.deviceRowTop(m_rows.deviceRows))
        return std::nullopt;
    return static_cast<int>(std::floor((y - m_rows.deviceRowTop(0)) / kDeviceRowHeight));
}

// The indices in the hit count within the stretch that stretchInView keeps, so they must be used
// before the view or the capture changes.
std::optional<AnalyzerCanvas::ShareHit> AnalyzerCanvas::shareAt(const QPointF &at)
{
    const std::optional<int> row = deviceRowAt(at.y());
    if (!row || at.x() < kGutterWidth || m_view.samplesPerPixel > kExactRowsMaxSamplesPerPixel)
        return std::nullopt;
    const double x = deviceX(at.x());
    const DecodedStretch *stretch = stretchInView();
    // The same minimum width as in paintDeviceRows; another value would merge boxes differently
    // from those on screen.
    for (const RowBox &box : deviceBoxes(*stretch, m_view, m_firstDevice + *row, 3 * dpr()))
        if (x >= box.x0 && x < box.x1)
            return ShareHit{box.scan, box.share, box.merged};
    return std::nullopt;
}

void AnalyzerCanvas::setResetTraces(int trstBit, int srstBit)
{
    std::vector<TraceRow> traces;
    const int bits[] = {trstBit, srstBit};
    for (std::size_t l = 0; l < kResetTraceRows.size(); ++l) {
        // A number that is not a reset line's bit gives no trace. The others are turned into a
        // mask, as runsFor and the edge search work with masks.
        if (sample::isResetLineBit(bits[l])) {
            TraceRow row = kResetTraceRows[l];
            row.bit = static_cast<std::uint8_t>(1u << bits[l]);
            traces.push_back(row);
        }
    }
    if (traces.size() == m_resetTraces.size()
        && std::equal(traces.begin(), traces.end(), m_resetTraces.begin(),
                      [](const TraceRow &a, const TraceRow &b) { return a.bit == b.bit; }))
        return;
    m_resetTraces = traces;
    updateRowSet();
    update();
}

// The fixed traces come first and the reset lines after them, so the row just past the fixed ones
// is the first reset line. The row must exist, as the index is not checked.
TraceRow AnalyzerCanvas::traceRowAt(int row) const
{
    if (row < static_cast<int>(kTraceRows.size()))
        return kTraceRows[static_cast<std::size_t>(row)];
    return m_resetTraces[static_cast<std::size_t>(row) - kTraceRows.size()];
}

void AnalyzerCanvas::onAdvanced()
{
    updateRowSet();
    if (m_fresh && length() > 0) {
        // The first samples of a capture: all of it, unless that is closer than a start.
        m_fresh = false;
        Viewport v = kx::view::fitAll(length(), traceWidthDevice());
        // 100 samples on 1600 pixels would need 1/16 sample per pixel to fill the width; they are
        // held at 1/8 and take 800 pixels.
        v.samplesPerPixel = std::max(v.samplesPerPixel, kInitialSamplesPerPixel);
        setView(v);
    }
    if (m_follow)
        setView(followingEnd(m_view, length()));
    else
        update();
}

// SWD has its rows whether or not there was traffic, while JTAG gets the debug rows only once some
// has been found.
RowSet AnalyzerCanvas::rowSet() const
{
    const DebugIndex &debug = m_follower.debug();
    if (debug.protocol() == analyzer::DebugProtocol::Swd)
        return RowSet::Swd;
    return debug.hasTraffic() ? RowSet::JtagDebug : RowSet::Jtag;
}

// The rows follow what the capture shows (its debug traffic, its chain
// once known, its reset lines); the canvas asks for room.
void AnalyzerCanvas::updateRowSet()
{
    const CanvasRows wanted = rowsFor(height(), rowSet(), deviceRowCount(),
                                      static_cast<int>(kTraceRows.size() + m_resetTraces.size()));
    // A chain read anew may be shorter than the one scrolled through.
    m_firstDevice = std::clamp(m_firstDevice, 0, std::max(0, chainDevices() - wanted.deviceRows));
    // The height is not compared, because resizeEvent works the rows out anew when it changes.
    if (wanted.set == m_rows.set && wanted.deviceRows == m_rows.deviceRows && wanted.traces == m_rows.traces)
        return;
    m_rows = wanted;
    updateGeometry();
    update();
}

void AnalyzerCanvas::onDebugChanged()
{
    updateRowSet();
    update();
}

// The new width goes into the view before setView, since both the clamping and the pinning to the
// end count with it.
void AnalyzerCanvas::resizeEvent(QResizeEvent *)
{
    m_rows = rowsFor(height(), rowSet(), deviceRowCount(), static_cast<int>(kTraceRows.size() + m_resetTraces.size()));
    m_view.width = traceWidthDevice();
    setView(m_follow ? followingEnd(m_view, length()) : m_view);
}

// Gives the decoded rows around the view, from the kept stretch where that still serves. The
// pointer leads into m_stretch and holds until the next decode or reset.
const DecodedStretch *AnalyzerCanvas::stretchInView()
{
    const std::int64_t len = length();
    const std::int64_t from = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(m_view.left)), 0, len);
    const std::int64_t to = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(m_view.right())) + 1, from, len);
    // The kept stretch must cover the view. If the capture has grown since, it must also have
    // ended more than one chunk before the old end, as rows close to that end may go on in the new
    // samples.
    const bool fresh = m_stretch && m_stretch->from <= from && m_stretch->to >= to
                       && (m_stretchLength == len || m_stretch->to < m_stretchLength - DecodeIndex::kChunk);
    if (!fresh) {
        // A margin each side, so small pans reuse the decode.
        const std::int64_t span = to - from;
        // A view of samples 1000 to 1500 decodes 500 to 2000, so a pan of up to 500 samples either
        // way needs no new decode.
        const std::int64_t a = std::max<std::int64_t>(0, from - span);
        const std::int64_t b = std::min(len, to + span);
        // Following a growing capture, only the samples since the last paint are decoded.
        m_stretch = b == len ? m_following.decode(m_follower.decoded(), m_reader, a, b)
                             : m_follower.decoded().decode(m_reader, a, b, true, false);
        m_stretchLength = len;
    }
    return &*m_stretch;
}

// Gives a copy of the scan, which outlives the kept stretch. merged is written only on a hit, so
// the caller sets it beforehand.
std::optional<ScanRow> AnalyzerCanvas::scanAt(double logicalX, bool *merged)
{
    if (m_view.samplesPerPixel > kExactRowsMaxSamplesPerPixel)
        return std::nullopt;
    const DecodedStretch *stretch = stretchInView();
    const double x = deviceX(logicalX);
    // One device pixel of grace on both sides makes thin scans easier to hit; where two boxes
    // compete, the first wins.
    for (const RowBox &box : scanBoxes(*stretch, m_view, 3 * dpr()))
        if (x >= box.x0 - 1 && x < box.x1 + 1) {
            if (merged)
                *merged = box.merged;
            return stretch->rows[box.scan];
        }
    return std::nullopt;
}

// A scan with a negative row number counts as none, so that clicks on the scan row pass on
// numbered rows only.
std::optional<std::int64_t> AnalyzerCanvas::scanRowAt(double logicalX)
{
    const std::optional<ScanRow> scan = scanAt(logicalX);
    if (scan && scan->row >= 0)
        return scan->row;
    return std::nullopt;
}

// Goes through the areas from the gutter to the device rows and answers for the first that fits;
// an empty text means no tip.
QString AnalyzerCanvas::toolTipAt(const QPointF &at)
{
    if (at.x() < kGutterWidth) {
        if (deviceRowAt(at.y()) && chainDevices() > m_rows.deviceRows)
            return QStringLiteral("显示 dev%1–dev%2，共 %3 个设备：在设备名上滚动鼠标滚轮，或点首尾设备名旁的箭头，可看其余设备")
                .arg(m_firstDevice)
                .arg(m_firstDevice + m_rows.deviceRows - 1)
                .arg(chainDevices());
        return {};
    }
    if (const std::optional<DebugHit> debug = debugAt(at))
        return debug->merged ? QStringLiteral("几个访问挤在一起，放大可分开") : debug->details;
    // SWD has no scan, state or device rows, so the tests below would compare with rows that are
    // not drawn.
    if (m_rows.set == RowSet::Swd)
        return {};
    if (at.y() >= m_rows.scanRowTop() && at.y() < m_rows.scanRowTop() + kScanRowHeight) {
        bool merged = false;
        const std::optional<ScanRow> scan = scanAt(at.x(), &merged);
        if (merged)
            return QStringLiteral("几个扫描挤在一起，放大可分开");
        return scan ? scanDetails(*scan, m_time) : QString();
    }
    if (at.y() >= m_rows.stateRowTop() && at.y() < m_rows.stateRowTop() + kStateRowHeight
        && m_view.samplesPerPixel <= kExactRowsMaxSamplesPerPixel) {
        const double x = deviceX(at.x());
        for (const RowBox &box : stateBoxes(*stretchInView(), m_view, 3 * dpr()))
            if (x >= box.x0 && x < box.x1 && box.state >= 0)
                return QString::fromLatin1(tap::kTapTable[static_cast<std::size_t>(box.state)].name);
    }
    if (const std::optional<ShareHit> hit = shareAt(at)) {
        // A device's share, in kestrix-analyze's words.
        if (hit->merged)
            return QStringLiteral("几个扫描挤在一起，放大可分开");
        // Neither view nor capture has changed since shareAt, so this is the same stretch and the
        // indices fit.
        const DeviceShare &d = stretchInView()->rows[hit->scan].devices[hit->share];
        return QStringLiteral("dev%1 %2").arg(d.device).arg(QString::fromStdString(d.text));
    }
    return {};
}

bool AnalyzerCanvas::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString text = toolTipAt(help->pos());
        // With nothing to say, a tip left over from another box is taken down.
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        // Handled in both cases, so QWidget does not go on to show a tip of its own.
        return true;
    }
    return QWidget::event(event);
}

void AnalyzerCanvas::paintEvent(QPaintEvent *)
{
    // The pixel ratio can change without a resize, for example on another screen, so the width is
    // brought up to date before anything is drawn with it.
    if (m_view.width != traceWidthDevice())
        m_view = clamped(Viewport{m_view.left, m_view.samplesPerPixel, traceWidthDevice()}, length());
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    p.fillRect(QRect(0, 0, kGutterWidth, height()), kGutter);
    // Worked out once per paint and shared by the traces, the mark rows and the gap marks.
    const Columns columns = columnsFor(m_view, length(), m_follower.summary(), m_reader);
    paintAxis(p);
    paintTraces(p, columns);
    paintRows(p, columns);
    paintMarks(p);
    if (m_gapMarks) {
        // From here x is a device pixel of the trace area, the unit the columns are in, so that
        // lines fall on whole pixels.
        p.save();
        p.translate(kGutterWidth, 0);
        p.scale(1 / dpr(), 1 / dpr());
        const int w = std::max(1, static_cast<int>(std::lround(dpr())));
        for (const int x : gapColumns(columns, m_view)) {
            p.fillRect(QRectF(x, kAxisHeight * dpr(), w, (m_rows.stateRowTop() - kAxisHeight) * dpr()), kGap);
            // The triangle stands on its tip at the axis' lower edge, pointing down at the gap.
            const QPointF tip(x + w / 2.0, kAxisHeight * dpr());
            const double s = 5 * dpr();
            const QPointF tri[3] = {tip, tip + QPointF(-s, -s), tip + QPointF(s, -s)};
            p.setPen(Qt::NoPen);
            p.setBrush(kGap);
            p.drawPolygon(tri, 3);
        }
        p.restore();
    }
}

AxisPlan AnalyzerCanvas::axis() const
{
    const QFontMetricsF fm(font());
    // The plan works in device pixels, so text widths and the gap between labels are scaled to
    // match.
    const double r = dpr();
    return axisPlan(m_view, length(), m_time, [&](const QString &text) { return fm.horizontalAdvance(text) * r; },
                    kMinLabelGapPx * r);
}

void AnalyzerCanvas::paintAxis(QPainter &p)
{
    const QFontMetricsF fm(font());
    const AxisPlan plan = axis();
    const int w = std::max(1, static_cast<int>(std::lround(dpr())));
    p.save();
    p.setClipRect(QRect(kGutterWidth, 0, width() - kGutterWidth, height()));
    // Arrival times stand in only when the time base has no time of its own and some arrivals are
    // recorded.
    const bool arrivals = !m_time.hasTime() && m_arrivals && !m_arrivals->isEmpty();
    for (const AxisLabel &t : plan.ticks) {
        const double lx = kGutterWidth + t.x / dpr();
        p.fillRect(QRectF(lx, kAxisHeight, w / dpr(), m_rows.stateRowTop() - kAxisHeight), kGrid);
        p.fillRect(QRectF(lx, kAxisHeight - 6, w / dpr(), 6), kAxisText);
        QString timeText = t.timeText;
        if (arrivals) {
            if (const auto came = m_arrivals->arrivedAt(t.sample))
                timeText = arrivalText(*came);
        }
        // A label cut by either edge reads as another number: leave it out.
        const double half = std::max(fm.horizontalAdvance(t.sampleText), fm.horizontalAdvance(timeText)) / 2.0 + 2;
        // The grid line and tick are drawn already, so only the words are left out here.
        if (lx - half < kGutterWidth || lx + half > width())
            continue;
        p.setPen(kAxisText);
        p.drawText(QRectF(lx - half, 2, 2 * half, 16), Qt::AlignCenter, t.sampleText);
        if (!timeText.isEmpty()) {
            p.setPen(kTimeText);
            p.drawText(QRectF(lx - half, 17, 2 * half, 14), Qt::AlignCenter, timeText);
        }
    }
    // Ends the clip to the trace area; the headings that follow sit in the gutter.
    p.restore();
    p.setPen(kAxisText);
    p.drawText(QRect(4, 2, kGutterWidth - 6, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("样本"));
    if (m_time.hasTime() || arrivals) {
        p.setPen(kTimeText);
        // Without a rate the times are those the samples came at, not taken at.
        p.drawText(QRect(4, 17, kGutterWidth - 6, 14), Qt::AlignLeft | Qt::AlignVCenter,
                   arrivals ? QStringLiteral("接收") : QStringLiteral("时间"));
    }
    p.fillRect(QRect(0, kAxisHeight - 1, width(), 1), kGrid);
}

// Runs in two passes: names and separators in logical pixels, then the levels in device pixels,
// where rounding once keeps all runs of a trace on the same two heights.
void AnalyzerCanvas::paintTraces(QPainter &p, const Columns &columns)
{
    const double r = dpr();
    const int pw = std::max(1, static_cast<int>(std::lround(r)));
    for (int row = 0; row < m_rows.traces; ++row) {
        const QColor colour = traceColour(row);
        p.setPen(colour);
        const QRect nameArea(4, m_rows.traceTop(row), kGutterWidth - 6, m_rows.traceHeight);
        p.drawText(nameArea, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font()).elidedText(traceLabel(row), Qt::ElideRight, nameArea.width()));
        p.fillRect(QRect(0, m_rows.traceTop(row) + m_rows.traceHeight - 1, width(), 1), kGrid);
    }
    p.save();
    p.translate(kGutterWidth, 0);
    p.scale(1 / r, 1 / r);
    for (int row = 0; row < m_rows.traces; ++row) {
        const TraceRow trace = traceRowAt(row);
        const QColor colour = traceColour(row);
        QColor band = colour;
        band.setAlpha(110);
        const int high = static_cast<int>(std::lround(m_rows.traceHighY(row) * r));
        const int low = static_cast<int>(std::lround(m_rows.traceLowY(row) * r));
        const std::vector<Run> runs = runsFor(columns.traces, trace.bit);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const Run &run = runs[i];
            const int w = run.x1 - run.x0;
            switch (run.shape) {
            case Shape::None:
                // This continues the loop, not just the switch, so no edge is drawn at the start
                // of an empty run.
                continue;
            case Shape::Low:
                p.fillRect(run.x0, low, w, pw, colour);
                break;
            case Shape::High:
                p.fillRect(run.x0, high, w, pw, colour);
                break;
            case Shape::Band:
                p.fillRect(run.x0, high, w, low - high + pw, band);
                p.fillRect(run.x0, high, w, pw, colour);
                p.fillRect(run.x0, low, w, pw, colour);
                break;
            }
            if (i > 0) {
                const Shape before = runs[i - 1].shape;
                // Only a direct change between low and high needs a vertical line. A band already
                // fills the full height, and beside an empty run there is no known change.
                const bool edge = (before == Shape::Low && run.shape == Shape::High)
                                  || (before == Shape::High && run.shape == Shape::Low);
                if (edge)
                    p.fillRect(run.x0, high, pw, low - high + pw, colour);
            }
        }
    }
    p.restore();
}

// Debug rows are painted first, and on SWD they are all there is. Otherwise the state, scan and
// device rows follow: as named boxes while the zoom allows exact rows, else as coloured marks,
// where device rows keep just their names.
void AnalyzerCanvas::paintRows(QPainter &p, const Columns &columns)
{
    const double r = dpr();
    if (m_rows.hasDebugRows())
        paintDebugRows(p);
    if (m_rows.set == RowSet::Swd)
        return; // no TAP states or scans on SWD
    p.setPen(kAxisText);
    p.drawText(QRect(8, m_rows.stateRowTop(), kGutterWidth - 10, kStateRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("状态"));
    p.drawText(QRect(8, m_rows.scanRowTop(), kGutterWidth - 10, kScanRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("扫描"));
    p.save();
    // A chain longer than the rows says so at the ends of its names: more above, more below.
    const bool moreAbove = m_firstDevice > 0;
    const bool moreBelow = m_firstDevice + m_rows.deviceRows < chainDevices();
    for (int d = 0; d < m_rows.deviceRows; ++d) {
        p.drawText(QRect(8, m_rows.deviceRowTop(d), kGutterWidth - 10, kDeviceRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("dev%1").arg(m_firstDevice + d));
        // With a single row and devices hidden on both sides the upward arrow wins, matching the
        // order in which mouseReleaseEvent tests the click.
        const bool up = d == 0 && moreAbove;
        if (!up && !(d == m_rows.deviceRows - 1 && moreBelow))
            continue;
        // A small arrow at the names' right edge, pointing to the devices out of sight.
        const double cx = kGutterWidth - 5.0;
        const double cy = m_rows.deviceRowTop(d) + (up ? 6.0 : kDeviceRowHeight - 6.0);
        const QPointF arrow[3] = {{cx - 3.5, cy + (up ? 2.5 : -2.5)}, {cx + 3.5, cy + (up ? 2.5 : -2.5)},
                                  {cx, cy + (up ? -2.5 : 2.5)}};
        p.save();
        p.setPen(Qt::NoPen);
        p.setBrush(kAxisText);
        p.drawPolygon(arrow, 3);
        p.restore();
    }
    // The top of the row after the last device row serves as the lower edge, which also holds with
    // no device rows.
    p.setClipRect(QRect(kGutterWidth, m_rows.stateRowTop(), width() - kGutterWidth, m_rows.deviceRowTop(m_rows.deviceRows) - m_rows.stateRowTop()));
    const QFontMetrics fm(font());
    // Boxes are in device pixels of the trace area; this turns an x into the widget's logical
    // pixels.
    auto logical = [r](double deviceX) { return kGutterWidth + deviceX / r; };

    if (m_view.samplesPerPixel <= kExactRowsMaxSamplesPerPixel) {
        const DecodedStretch *stretch = stretchInView();
        for (const RowBox &box : stateBoxes(*stretch, m_view, 3 * r)) {
            const QRectF area(logical(box.x0), m_rows.stateRowTop(), (box.x1 - box.x0) / r, kStateRowHeight);
            // A box wider than 2 logical pixels gives up one device pixel at its right, so equal
            // neighbours stay apart. Narrower ones keep their full width, or little would be left
            // of them.
            p.fillRect(area.adjusted(0, 1, box.x1 - box.x0 > 2 * r ? -1 / r : 0, -1), toneColour(box.tone));
            if (box.state < 0)
                continue;
            const QString full = QString::fromLatin1(tap::kTapTable[static_cast<std::size_t>(box.state)].name);
            const QString shortName = QString::fromLatin1(shortStateName(box.state));
            // The full state name if it fits with 6 pixels to spare, else the short one with 4,
            // else none.
            const QString text = fm.horizontalAdvance(full) + 6 <= area.width() ? full
                                 : fm.horizontalAdvance(shortName) + 4 <= area.width() ? shortName
                                                                                       : QString();
            if (!text.isEmpty()) {
                p.setPen(Qt::white);
                p.drawText(area, Qt::AlignCenter, text);
            }
        }
        for (const RowBox &box : scanBoxes(*stretch, m_view, 3 * r)) {
            const ScanRow &row = stretch->rows[box.scan];
            // A scan reaching far beyond the view is cut 4 device pixels outside it. Its rounded
            // ends stay out of sight, and the label is centred in the visible part, not somewhere
            // off screen.
            const QRectF area(logical(std::max(box.x0, -4.0)), m_rows.scanRowTop() + 2,
                              (std::min(box.x1, m_view.width + 4.0) - std::max(box.x0, -4.0)) / r, kScanRowHeight - 4);
            // -1 stands both for no selection and for a scan without a number, so without the
            // first test unnumbered scans would light up whenever nothing is selected.
            const bool selected = row.row >= 0 && row.row == m_selectedRow;
            QColor fill = toneColour(box.tone);
            if (selected)
                fill = fill.lighter(140);
            // Thin or merged boxes are plain bars, as a frame would cover them; the selected one
            // is framed even so, to be found.
            if ((box.merged || area.width() < 6) && !selected) {
                p.fillRect(area, fill);
                continue;
            }
            p.setPen(selected ? QPen(Qt::white, 2) : QPen(fill.lighter(130), 1));
            p.setBrush(fill);
            p.drawRoundedRect(area, 3, 3);
            if (box.merged || area.width() <= 24)
                continue;
            const QString text = fittingScanLabel(row, QFontMetricsF(font()), area.width() - 8);
            // A label cut down to a bare ellipsis tells nothing and is left out.
            if (text != QStringLiteral("…")) {
                p.setPen(Qt::white);
                p.drawText(area.adjusted(4, 0, -4, 0), Qt::AlignCenter, text);
            }
        }
        paintDeviceRows(p, *stretch);
    } else {
        // Too many states and scans per pixel to name: where they are.
        const MarkRows marks = markRows(columns);
        // paintStateMix and fill below work in device pixels with x counted from the trace area,
        // and rely on this transform.
        p.save();
        p.translate(kGutterWidth, 0);
        p.scale(1 / r, 1 / r);
        auto fill = [&](const std::vector<MarkRun> &runs, int top, int height) {
            const int y = static_cast<int>(std::lround(top * r));
            const int h = static_cast<int>(std::lround(height * r));
            for (const MarkRun &run : runs) {
                if (run.tone != MarkTone::None)
                    p.fillRect(run.x0, y, run.x1 - run.x0, h, markColour(run.tone));
            }
        };
        paintStateMix(p, columns, marks.states);
        fill(marks.scans, m_rows.scanRowTop() + 4, kScanRowHeight - 8);
        p.restore();
    }
    p.restore();
}

// Each device's share of the scans on its own row: the instruction an IR
// scan loads into it, or its part of a DR scan ("BYPASS" for one bit).
void AnalyzerCanvas::paintDeviceRows(QPainter &p, const DecodedStretch &stretch)
{
    const double r = dpr();
    const QFontMetricsF fm(font());
    for (int row = 0; row < m_rows.deviceRows; ++row) {
        const double top = m_rows.deviceRowTop(row) + 1;
        for (const RowBox &box : deviceBoxes(stretch, m_view, m_firstDevice + row, 3 * r)) {
            const QRectF area(kGutterWidth + std::max(box.x0, -4.0) / r, top,
                              (std::min(box.x1, m_view.width + 4.0) - std::max(box.x0, -4.0)) / r, kDeviceRowHeight - 2);
            const QColor fill = toneColour(box.tone);
            p.fillRect(area, fill);
            const ScanRow &scan = stretch.rows[box.scan];
            // Scan and device must both match. Selecting a whole scan sets the device to -1, which
            // equals no row, so no share is framed then.
            if (!box.merged && scan.row >= 0 && scan.row == m_selectedRow && m_firstDevice + row == m_selectedDevice) {
                // The share a click chose, framed as its scan is.
                p.save();
                p.setPen(QPen(Qt::white, 2));
                p.setBrush(Qt::NoBrush);
                p.drawRect(area.adjusted(1, 1, -1, -1));
                p.restore();
            }
            if (box.merged || area.width() <= 16)
                continue;
            const DeviceShare &d = scan.devices[box.share];
            const QString name = QString::fromStdString(d.bypass ? std::string("BYPASS") : d.name);
            // For an IR scan, or a device in bypass, the name says enough. Other DR shares add
            // their length; without a name, 32 bits read just "32 位", as trimmed removes the
            // leading blank.
            const QString full = stretch.rows[box.scan].kind == ScanRow::Kind::Ir || d.bypass
                                     ? name
                                     : QStringLiteral("%1 %2 位").arg(name).arg(d.bits).trimmed();
            const QString text = fm.elidedText(full, Qt::ElideRight, area.width() - 6);
            if (text != QStringLiteral("…")) {
                p.setPen(Qt::white);
                p.drawText(area.adjusted(3, 0, -3, 0), Qt::AlignCenter, text);
            }
        }
    }
}

// Paints the rows for accesses, memory and core, and on SWD also packets and line events in the
// place of the states. The boxes hold record numbers only; the small functions below find the
// record for a number, its label and whether it is selected.
void AnalyzerCanvas::paintDebugRows(QPainter &p)
{
    const double r = dpr();
    const DebugIndex &debug = m_follower.debug();
    const bool swd = m_rows.set == RowSet::Swd;
    p.setPen(kAxisText);
    const auto label = [&](int top, int height, const QString &text) {
        p.drawText(QRect(8, top, kGutterWidth - 10, height), Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    if (swd)
        label(m_rows.stateRowTop(), kStateRowHeight, QStringLiteral("SWD"));
    label(m_rows.accessRowTop(), kScanRowHeight, QStringLiteral("DP/AP"));
    label(m_rows.memoryRowTop(), kScanRowHeight, QStringLiteral("内存"));
    label(m_rows.coreRowTop(), kStateRowHeight, QStringLiteral("内核"));
    p.save();
    p.setClipRect(QRect(kGutterWidth, m_rows.stateRowTop(), width() - kGutterWidth, m_rows.bottom() - m_rows.stateRowTop()));
    const QFontMetricsF fm(font());
    const auto paintBoxes = [&](const std::vector<DebugBox> &boxes, int top, int height, auto text, auto selected) {
        for (const DebugBox &box : boxes) {
            const double x0 = std::max(box.x0, -4.0);
            // At least one logical pixel wide, so that a record short against the zoom does not
            // vanish.
            const QRectF area(kGutterWidth + x0 / r, top + 2, std::max(1.0, std::min(box.x1, m_view.width + 4.0) - x0) / r, height - 4);
            // A merged box stands for several records and is never the chosen one. It therefore
            // ends as a plain bar below, and its record is not looked up for a label.
            const bool chosen = !box.merged && selected(box.record);
            QColor fill = debugColour(box.tone);
            if (chosen)
                fill = fill.lighter(140);
            if ((box.merged || area.width() < 6) && !chosen) {
                p.fillRect(area, fill);
                continue;
            }
            p.setPen(chosen ? QPen(Qt::white, 2) : QPen(fill.lighter(130), 1));
            p.setBrush(fill);
            p.drawRoundedRect(area, 3, 3);
            if (area.width() <= 24)
                continue;
            // Cut in the middle, as the scans' values are: the register and the value's last digits stay.
            const QString shown = fm.elidedText(text(box.record), Qt::ElideMiddle, area.width() - 8);
            if (shown != QStringLiteral("…")) {
                p.setPen(Qt::white);
                p.drawText(area.adjusted(4, 0, -4, 0), Qt::AlignCenter, shown);
            }
        }
    };
    const double minWidth = 3 * r;
    const DebugRowBoxes rows = debugRowBoxes(debug, m_view, minWidth);
    const DebugRecords &records = rows.records;
    // Boxes with text are of decoded records, numbered in their whole list.
    const auto in = [](const auto &list, std::int64_t firstRow, std::int64_t row) -> decltype(&list[0]) {
        // The list holds just the decoded part: with firstRow 100, record 105 is at index 5. A
        // number outside it gives null, which the callers check.
        const std::int64_t at = row - firstRow;
        return at >= 0 && at < static_cast<std::int64_t>(list.size()) ? &list[static_cast<std::size_t>(at)] : nullptr;
    };
    // The kind's own value is the index into firstRow, so the enumerators and that array must keep
    // the same order.
    const auto rowOf = [](DebugKind kind) { return static_cast<std::size_t>(kind); };
    // A selection is remembered as its kind and first sample, so the record must be looked up to
    // compare. kind is captured by value because the returned function outlives this call.
    const auto chosen = [&](DebugKind kind) {
        return [&, kind](std::int64_t row) {
            if (!m_selectedDebug || m_selectedDebug->first != kind)
                return false;
            const std::size_t at = rowOf(kind);
            const std::int64_t first = m_selectedDebug->second;
            switch (kind) {
            case DebugKind::Memory: {
                const auto *m = in(records.memory, records.firstRow[at], row);
                return m && m->first == first;
            }
            case DebugKind::Core: {
                const auto *e = in(records.core, records.firstRow[at], row);
                return e && e->first == first;
            }
            default: break;
            }
            // Accesses come here through the default case.
            const auto *a = in(records.accesses, records.firstRow[at], row);
            return a && a->first == first;
        };
    };
    // Packets and events cannot be selected; debugAt gives both a first sample of -1.
    const auto none = [](std::int64_t) { return false; };
    // Makes the function that labels a record by its number. kind and label are copied into it, as
    // these parameters are gone when it runs; a record outside the decoded part gets an empty
    // label.
    const auto text = [&](const auto &list, DebugKind kind, auto label) {
        return [&, kind, label](std::int64_t row) {
            const auto *record = in(list, records.firstRow[rowOf(kind)], row);
            return record ? label(*record) : QString();
        };
    };
    if (swd) {
        // paintBoxes takes 2 pixels off above and below; the shifted top and added height leave 1,
        // as for the state boxes. Events are painted after packets and so lie on top.
        paintBoxes(rows.packets, m_rows.stateRowTop() - 1, kStateRowHeight + 2,
                   text(records.packets, DebugKind::Packets, packetLabel), none);
        paintBoxes(rows.events, m_rows.stateRowTop() - 1, kStateRowHeight + 2,
                   text(records.events, DebugKind::Events,
                        [](const analyzer::SwdEvent &e) { return QString::fromLatin1(analyzer::swdEventName(e.kind)); }),
                   none);
    }
    paintBoxes(rows.accesses, m_rows.accessRowTop(), kScanRowHeight,
               text(records.accesses, DebugKind::Accesses, accessLabel), chosen(DebugKind::Accesses));
    paintBoxes(rows.memory, m_rows.memoryRowTop(), kScanRowHeight, text(records.memory, DebugKind::Memory, memoryLabel),
               chosen(DebugKind::Memory));
    paintBoxes(rows.core, m_rows.coreRowTop(), kStateRowHeight, text(records.core, DebugKind::Core, coreLabel),
               chosen(DebugKind::Core));
    p.restore();
}

// Finds the debug record under the mouse, with its tip text. It builds the boxes with the minimum
// width paintDebugRows uses, so a hit agrees with the picture.
std::optional<AnalyzerCanvas::DebugHit> AnalyzerCanvas::debugAt(const QPointF &at) const
{
    if (!m_rows.hasDebugRows() || at.x() < kGutterWidth)
        return std::nullopt;
    const DebugIndex &debug = m_follower.debug();
    const double x = deviceX(at.x());
    const double minWidth = 3 * dpr();
    const auto within = [&](int top, int height) { return at.y() >= top && at.y() < top + height; };
    const auto hit = [&](const std::vector<DebugBox> &boxes, auto make) -> std::optional<DebugHit> {
        // One device pixel of grace on both sides, as in scanAt; the first box that fits wins.
        for (const DebugBox &box : boxes)
            if (x >= box.x0 - 1 && x < box.x1 + 1) {
                DebugHit h = make(box.record);
                h.merged = box.merged;
                return h;
            }
        return std::nullopt;
    };
    const DebugRowBoxes rows = debugRowBoxes(debug, m_view, minWidth);
    if (within(m_rows.accessRowTop(), kScanRowHeight))
        return hit(rows.accesses, [&](std::int64_t i) {
            const std::optional<analyzer::DebugAccess> a = debug.access(i);
            return a ? DebugHit{DebugKind::Accesses, a->first, accessDetails(*a), false} : DebugHit{};
        });
    if (within(m_rows.memoryRowTop(), kScanRowHeight))
        return hit(rows.memory, [&](std::int64_t i) {
            const std::optional<analyzer::MemTransaction> m = debug.memory(i);
            return m ? DebugHit{DebugKind::Memory, m->first, memoryDetails(*m), false} : DebugHit{};
        });
    if (within(m_rows.coreRowTop(), kStateRowHeight))
        return hit(rows.core, [&](std::int64_t i) {
            const std::optional<analyzer::CoreEvent> e = debug.core(i);
            return e ? DebugHit{DebugKind::Core, e->first, coreDetails(*e), false} : DebugHit{};
        });
    // Events are asked before packets because they are painted over them.
    if (m_rows.set == RowSet::Swd && within(m_rows.stateRowTop(), kStateRowHeight)) {
        if (auto event = hit(rows.events, [&](std::int64_t i) {
                const std::optional<analyzer::SwdEvent> e = debug.event(i);
                // A first sample of -1 marks a hit that has a tip but cannot be selected:
                // mouseReleaseEvent asks for a value above 0.
                return DebugHit{DebugKind::Events, -1, e ? eventDetails(*e) : QString(), false};
            }))
            return event;
        return hit(rows.packets, [&](std::int64_t i) {
            const std::optional<analyzer::SwdPacket> packet = debug.packet(i);
            return DebugHit{DebugKind::Packets, -1, packet ? packetDetails(*packet) : QString(), false};
        });
    }
    return std::nullopt;
}

// Selects a record by its first sample and brings it into view by the rule showScan follows:
// framed anew when it takes over 80% of the view or under 4 pixels, otherwise centred at the
// present zoom.
void AnalyzerCanvas::showDebugRecord(DebugKind kind, std::int64_t first, std::int64_t last)
{
    m_selectedDebug = std::make_pair(kind, first);
    const Viewport v = m_view;
    const double from = static_cast<double>(first - 1);
    const double end = static_cast<double>(last);
    if (end - from > v.width * v.samplesPerPixel * 0.8 || (end - from) / v.samplesPerPixel < 4)
        navigate(showing(v, from, end, length()), Move::Jump);
    else
        navigate(centredOn(v, (from + end) / 2, length()), Move::Jump);
    update();
}

// The painter must already be in device pixels with x counted from the trace area, as paintRows
// sets it up.
void AnalyzerCanvas::paintStateMix(QPainter &p, const Columns &columns, const std::vector<MarkRun> &busy)
{
    // Zoomed out a column holds many states: where the TAP moved in grey,
    // and in thirds of the row what happened there, so a reset somewhere in
    // a column does not paint the whole of it red.
    const double r = dpr();
    const int top = static_cast<int>(std::lround((m_rows.stateRowTop() + 1) * r));
    const int height = static_cast<int>(std::lround((kStateRowHeight - 2) * r));
    for (const MarkRun &run : busy) {
        if (run.tone != MarkTone::None)
            p.fillRect(run.x0, top, run.x1 - run.x0, height, toneColour(BoxTone::Busy));
    }
    const struct {
        std::uint8_t mark;
        BoxTone tone;
        int third;
    } kStripes[] = {{kMarkDrScan, BoxTone::DrShift, 0}, {kMarkIrScan, BoxTone::IrShift, 1}, {kMarkReset, BoxTone::Reset, 2}};
    // The last third takes what the division leaves: a height of 20 gives stripes of 6, 6 and 8.
    const int stripe = std::max(1, height / 3);
    for (const auto &s : kStripes) {
        const int y = top + s.third * stripe;
        int from = -1;
        const int width = static_cast<int>(columns.marks.size());
        // Runs one step past the last column, where on is false, so that a run reaching the right
        // edge is closed and painted too.
        for (int c = 0; c <= width; ++c) {
            const bool on = c < width && (columns.marks[static_cast<std::size_t>(c)] & s.mark);
            if (on && from < 0)
                from = c;
            if (!on && from >= 0) {
                p.fillRect(from, y, c - from, s.third == 2 ? height - 2 * stripe : stripe, toneColour(s.tone));
                from = -1;
            }
        }
    }
}

// Later marks cover earlier ones: the sample gone to, marker A, marker B, the selection and last
// the cursor.
void AnalyzerCanvas::paintMarks(QPainter &p)
{
    const double r = dpr();
    const double bottom = m_rows.bottom() - kRowGap;
    auto line = [&](std::int64_t sample, const QColor &colour, const QString &flag) {
        // Half a sample is added so the line stands in the middle of its sample. Lines outside the
        // trace area are dropped together with their flags.
        const double x = kGutterWidth + m_view.sampleToX(static_cast<double>(sample) + 0.5) / r;
        if (x < kGutterWidth || x > width())
            return;
        p.fillRect(QRectF(x, kAxisHeight - 4, std::max(1.0, std::round(r)) / r, bottom - kAxisHeight + 4), colour);
        if (!flag.isEmpty()) {
            // Just below the axis, clear of its labels.
            const QRectF tag(x + 1, kAxisHeight + 1, QFontMetricsF(font()).horizontalAdvance(flag) + 6, 13);
            p.fillRect(tag, colour);
            p.setPen(kBackground);
            p.drawText(tag, Qt::AlignCenter, flag);
        }
    };
    if (m_goneTo)
        line(*m_goneTo, kGoneTo, QString());
    const auto flag = [](const char *letter, const QString &name) {
        return name.isEmpty() ? QString::fromLatin1(letter) : QStringLiteral("%1 %2").arg(QLatin1String(letter), name);
    };
    if (m_markerA)
        line(*m_markerA, kMarkerA, flag("A", m_nameA));
    if (m_markerB)
        line(*m_markerB, kMarkerB, flag("B", m_nameB));
    // The selection is kept in logical pixels, unlike the markers. A drag that goes into the
    // gutter is cut at its edge.
    if (m_selection)
        p.fillRect(QRectF(QPointF(std::max<double>(m_selection->first, kGutterWidth), kAxisHeight),
                          QPointF(m_selection->second, bottom)),
                   kSelection);
    if (m_cursor)
        line(*m_cursor, kCursor, QString());
}

// Over the device names of a chain longer than its rows the wheel scrolls the devices. Elsewhere
// it zooms, or pans when turned sideways or with Shift held.
void AnalyzerCanvas::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    if (event->position().x() < kGutterWidth && deviceRowAt(event->position().y())
        && chainDevices() > m_rows.deviceRows && delta.y() != 0) {
        // Over the devices' names: the other devices of a long chain.
        const int rows = m_rows.deviceRows;
        // Names the first device out of sight in that direction, so one event moves the rows by
        // one; showDevice stops at the ends.
        showDevice(delta.y() < 0 ? m_firstDevice + rows : m_firstDevice - 1);
        event->accept();
        return;
    }
    const bool sideways = delta.x() != 0 || (event->modifiers() & Qt::ShiftModifier);
    // Qt reports 120 for one notch of a common wheel. A notch pans by a tenth of the width, and
    // finer wheels give fractions. As the zoom factor is a power of the steps, a notch forth and
    // one back cancel out.
    const double steps = (sideways ? (delta.x() != 0 ? delta.x() : delta.y()) : delta.y()) / 120.0;
    if (sideways)
        navigate(panned(m_view, -steps * m_view.width / 10.0, length()), Move::Pan);
    else
        navigate(zoomedAbout(m_view, m_follow ? m_view.width : deviceX(event->position().x()),
                             std::pow(kZoomStepFactor, -steps), length()),
                 Move::Zoom);
    event->accept();
}

// Gives the trace's bit as a mask, ready for the edge and pulse searches.
std::optional<std::uint8_t> AnalyzerCanvas::traceBitAt(double y) const
{
    for (int row = 0; row < m_rows.traces; ++row) {
        if (y >= m_rows.traceTop(row) && y < m_rows.traceTop(row) + m_rows.traceHeight)
            return traceRowAt(row).bit;
    }
    return std::nullopt;
}

// No sample in the gutter, before the first or past the end, so callers can use the result as an
// index into the capture.
std::optional<std::int64_t> AnalyzerCanvas::sampleAtPoint(const QPointF &at) const
{
    const std::int64_t s = m_view.sampleAt(deviceX(at.x()));
    if (at.x() < kGutterWidth || s < 0 || s >= length())
        return std::nullopt;
    return s;
}

std::int64_t AnalyzerCanvas::snapped(std::int64_t sample, double y) const
{
    // Onto an edge of the trace under the mouse, when one is within a few pixels.
    const auto bit = traceBitAt(y);
    if (!bit)
        return sample;
    // The reach in pixels turned into samples and rounded up: at a pixel ratio of 1 it is 1 sample
    // at 1/8 sample per pixel and 600 at 100.
    const auto radius = static_cast<std::int64_t>(std::ceil(kSnapPx * dpr() * m_view.samplesPerPixel));
    if (radius > kMaxSnapSamples)
        return sample;
    return nearestEdge(m_reader, length(), sample, *bit, radius).value_or(sample);
}

// The value tells which marker, true for B; no value means none is close enough.
std::optional<bool> AnalyzerCanvas::markerNear(double logicalX) const
{
    std::optional<bool> best;
    // One above the grab distance, and compared with less-than, so a press just under 6 pixels
    // away still catches. The nearer marker wins, and at equal distance A does, being tried first.
    double bestDistance = kGrabPx + 1;
    for (const bool b : {false, true}) {
        const auto &m = b ? m_markerB : m_markerA;
        if (!m)
            continue;
        const double x = kGutterWidth + m_view.sampleToX(static_cast<double>(*m) + 0.5) / dpr();
        if (std::fabs(x - logicalX) < bestDistance) {
            bestDistance = std::fabs(x - logicalX);
            best = b;
        }
    }
    return best;
}

// Notes where the press began and what a drag from here would do. Nothing is moved or selected
// yet, because the press may turn out to be a click.
void AnalyzerCanvas::mousePressEvent(QMouseEvent *event)
{
    m_pressAt = event->position();
    m_pressLeft = m_view.left;
    m_pressButton = event->button();
    m_dragging = false;
    m_drag = Drag::Pan;
    setFocus(Qt::MouseFocusReason);
    // The right button prepares a selection even with Ctrl held. Until the mouse moves past the
    // slop no m_selection exists, so a Ctrl+right-click still gets through to placing B. Ctrl with
    // the left button skips the marker test, so it can place A beside an existing marker.
    const bool select = event->button() == Qt::RightButton
                        || (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
    if (select) {
        m_drag = Drag::Select;
    } else if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ControlModifier)) {
        if (const auto marker = markerNear(event->position().x()))
            m_drag = *marker ? Drag::MarkerB : Drag::MarkerA;
    }
}

void AnalyzerCanvas::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    m_mouseAt = at;
    if ((event->buttons() & m_pressButton) && m_pressButton != Qt::NoButton) {
        // Measured from the press, not the last move. Once past the slop m_dragging stays set, so
        // coming back to the start does not make it a click again.
        const double dx = at.x() - m_pressAt.x();
        if (std::fabs(dx) > kClickSlopPx)
            m_dragging = true;
        if (m_dragging) {
            switch (m_drag) {
            case Drag::Pan:
                if (m_pressButton == Qt::LeftButton) {
                    Viewport v = m_view;
                    // Counted from the left edge at the press, so clamping and rounding on the way
                    // do not add up. Dragging right gives a positive dx and shows older samples.
                    v.left = m_pressLeft - dx * dpr() * m_view.samplesPerPixel;
                    navigate(v, Move::Pan);
                }
                break;
            case Drag::MarkerA:
            case Drag::MarkerB:
                // Over the gutter or past the capture's end there is no sample, and the marker
                // stays at its last place.
                if (const auto s = sampleAtPoint(at))
                    setMarker(m_drag == Drag::MarkerB, snapped(*s, at.y()));
                break;
            case Drag::Select:
                // Stored with the smaller x first, whichever way the mouse went.
                m_selection = {std::min(m_pressAt.x(), at.x()), std::max(m_pressAt.x(), at.x())};
                update();
                break;
            }
        }
    }
    updateCursor();
}

// Works from the last known mouse position, so setView can call it when the samples move under a
// resting mouse. A repaint and cursorMoved follow only when the sample or the trace under the
// mouse has changed.
void AnalyzerCanvas::updateCursor()
{
    std::optional<std::int64_t> cursor;
    std::optional<std::uint8_t> bit;
    if (m_mouseAt && rect().contains(m_mouseAt->toPoint())) {
        cursor = sampleAtPoint(*m_mouseAt);
        bit = traceBitAt(m_mouseAt->y());
    }
    if (cursor != m_cursor || bit != m_cursorBit) {
        m_cursor = cursor;
        m_cursorBit = bit;
        update();
        emit cursorMoved();
    }
}

// Ends a drag, or sorts out a click: gutter first, then Ctrl for markers, then debug records,
// device shares and the scan row. The first that takes the click returns.
void AnalyzerCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    // The press is read out and cleared before anything acts on it, so each early return below
    // leaves no drag behind.
    const bool click = !m_dragging && event->button() == m_pressButton;
    const Drag drag = m_drag;
    m_dragging = false;
    m_drag = Drag::Pan;
    m_pressButton = Qt::NoButton;
    if (drag == Drag::Select && m_selection) {
        const auto [x0, x1] = *m_selection;
        m_selection.reset();
        update();
        // A selection under 6 pixels wide is taken for a slip and dropped without zooming.
        if (!click && x1 - x0 >= 2 * kClickSlopPx)
            zoomToRange(m_view.xToSample(deviceX(std::max<double>(x0, kGutterWidth))), m_view.xToSample(deviceX(x1)));
        return;
    }
    if (click && event->button() == Qt::LeftButton && event->position().x() < kGutterWidth) {
        // A click on the first or last device's name, by its arrow, moves one device that way.
        if (const std::optional<int> row = deviceRowAt(event->position().y())) {
            if (*row == 0 && m_firstDevice > 0)
                showDevice(m_firstDevice - 1);
            else if (*row == m_rows.deviceRows - 1 && m_firstDevice + m_rows.deviceRows < chainDevices())
                showDevice(m_firstDevice + m_rows.deviceRows);
        }
        return;
    }
    if (!click || event->position().x() < kGutterWidth)
        return;
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl+click places A, Ctrl+right-click B.
        if (const auto s = sampleAtPoint(event->position()))
            setMarker(event->button() == Qt::RightButton, snapped(*s, event->position().y()));
        return;
    }
    const double y = event->position().y();
    if (event->button() == Qt::LeftButton) {
        const std::optional<DebugHit> debug = debugAt(event->position());
        // Packets, events and empty hits have no first sample above 0 and fall through, as do
        // merged boxes.
        if (debug && debug->first > 0 && !debug->merged) {
            m_selectedDebug = std::make_pair(debug->kind, debug->first);
            update();
            emit debugRecordClicked(debug->kind, debug->first);
            return;
        }
    }
    if (m_rows.set != RowSet::Swd && event->button() == Qt::LeftButton) {
        if (const std::optional<ShareHit> hit = shareAt(event->position()); hit && !hit->merged) {
            // Read before anything moves the view, while the indices from shareAt still fit. A
            // share of a scan without a row number takes the click but selects nothing.
            const ScanRow &scan = stretchInView()->rows[hit->scan];
            if (scan.row >= 0) {
                m_selectedRow = scan.row;
                m_selectedDevice = scan.devices[hit->share].device;
                update();
                emit deviceShareClicked(scan.row, m_selectedDevice);
            }
            return;
        }
    }
    if (m_rows.set != RowSet::Swd && y >= m_rows.scanRowTop() && y < m_rows.scanRowTop() + kScanRowHeight
        && event->button() == Qt::LeftButton) {
        if (const auto row = scanRowAt(event->position().x())) {
            m_selectedRow = *row;
            m_selectedDevice = -1;
            update();
            emit scanClicked(*row);
        }
    }
    // Any other plain click only gives the traces the keyboard.
}

// A stored colour of 0 means none was chosen, and the table's own is used.
QColor AnalyzerCanvas::traceColour(int row) const
{
    // The reset lines keep their own looks; the user names the wires.
    if (row >= kTraceCount)
        return QColor::fromRgb(traceRowAt(row).colour);
    const TraceLook &look = m_looks[static_cast<std::size_t>(row)];
    return QColor::fromRgb(look.colour ? look.colour : kTraceRows[static_cast<std::size_t>(row)].colour);
}

// A name given by the user comes first, then the SWD names of the first two traces, then the
// table's.
QString AnalyzerCanvas::traceLabel(int row) const
{
    if (row >= kTraceCount)
        return QString::fromLatin1(traceRowAt(row).name);
    const TraceLook &look = m_looks[static_cast<std::size_t>(row)];
    if (!look.name.isEmpty())
        return look.name;
    // SWD runs on the same two pins: SWCLK on TCK, SWDIO on TMS.
    if (m_rows.set == RowSet::Swd && row < 2)
        return QString::fromLatin1(row == 0 ? "SWCLK" : "SWDIO");
    return QString::fromLatin1(kTraceRows[static_cast<std::size_t>(row)].name);
}

void AnalyzerCanvas::setTraceLooks(const std::array<TraceLook, kTraceCount> &looks)
{
    m_looks = looks;
    update();
}

// Covers the fixed traces only, so a reset line's name cannot be edited; the row also indexes
// m_looks, which has kTraceCount places.
std::optional<int> AnalyzerCanvas::traceNameAt(const QPointF &at) const
{
    if (at.x() >= kGutterWidth)
        return std::nullopt;
    for (int row = 0; row < kTraceCount; ++row) {
        if (at.y() >= m_rows.traceTop(row) && at.y() < m_rows.traceTop(row) + m_rows.traceHeight)
            return row;
    }
    return std::nullopt;
}

// The true sent along tells the receiver that a menu was asked for, against the false of a
// double-click.
void AnalyzerCanvas::contextMenuEvent(QContextMenuEvent *event)
{
    if (const auto row = traceNameAt(event->pos())) {
        emit traceLookWanted(*row, true);
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}

// Offers to edit a trace's look on its name, or a marker's name on its line. Both return without
// noting a press, so the release that follows does not count as a click.
void AnalyzerCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (const auto row = traceNameAt(event->position()); row && event->button() == Qt::LeftButton) {
        emit traceLookWanted(*row, false);
        return;
    }
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ControlModifier)) {
        if (const auto marker = markerNear(event->position().x())) {
            emit markerNameWanted(*marker);
            return;
        }
    }
    // Qt sends this event in place of the second press. Passed on, the second of two quick clicks
    // works like the first; otherwise its release would find no pressed button.
    mousePressEvent(event);
}

void AnalyzerCanvas::leaveEvent(QEvent *)
{
    m_mouseAt.reset();
    updateCursor();
}

// The names are kept, so a marker placed again has its old one back; onRestarted is what clears
// them.
void AnalyzerCanvas::clearMarkers()
{
    if (!m_markerA && !m_markerB)
        return;
    m_markerA.reset();
    m_markerB.reset();
    update();
    emit markersChanged();
}

void AnalyzerCanvas::setMarkerName(bool b, const QString &name)
{
    (b ? m_nameB : m_nameA) = name.trimmed();
    update();
    emit markersChanged();
}

// Fits the range into the width: 100 to 300 on 1000 pixels gives 0.2 samples per pixel with the
// left edge at 100. At the closest zoom the range may be narrower than the view and is then
// centred in it.
void AnalyzerCanvas::zoomToRange(double first, double end)
{
    if (end - first <= 0)
        return;
    Viewport v = m_view;
    v.samplesPerPixel = std::max((end - first) / std::max(v.width, 1), kMinSamplesPerPixel);
    v.left = (first + end) / 2 - v.width * v.samplesPerPixel / 2;
    // A range that reaches the newest samples counts as a zoom and lets following go on; one
    // further back is a jump and ends it.
    navigate(v, reachesEnd(clamped(v, length()), length()) ? Move::Zoom : Move::Jump);
}

bool AnalyzerCanvas::zoomToMarkers()
{
    if (!m_markerA || !m_markerB)
        return false;
    const auto [a, b] = std::minmax(*m_markerA, *m_markerB);
    // The later marker's own sample is included: markers at 100 and 199 span 100 samples, and with
    // 5% added at both ends the view covers 95 to 205. Both on one sample give a span of 1, so the
    // range is not empty.
    const double span = static_cast<double>(b - a + 1);
    zoomToRange(static_cast<double>(a) - span * 0.05, static_cast<double>(b + 1) + span * 0.05);
    return true;
}

// Needs the mouse over a trace, since the cursor's bit decides which line is measured.
std::optional<Pulse> AnalyzerCanvas::pulseUnderCursor() const
{
    if (!m_cursor || !m_cursorBit)
        return std::nullopt;
    return pulseAt(m_reader, length(), *m_cursor, *m_cursorBit);
}

void AnalyzerCanvas::keyPressEvent(QKeyEvent *event)
{
    // Nine tenths of the width, so a tenth of the old view stays in sight as a bearing.
    const double page = m_view.width * 0.9;
    switch (event->key()) {
    case Qt::Key_Home:
        // Sent as a jump, so following ends even when the whole capture fits and the left edge is
        // at 0 already.
        navigate(Viewport{0, m_view.samplesPerPixel, m_view.width}, Move::Jump);
        break;
    case Qt::Key_End:
        setFollowing(true);
        break;
    case Qt::Key_PageUp:
        navigate(panned(m_view, -page, length()), Move::Pan);
        break;
    case Qt::Key_PageDown:
        navigate(panned(m_view, page, length()), Move::Pan);
        break;
    case Qt::Key_Left:
        navigate(panned(m_view, -m_view.width / 10.0, length()), Move::Pan);
        break;
    case Qt::Key_Right:
        navigate(panned(m_view, m_view.width / 10.0, length()), Move::Pan);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomBy(1 / kZoomStepFactor);
        break;
    case Qt::Key_Minus:
        zoomBy(kZoomStepFactor);
        break;
    case Qt::Key_A:
    case Qt::Key_B:
        // Snaps to an edge of the trace the mouse is over; B goes to marker B, A to marker A.
        if (m_cursor)
            setMarker(event->key() == Qt::Key_B, m_mouseAt ? snapped(*m_cursor, m_mouseAt->y()) : *m_cursor);
        break;
    case Qt::Key_Escape:
        // With no marker to clear, Esc goes to the base class, which leaves it for the parent
        // widget.
        if (!m_markerA && !m_markerB) {
            QWidget::keyPressEvent(event);
            return;
        }
        clearMarkers();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace kx::view
