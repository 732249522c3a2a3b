/*
 * Drives an analyzer canvas by calls, keys and mouse, and checks both what it reports and what it
 * paints. Samples go into a CanvasRig, whose follower has read them to the end before a test
 * touches the view. Painted results are checked on a grab, at heights taken from the canvas layout
 * and at x places from rig.xOf or the axis plan. Tests that need a view of their own turn
 * following off first and take the grab after the last change to the view.
 */
#include "canvas_rig.h"
#include "traffic.h"

#include "view/canvas_layout.h"
#include "view/scan_list_model.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using kxtest::CanvasRig;
using kxtest::near;
using kxtest::traceColour;
using namespace kx::view;

namespace {

// The rig's canvas is as tall as the canvas's least height.
constexpr CanvasRows kRows = rowsFor(kCanvasMinHeight);

// Gives -1 for a bit that no row carries. Callers index kTraceRows with the result, so pass only
// bits the table holds.
int rowOfBit(std::uint8_t bit)
{
    for (int r = 0; r < 4; ++r)
        if (kTraceRows[static_cast<std::size_t>(r)].bit == bit)
            return r;
    return -1;
}

TEST(Canvas, AOneSamplePulseShowsAtWholeCaptureZoom)
{
    QByteArray data(2000000, '\0');
    const int pulse = 1234567;
    data[pulse] = 0x04; // TDI
    CanvasRig rig(data);
    rig.canvas.setFollowing(false);
    rig.canvas.fitAll();
    // 2 000 000 samples on 1000 pixels. The pulse falls in trace column 617, as 1 234 567 / 2000
    // is 617.28, and shares it with 1999 low samples.
    ASSERT_DOUBLE_EQ(rig.canvas.viewport().samplesPerPixel, 2000.0);
    const QImage shot = rig.grab();
    const int tdi = rowOfBit(0x04);
    const int x = static_cast<int>(rig.xOf(pulse));
    const int mid = (kRows.traceHighY(tdi) + kRows.traceLowY(tdi)) / 2;
    EXPECT_TRUE(near(shot.pixel(x, kRows.traceHighY(tdi)), traceColour(tdi)));
    EXPECT_TRUE(near(shot.pixel(x, mid), traceColour(tdi), 120)); // the band between the levels
    EXPECT_FALSE(near(shot.pixel(x - 3, kRows.traceHighY(tdi)), traceColour(tdi)));
    EXPECT_TRUE(near(shot.pixel(x - 3, kRows.traceLowY(tdi)), traceColour(tdi)));
    // The other traces stay flat and low there.
    EXPECT_FALSE(near(shot.pixel(x, kRows.traceHighY(rowOfBit(0x08))), traceColour(rowOfBit(0x08))));
}

TEST(Canvas, AtSampleZoomEverySampleSitsOnItsLevelsWithEdgesBetween)
{
    const QByteArray known = QByteArray::fromHex("000f050a030c0906000008080f0f01020407").repeated(4);
    CanvasRig rig(known);
    rig.canvas.setFollowing(false);
    rig.canvas.goToSample(0);
    rig.canvas.zoomBy(0.5);
    // Home comes last, because a zoom may move the left edge and the checks below count from
    // sample 0.
    QTest::keyClick(&rig.canvas, Qt::Key_Home);
    const Viewport v = rig.canvas.viewport();
    ASSERT_LE(v.samplesPerPixel, 1.0 / 16); // 16 px per sample or more
    ASSERT_DOUBLE_EQ(v.left, 0);
    const QImage shot = rig.grab();
    // The 72 samples need at least 1152 pixels at this zoom, more than the 1000 there are, so the
    // loop also stops at the edge of the image.
    for (int i = 0; i < known.size() && rig.xOf(i) < shot.width(); ++i) {
        for (int r = 0; r < 4; ++r) {
            SCOPED_TRACE(testing::Message() << "sample " << i << " row " << r);
            const bool high = (static_cast<std::uint8_t>(known[i]) & kTraceRows[static_cast<std::size_t>(r)].bit) != 0;
            const int x = static_cast<int>(rig.xOf(i));
            EXPECT_TRUE(near(shot.pixel(x, high ? kRows.traceHighY(r) : kRows.traceLowY(r)), traceColour(r)));
            EXPECT_FALSE(near(shot.pixel(x, high ? kRows.traceLowY(r) : kRows.traceHighY(r)), traceColour(r)));
            if (i == 0)
                continue;
            const bool before = (static_cast<std::uint8_t>(known[i - 1]) & kTraceRows[static_cast<std::size_t>(r)].bit) != 0;
            // xOf adds half a sample, so i - 0.5 gives the border between the two samples. For i =
            // 1 that is position 1, where sample 0 ends.
            const int edgeX = static_cast<int>(std::lround(rig.xOf(i - 0.5)));
            const int mid = (kRows.traceHighY(r) + kRows.traceLowY(r)) / 2;
            EXPECT_EQ(near(shot.pixel(edgeX, mid), traceColour(r)), before != high);
        }
    }
}

// The steps build on each other, so their order matters: A and B stand at 5 and 2, then at 9 and
// 20, then at 9 and 15, and at last both are gone.
TEST(Canvas, MarkersArePlacedOnPurposeDraggedClearedAndZoomedTo)
{
    const QByteArray known = QByteArray::fromHex("000f050a030c0906").repeated(8);
    CanvasRig rig(known);
    rig.canvas.setFollowing(false);
    rig.canvas.goToSample(0);
    rig.canvas.zoomBy(0.5);
    QTest::keyClick(&rig.canvas, Qt::Key_Home);
    QSignalSpy moved(&rig.canvas, &AnalyzerCanvas::cursorMoved);
    const int belowTraces = kRows.stateRowTop() - 2; // no trace here: nothing to snap to
    const QPoint at(static_cast<int>(rig.xOf(5)), belowTraces);
    QTest::mouseMove(&rig.canvas, at);
    ASSERT_TRUE(rig.canvas.cursorSample().has_value());
    EXPECT_EQ(*rig.canvas.cursorSample(), 5);
    EXPECT_GE(moved.count(), 1);
    // A plain click only focuses.
    QTest::mouseClick(&rig.canvas, Qt::LeftButton, {}, at);
    QTest::mouseClick(&rig.canvas, Qt::RightButton, {}, at);
    EXPECT_FALSE(rig.canvas.markerA());
    EXPECT_FALSE(rig.canvas.markerB());
    QTest::mouseClick(&rig.canvas, Qt::LeftButton, Qt::ControlModifier, at);
    QTest::mouseClick(&rig.canvas, Qt::RightButton, Qt::ControlModifier, QPoint(static_cast<int>(rig.xOf(2)), belowTraces));
    EXPECT_EQ(rig.canvas.markerA(), 5);
    EXPECT_EQ(rig.canvas.markerB(), 2);
    // The text counts samples from 1 and the markers count from 0, so 5 and 2 read as 6 and 3. The
    // difference is 3 either way.
    EXPECT_EQ(markerText(rig.canvas.markerA(), rig.canvas.markerB(), {}), QStringLiteral("A 6  B 3  A−B 3 样本"));
    // Dragged by its line; the key puts B under the mouse.
    QTest::mousePress(&rig.canvas, Qt::LeftButton, {}, at);
    QTest::mouseMove(&rig.canvas, QPoint(static_cast<int>(rig.xOf(9)), belowTraces));
    QTest::mouseRelease(&rig.canvas, Qt::LeftButton, {}, QPoint(static_cast<int>(rig.xOf(9)), belowTraces));
    EXPECT_EQ(rig.canvas.markerA(), 9);
    QTest::mouseMove(&rig.canvas, QPoint(static_cast<int>(rig.xOf(20)), belowTraces));
    QTest::keyClick(&rig.canvas, Qt::Key_B);
    EXPECT_EQ(rig.canvas.markerB(), 20);
    // On a trace a marker lands on the nearest edge: in "00 0f 05 0a 03 0c 09 06"
    // TCK (row 0) is high at 1, 3, 5 and 6, so it changes at 13 and 15 around 14.
    QTest::mouseMove(&rig.canvas, QPoint(static_cast<int>(rig.xOf(14)), kRows.traceHighY(0)));
    QTest::keyClick(&rig.canvas, Qt::Key_B);
    EXPECT_EQ(rig.canvas.markerB(), 15); // a tie goes to the later edge
    ASSERT_TRUE(rig.canvas.zoomToMarkers());
    const Viewport v = rig.canvas.viewport();
    // Markers at 9 and 15 span positions 9 to 16, since sample 15 ends where 16 begins.
    EXPECT_LE(v.left, 9);
    EXPECT_GE(v.right(), 16);
    EXPECT_LE(v.right() - v.left, 1000 * kMinSamplesPerPixel + 1e-9); // as close as the view goes
    QTest::keyClick(&rig.canvas, Qt::Key_Escape);
    EXPECT_FALSE(rig.canvas.markerA());
    EXPECT_FALSE(rig.canvas.markerB());
    EXPECT_FALSE(rig.canvas.zoomToMarkers());
}

TEST(Canvas, ADraggedSelectionBecomesTheView)
{
    CanvasRig rig(kxtest::randomSamples(100000, 7));
    rig.canvas.setFollowing(false);
    rig.canvas.fitAll(); // 100 samples a pixel
    const int y = kRows.traceTop(1) + 5;
    // At 100 samples a pixel, a drag from trace pixel 200 to 400 covers samples 20 000 to 40 000.
    // The slack of 150 below is one and a half pixels.
    QTest::mousePress(&rig.canvas, Qt::LeftButton, Qt::ShiftModifier, QPoint(kGutterWidth + 200, y));
    QTest::mouseMove(&rig.canvas, QPoint(kGutterWidth + 300, y));
    QTest::mouseMove(&rig.canvas, QPoint(kGutterWidth + 400, y));
    QTest::mouseRelease(&rig.canvas, Qt::LeftButton, Qt::ShiftModifier, QPoint(kGutterWidth + 400, y));
    const Viewport v = rig.canvas.viewport();
    EXPECT_NEAR(v.left, 20000, 150);
    EXPECT_NEAR(v.right(), 40000, 150);
    EXPECT_FALSE(rig.canvas.isFollowing());
}

TEST(Canvas, AClickedScanBoxSelectsItsRow)
{
    kxtest::JtagScript script;
    script.reset().scan(true, 0x5, 4).idle(3).scan(false, 0, 32, 0x4BA00477).idle(3);
    CanvasRig rig(script.samples);
    rig.canvas.setFollowing(false);
    rig.canvas.fitAll();
    ASSERT_LE(rig.canvas.viewport().samplesPerPixel, kExactRowsMaxSamplesPerPixel);
    // Decodes the whole capture apart from the canvas, to learn where the scans lie. The second
    // one, 32 bits long, gets the click, so the signal and the selection must both name row 1.
    const DecodedStretch all = rig.follower.decoded().decode(rig.reader, 0, script.samples.size(), false, false);
    ASSERT_EQ(all.rows.size(), 2u);
    const ScanRow &dr = all.rows[1];
    QSignalSpy clicked(&rig.canvas, &AnalyzerCanvas::scanClicked);
    const QPoint at(static_cast<int>(rig.xOf((dr.first + dr.last) / 2.0)), kRows.scanRowTop() + kScanRowHeight / 2);
    QTest::mouseClick(&rig.canvas, Qt::LeftButton, {}, at);
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).value<std::int64_t>(), 1);
    EXPECT_EQ(rig.canvas.selectedRow(), 1);
    // The selected box is drawn with a white frame.
    const QImage shot = rig.grab();
    bool white = false;
    // Runs down the middle of the box, so it crosses the top and bottom of the frame; one
    // near-white pixel is enough.
    for (int y = kRows.scanRowTop(); y < kRows.scanRowTop() + kScanRowHeight; ++y)
        white = white || near(shot.pixel(at.x(), y), qRgb(255, 255, 255), 30);
    EXPECT_TRUE(white);
    // Clicking between the scans selects nothing new.
    QTest::mouseClick(&rig.canvas, Qt::LeftButton, {}, QPoint(static_cast<int>(rig.xOf(1)), at.y()));
    EXPECT_EQ(clicked.count(), 1);
}

