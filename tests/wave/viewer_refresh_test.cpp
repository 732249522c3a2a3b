#include "fakes.h"
#include "viewer_fixture.h"

#include "wave/wave_view.h"

#include <QDir>
#include <QTest>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <limits>

using kxtest::ViewerRig;
using kxtest::anyTrace;
using kxtest::isTrace;
using kxtest::pixel;
using kxtest::px;

namespace {

// TMS high in the cells of the given 1-based window indices, low elsewhere.
QByteArray tmsMarks(int n, std::initializer_list<int> highAt)
{
    QByteArray b(n, '\0');
    for (int i : highAt)
        b[i - 1] = '\x01';
    return b;
}

bool tmsHighInCell(const QImage &shot, int index) { return isTrace(pixel(shot, index * 150 + 75, 200)); }
bool tmsLowInCell(const QImage &shot, int index) { return isTrace(pixel(shot, index * 150 + 75, 600)); }

struct BarState {
    bool enabled;
    int min, max, value;
};
void expectBar(QScrollBar *bar, BarState s)
{
    EXPECT_EQ(bar->isEnabled(), s.enabled);
    EXPECT_EQ(bar->minimum(), s.min);
    EXPECT_EQ(bar->maximum(), s.max);
    EXPECT_EQ(bar->value(), s.value);
}

TEST(Refresh, AMissingFileIsCreatedAndShowsOnlyTheGrid)
{
    ViewerRig rig;
    ASSERT_TRUE(QFile::remove(rig.capture.path()));
    rig.tick();
    EXPECT_TRUE(QFile::exists(rig.capture.path()));
    EXPECT_EQ(QFile(rig.capture.path()).size(), 0);
    EXPECT_FALSE(rig.bar()->isEnabled());
    const QImage shot = rig.grab();
    EXPECT_FALSE(anyTrace(shot, shot.rect()));
    EXPECT_EQ(pixel(shot, 11250, 100), kxtest::kGrid);
    EXPECT_EQ(pixel(shot, 225, 100), kxtest::kBack);
    EXPECT_EQ(rig.status.panelText(4), QStringLiteral("0 个采样"));
}

TEST(Refresh, AnEmptyCaptureWipesEveryTickAndLeavesTheRangeAlone)
{
    ViewerRig rig;
    rig.writeCapture(QByteArray(100, '\x0F'));
    rig.tick();
    rig.bar()->setValue(10);
    rig.tick();
    rig.writeCapture({});
    rig.tick();
    expectBar(rig.bar(), {false, 1, 25, 10});
    const QImage shot = rig.grab();
    EXPECT_FALSE(anyTrace(shot, shot.rect()));
}

// While the capture stays empty the ticks keep what the view shows; what
// changes it in between (traces, a zoom) must still show at the next tick.
struct EmptyTickCase {
    const char *name;
    void (*between)(ViewerRig &);
    int zoom;   // the grid spacing expected after it
    int offGrid; // a twip column that is grid before and background after, or 0
};

class EmptyTicks : public ::testing::TestWithParam<EmptyTickCase> {};

TEST_P(EmptyTicks, ShowTheGridOfTheZoomAndNoTrace)
{
    ViewerRig rig;
    rig.settings.waveSize = 150;
    rig.tick();
    rig.tick();
    GetParam().between(rig);
    rig.tick();
    rig.tick();
    const QImage shot = rig.grab();
    EXPECT_FALSE(anyTrace(shot, shot.rect()));
    EXPECT_EQ(pixel(shot, GetParam().zoom * 3, 100), kxtest::kGrid);
    if (GetParam().offGrid > 0) {
        EXPECT_EQ(pixel(shot, GetParam().offGrid, 100), kxtest::kBack);
    }
    EXPECT_EQ(rig.zoomLabel()->size(), rig.zoomLabel()->sizeHint());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmptyTicks,
    ::testing::Values(
        EmptyTickCase{"NothingBetween", +[](ViewerRig &) {}, 150, 0},
        EmptyTickCase{"TracesBetween",
                      +[](ViewerRig &r) {
                          r.writeCapture(QByteArray(100, '\x0F'));
                          r.tick();
                          r.writeCapture({});
                      },
                      150, 0},
        EmptyTickCase{"ZoomBetween", +[](ViewerRig &r) { QTest::keyRelease(r.view(), Qt::Key_PageUp); }, 200, 150},
        EmptyTickCase{"ZoomBackBetween",
                      +[](ViewerRig &r) {
                          QTest::keyRelease(r.view(), Qt::Key_PageUp);
                          r.tick();
                          QTest::keyRelease(r.view(), Qt::Key_PageDown);
                      },
                      150, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// The capture grows at every tick while it is taken; a range change that
// leaves the thumb where it was must not repaint the bar.
TEST(Refresh, AGrowingCaptureRepaintsTheBarOnlyWhenItsThumbMoves)
{
    ViewerRig rig;
    QByteArray samples(1000000, '\x05');
    rig.writeCapture(samples);
    rig.tick();
    QTest::qWait(20);
    PaintCounter paints(rig.bar());
    for (int tick = 0; tick < 5; ++tick) {
        samples.append(427, '\x05'); // one 50 ms tick at the line rate
        rig.writeCapture(samples);
        rig.tick();
        QTest::qWait(20);
    }
    EXPECT_EQ(rig.bar()->maximum(), 1000000 + 5 * 427 - 75);
    EXPECT_EQ(paints.count, 0);

    // A range that moves the thumb shows at once.
    rig.bar()->setValue(500000);
    QTest::qWait(20);
    paints.count = 0;
    rig.writeCapture(QByteArray(2000000, '\x05'));
    rig.tick();
    QTest::qWait(20);
    EXPECT_EQ(rig.bar()->value(), 500000);
    EXPECT_GE(paints.count, 1);
}

TEST(Refresh, OneSampleIsDrawnAcrossTheFirstCellWithoutEdges)
{
    ViewerRig rig;
    rig.writeCapture(QByteArray(1, '\x05'));
    rig.tick();
    expectBar(rig.bar(), {false, 1, 1, 1});
    const QImage shot = rig.grab();
    EXPECT_TRUE(tmsHighInCell(shot, 0));
    EXPECT_FALSE(anyTrace(shot, QRect(px(150) + 1, 0, shot.width(), shot.height())));
    EXPECT_EQ(rig.status.panelText(4), QStringLiteral("1 个采样"));
}

// At scale 150 the view fits 75 samples; one more makes the bar usable.
struct FitCase {
    const char *name;
    int n;
    BarState bar;
    int lastIndex;
};
class FitStates : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitStates, SetTheBarAndDrawEverySample)
{
    ViewerRig rig;
    const int n = GetParam().n;
    rig.writeCapture(tmsMarks(n, {1, n}));
    rig.tick();
    expectBar(rig.bar(), GetParam().bar);
    const QImage shot = rig.grab();
    const int last = GetParam().lastIndex;
    EXPECT_TRUE(tmsHighInCell(shot, 0));
    EXPECT_TRUE(tmsLowInCell(shot, last - 1));
    // The last cell may run past the border; its first pixel column shows.
    EXPECT_TRUE(isTrace(shot.pixel(px(last * 150) + 1, px(200))));
}

INSTANTIATE_TEST_SUITE_P(Table, FitStates,
                         ::testing::Values(FitCase{"Fits", 75, {false, 1, 1, 1}, 74},
                                           FitCase{"OneMore", 76, {true, 1, 1, 1}, 75}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Refresh, ScrolledToTheEndTheLastSampleSitsAtIndexF)
{
    ViewerRig rig;
    rig.writeCapture(tmsMarks(1000, {925, 1000}));
    rig.tick();
    expectBar(rig.bar(), {true, 1, 925, 1});
    rig.bar()->setValue(rig.bar()->maximum());
    rig.tick();
    const QImage shot = rig.grab();
    EXPECT_TRUE(tmsHighInCell(shot, 0));
    EXPECT_TRUE(tmsLowInCell(shot, 74));
    EXPECT_TRUE(isTrace(shot.pixel(px(75 * 150) + 1, px(200))));
}

TEST(Refresh, AShrinkingFileBringsTheValueDownAndWipesFirst)
{
    ViewerRig rig;
    rig.writeCapture(QByteArray(1000, '\x0F'));
    rig.tick();
    rig.bar()->setValue(900);
    rig.tick();
    ASSERT_TRUE(isTrace(pixel(rig.grab(), 75, 200)));
    rig.writeCapture(tmsMarks(500, {}));
    rig.tick();
    expectBar(rig.bar(), {true, 1, 425, 425});
    // The new window alone: all low, nothing left of the old high traces.
    const QImage shot = rig.grab();
    EXPECT_FALSE(isTrace(pixel(shot, 75, 200)));
    EXPECT_TRUE(isTrace(pixel(shot, 75, 600)));
}

TEST(Refresh, WithTheSameWindowTicksDrawOverWhatIsThere)
{
    ViewerRig rig;
    rig.writeCapture(QByteArray(10, '\x01'));
    rig.tick();
    rig.writeCapture(QByteArray(10, '\x00'));
    rig.tick();
    // Nothing wiped: the old high line stays under the new low one.
    const QImage shot = rig.grab();
    EXPECT_TRUE(isTrace(pixel(shot, 75, 200)));
    EXPECT_TRUE(isTrace(pixel(shot, 75, 600)));
}

TEST(Refresh, ACaptureThatCannotBeCreatedLeavesTheViewEmptyAndSaysSo)
{
    ViewerRig rig;
    rig.capture.startFresh(rig.tmp.filePath(QStringLiteral("gone/capture.jtg")));
    rig.tick();
    EXPECT_FALSE(rig.bar()->isEnabled());
    EXPECT_EQ(rig.status.panelText(4), QStringLiteral("无法打开采集文件"));
    const QImage shot = rig.grab();
    EXPECT_FALSE(anyTrace(shot, shot.rect()));
    // Once the folder is there, the next tick carries on.
    ASSERT_TRUE(QDir(rig.tmp.path()).mkdir(QStringLiteral("gone")));
    rig.tick();
    EXPECT_EQ(rig.status.panelText(4), QStringLiteral("0 个采样"));
}

TEST(Refresh, TheLengthPanelFollowsTheCapture)
{
    ViewerRig rig;
    rig.writeCapture(QByteArray(12345, '\0'));
    rig.tick();
    EXPECT_EQ(rig.status.panelText(4), QStringLiteral("12345 个采样"));
    rig.tick();
    EXPECT_EQ(rig.status.writes.value(4), 1);
    rig.writeCapture(QByteArray(40000, '\0'));
    rig.tick();
    EXPECT_EQ(rig.bar()->maximum(), 40000 - 75);
    rig.tick(); // the count rests: shown at once
    EXPECT_EQ(rig.status.panelText(4), QStringLiteral("40000 个采样"));
}

// A count that moves on every 50 ms tick is shown five times a second of
// the viewer's clock (which turns negative on the way), and its last value
// once it rests.
TEST(Refresh, TheLengthPanelIsNotRewrittenAtEveryTickWhileTheCaptureGrows)
{
    ViewerRig rig;
    kxtest::FixedTicks ticks(std::numeric_limits<qint32>::max() - 420);
    rig.viewer.setTicks(&ticks);
    rig.tick();
    const int before = rig.status.writes.value(4);
    int n = 0;
    for (int t = 0; t < 1000; t += 50) {
        ticks.value = qint32(quint32(ticks.value) + 50);
        rig.writeCapture(QByteArray(++n * 100, '\0'));
        rig.tick();
    }
    EXPECT_GE(rig.status.writes.value(4) - before, 4) << "the count shows while it moves";
    EXPECT_LE(rig.status.writes.value(4) - before, 5) << "every 200 ms";
    rig.tick();
    EXPECT_EQ(rig.status.panelText(4), QStringLiteral("%1 个采样").arg(n * 100));
}

} // namespace