TEST(Canvas, FollowStaysOnWhileTheEndIsInViewAndGoesOffWhenPannedBack)
{
    QByteArray data = kxtest::randomSamples(100000, 3);
    CanvasRig rig(data);
    ASSERT_TRUE(rig.canvas.isFollowing());
    rig.canvas.zoomBy(1 / 8.0); // zooms about the newest sample
    EXPECT_TRUE(rig.canvas.isFollowing());
    EXPECT_TRUE(reachesEnd(rig.canvas.viewport(), data.size()));
    QTest::keyClick(&rig.canvas, Qt::Key_PageUp);
    EXPECT_FALSE(rig.canvas.isFollowing());
    const Viewport parked = rig.canvas.viewport();
    // The growth goes into rig.data, which the rig's reader was given. The local data is a
    // separate copy and stays at 100 000 samples.
    rig.data.append(kxtest::randomSamples(50000, 4)); // the capture grows
    rig.follower.sync(QStringLiteral("capture.jtg"), rig.data.size());
    rig.follower.runToEnd();
    EXPECT_DOUBLE_EQ(rig.canvas.viewport().left, parked.left);
    QTest::keyClick(&rig.canvas, Qt::Key_End);
    EXPECT_TRUE(rig.canvas.isFollowing());
    EXPECT_TRUE(reachesEnd(rig.canvas.viewport(), rig.data.size()));
}

} // namespace

namespace {

// Counts the pixels of an area that lie within 60 a channel of the colour. bottom() and right() of
// a QRect are still inside it, hence the <=: a 3 by 1 strip visits three pixels. The area must lie
// within the image.
int inkIn(const QImage &shot, const QRect &area, QRgb colour)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += near(shot.pixel(x, y), colour, 60) ? 1 : 0;
    return n;
}

TEST(Canvas, AxisTicksAndLabelsStandWhereThePlanPutsThem)
{
    // 2 MHz, a view of a few hundred samples and a wide one: a tick mark at
    // every tick, none between them, each label with its time beneath.
    CanvasRig rig(QByteArray(4000000, '\0'));
    TimeBase time;
    time.rateHz = 2e6;
    rig.canvas.setTimeBase(time);
    rig.canvas.setFollowing(false);
    // At 0.37 the 1000 pixels hold 370 samples, 185 µs at 2 MHz. At 3000 they hold 3 000 000
    // samples, 1.5 s, which fits in the 2 s captured.
    for (const double spp : {0.37, 3000.0}) {
        rig.canvas.showViewport({spp < 1 ? 1000.0 : 0.0, spp, rig.canvas.viewport().width});
        const QImage shot = rig.grab();
        const AxisPlan plan = rig.canvas.axis();
        ASSERT_TRUE(plan.byTime);
        ASSERT_GE(plan.ticks.size(), 3u);
        const QRgb tickInk = qRgb(0xB8, 0xC2, 0xCC);
        // Stops one short of the last tick, because each round also looks halfway to the next one.
        for (std::size_t i = 0; i + 1 < plan.ticks.size(); ++i) {
            const int x = static_cast<int>(kGutterWidth + plan.ticks[i].x);
            if (x <= kGutterWidth + 40)
                continue; // its label may be left out at the edge
            // The strip is three pixels wide, which allows x to be one pixel off either way.
            EXPECT_GE(inkIn(shot, QRect(x - 1, kAxisHeight - 3, 3, 1), tickInk), 1) << plan.ticks[i].timeText.toStdString();
            const int between = static_cast<int>(kGutterWidth + (plan.ticks[i].x + plan.ticks[i + 1].x) / 2);
            EXPECT_EQ(inkIn(shot, QRect(between - 1, kAxisHeight - 3, 3, 1), tickInk), 0);
            EXPECT_GT(inkIn(shot, QRect(x - 20, 3, 40, 13), tickInk), 5);               // the sample number
            EXPECT_GT(inkIn(shot, QRect(x - 20, 18, 40, 12), qRgb(0x84, 0x90, 0x9C)), 5); // its time
        }
    }
}

} // namespace

namespace {

TEST(Canvas, AtWholeCaptureZoomTheStateRowShowsTheMixNotOneRedBand)
{
    // Random levels wander into Test-Logic-Reset in nearly every column.
    CanvasRig rig(kxtest::randomSamples(2000000, 9));
    rig.canvas.setFollowing(false);
    rig.canvas.fitAll();
    // Five TCK rises with TMS high take a JTAG state machine to Test-Logic-Reset from any state. A
    // column here stands for 2000 samples, so it has to sum up many states.
    ASSERT_GT(rig.canvas.viewport().samplesPerPixel, kExactRowsMaxSamplesPerPixel);
    const QImage shot = rig.grab();
    const QRgb resetRed = qRgb(0xB0, 0x3A, 0x3A);
    const int top = kRows.stateRowTop() + 3;                   // the DR third
    const int bottom = kRows.stateRowTop() + kStateRowHeight - 3; // the reset third
    int redTop = 0, redBottom = 0, blueTop = 0;
    for (int x = kGutterWidth + 2; x < shot.width() - 2; ++x) {
        redTop += near(shot.pixel(x, top), resetRed, 20) ? 1 : 0;
        blueTop += near(shot.pixel(x, top), qRgb(0x35, 0x8F, 0xD0), 20) ? 1 : 0;
        redBottom += near(shot.pixel(x, bottom), resetRed, 20) ? 1 : 0;
    }
    // Red must keep to the bottom third: a column that holds a reset still shows its DR scans at
    // the top, blue in more than 500 of the 996 columns looked at.
    EXPECT_EQ(redTop, 0);
    EXPECT_GT(blueTop, 500); // DR scans in most columns
    EXPECT_GT(redBottom, 100);
}

} // namespace
