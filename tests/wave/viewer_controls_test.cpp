/*
 * Drives the viewer's widgets as a user would and checks what they show and store. Each test
 * builds its own ViewerRig, finds the controls by object name and sends them events; results are
 * read back from the settings, the labels, the guide line and grabbed pixels. The read timer stays
 * idle unless a test starts it, so traces appear only after rig.tick().
 */
#include "gui/twips.h"
#include "viewer_fixture.h"
#include "wave/guide_line.h"
#include "wave/wave_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using kxtest::ViewerRig;

namespace {

TEST(ViewerControls, StandInTheFrameWithTheirNamesAndTexts)
{
    ViewerRig rig;
    struct Placed {
        const char *name;
        kx::TwipRect place;
    };
    const Placed fixed[] = {{"picViewWindow", {600, 270, 11355, 2985}},
                            {"fsbViewPos", {600, 3270, 11355, 285}},
                            {"chkIfShowValue", {570, 3630, 3615, 255}}};
    for (const Placed &p : fixed) {
        auto *w = rig.frame.findChild<QWidget *>(QString::fromLatin1(p.name));
        ASSERT_TRUE(w) << p.name;
        EXPECT_EQ(w->parentWidget(), &rig.frame) << p.name;
        EXPECT_EQ(w->geometry(), kx::twipRect(p.place)) << p.name;
    }
    const std::pair<const char *, const char *> labels[] = {
        {"labViewBy", "X1"}, {"Label4", "TMS"}, {"Label3", "TDO"}, {"Label2", "TDI"}, {"Label1", "TCK"}};
    for (const auto &[name, caption] : labels) {
        auto *l = rig.frame.findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_TRUE(l) << name;
        EXPECT_EQ(l->text(), QString::fromLatin1(caption));
    }
    // The signal names stand in the order of the rows, top to bottom.
    EXPECT_LT(rig.frame.findChild<QLabel *>("Label4")->y(), rig.frame.findChild<QLabel *>("Label1")->y());
    EXPECT_EQ(rig.showValue()->text(), QStringLiteral("显示数值"));
    EXPECT_FALSE(rig.showValue()->isChecked());
    EXPECT_EQ(rig.view()->toolTip(), QStringLiteral("JTAG 波形"));
    EXPECT_EQ(rig.view()->focusPolicy(), Qt::ClickFocus);
    EXPECT_TRUE(rig.view()->hasMouseTracking());
    EXPECT_EQ(rig.bar()->orientation(), Qt::Horizontal);
    ASSERT_TRUE(rig.guide());
    EXPECT_EQ(rig.guide()->parentWidget(), rig.view());
    EXPECT_TRUE(rig.guide()->isHidden());
}

TEST(ViewerControls, ReadTimerTicksEvery50msOnceStarted)
{
    ViewerRig rig;
    auto *timer = rig.frame.findChild<QTimer *>(QStringLiteral("ReadTimer"));
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->interval(), 50);
    EXPECT_FALSE(timer->isActive());
    rig.viewer.start();
    EXPECT_TRUE(timer->isActive());
    // The first tick makes the missing capture file.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(rig.capture.path()); }, 2000));
}

TEST(ViewerControls, TheViewTakesTheFocusWhenClicked)
{
    ViewerRig rig;
    rig.frame.show();
    QApplication::setActiveWindow(&rig.frame);
    // A widget has the keyboard focus only in the active window, so without this wait the check
    // after the click could fail for want of activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.frame));
    EXPECT_FALSE(rig.view()->hasFocus());
    QTest::mouseClick(rig.view(), Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_TRUE(rig.view()->hasFocus());
}

// scales needs one entry for each key, as the whole list is compared; label is read once, after
// the last key.
struct ZoomCase {
    const char *name;
    int start;
    std::vector<Qt::Key> keys;
    std::vector<int> scales; // after each key
    const char *label;
};

class ZoomKeys : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomKeys, StepByFiftyAndClampOnRelease)
{
    ViewerRig rig;
    rig.settings.waveSize = qint16(GetParam().start);
    std::vector<int> seen;
    for (Qt::Key k : GetParam().keys) {
        QTest::keyRelease(rig.view(), k);
        seen.push_back(rig.settings.waveSize);
    }
    EXPECT_EQ(seen, GetParam().scales);
    EXPECT_EQ(rig.zoomLabel()->text(), QString::fromLatin1(GetParam().label));
}

// A release steps by 50 if it is a zoom key, then clamps to 150..600 whatever the key: 700 with
// PageDown is 650, then 600, and Key_A brings 700 to 600 without a step. From 175 the odd 25 stays
// until the clamp removes it: 575 + 50 = 625 becomes 600.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoomKeys,
    ::testing::Values(
        ZoomCase{"UpAtTheTop", 600, {Qt::Key_PageUp}, {600}, "X10"},
        ZoomCase{"DownAtTheBottom", 150, {Qt::Key_PageDown}, {150}, "X1"},
        ZoomCase{"StoredAboveTheTopUp", 700, {Qt::Key_PageUp}, {600}, "X10"},
        ZoomCase{"StoredAboveTheTopDown", 700, {Qt::Key_PageDown}, {600}, "X10"},
        ZoomCase{"StoredAboveTheTopAnyKey", 700, {Qt::Key_A}, {600}, "X10"},
        ZoomCase{"OddScaleUp",
                 175,
                 {Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp,
                  Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageUp},
                 {225, 275, 325, 375, 425, 475, 525, 575, 600, 600},
                 "X10"},
        ZoomCase{"OddScaleDown", 175, {Qt::Key_PageDown}, {150}, "X1"},
        ZoomCase{"UpAndDown", 150, {Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageDown}, {200, 250, 200}, "X2"}),
    [](const auto &info) { return std::string(info.param.name); });

// drawBackground renews the label from the stored scale without clamping it, so 700 reads X12; the
// clamp to 600 comes with a key release.
TEST(ViewerControls, AnOddStoredScaleIsLabelledByItsFloor)
{
    ViewerRig rig;
    rig.settings.waveSize = 175;
    rig.viewer.drawBackground();
    EXPECT_EQ(rig.zoomLabel()->text(), QStringLiteral("X1"));
    rig.settings.waveSize = 700;
    rig.viewer.drawBackground();
    EXPECT_EQ(rig.zoomLabel()->text(), QStringLiteral("X12"));
}

TEST(ViewerControls, AHeldKeyZoomsOnlyOnItsFinalRelease)
{
    ViewerRig rig;
    for (int i = 0; i < 3; ++i) {
        // The last argument marks the release as auto-repeat, which is what a held key sends
        // before its final release.
        QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_PageUp, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(rig.view(), &repeat);
    }
    EXPECT_EQ(rig.settings.waveSize, 150);
    QTest::keyRelease(rig.view(), Qt::Key_PageUp);
    EXPECT_EQ(rig.settings.waveSize, 200);
}

// Sends a mouse move at a position in twips, keeping the fraction of a pixel. At 96 dpi a pixel is
// 15 twips, so 74 is 4.93 and 75 is 5.0; a whole-pixel QPoint would merge the two and the snapping
// border could not be tested.
void moveTo(QWidget *view, double xTwips)
{
    const QPointF at(xTwips * kx::layoutDpi() / kx::kTwipsPerInch, 20);
    QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
}

TEST(GuideLine, SnapsToTheGridAndShowsTheZoomHint)
{
    ViewerRig rig;
    const std::pair<double, int> cases[] = {{74, 0}, {75, 150}, {224, 150}, {225, 300}};
    for (const auto &[x, snapped] : cases) {
        moveTo(rig.view(), x);
        EXPECT_FALSE(rig.guide()->isHidden());
        EXPECT_EQ(rig.guide()->X1(), snapped) << x;
        EXPECT_EQ(rig.guide()->X2(), snapped) << x;
        EXPECT_EQ(rig.guide()->Y1(), 0);
        EXPECT_EQ(rig.guide()->Y2(), 2985);
        EXPECT_EQ(rig.guide()->x(), kxtest::px(snapped));
    }
    EXPECT_EQ(rig.status.panelText(1), QStringLiteral("PageUp/PageDown 放大/缩小 显示比例"));
    // A real pointer move through QTest reaches the same handler.
    QTest::mouseMove(rig.view(), QPoint(kxtest::px(600), 40));
    // Pixel rounding does not matter here: 600 is itself a grid line, with 75 twips to spare on
    // either side.
    EXPECT_EQ(rig.guide()->X1(), 600);
}

// No capture is drawn, so green in the view can come from the guide alone. A dotted line lights
// about half of its column, hence the bounds of a third and two thirds, and the pixel right beside
// it must stay dark.
TEST(GuideLine, IsDottedInTheDrawingColourOverTheTraces)
{
    ViewerRig rig;
    moveTo(rig.view(), 300);
    const QImage shot = rig.grab();
    const int x = kxtest::px(300);
    int lit = 0;
    for (int y = 0; y < shot.height(); ++y)
        lit += kxtest::isTrace(shot.pixel(x, y));
    EXPECT_GT(lit, shot.height() / 3);
    EXPECT_LT(lit, shot.height() * 2 / 3);
    EXPECT_FALSE(kxtest::isTrace(shot.pixel(x + 1, 5)));
}

// Each of these wipes the traces drawn so far and hides the guide line.
class Wipes : public ::testing::TestWithParam<std::pair<const char *, void (*)(ViewerRig &)>> {};

// All four signals are high, so the first cell shows a trace at 200 before the trigger runs. No
// tick follows the trigger, so nothing is drawn again and the grab shows the bare background. The
// guide stood at 150, where the grid line must be seen again.
TEST_P(Wipes, TheTracesAndTheGuide)
{
    ViewerRig rig;
    rig.writeCapture(QByteArray(200, '\x0F'));
    rig.tick();
    moveTo(rig.view(), 150);
    ASSERT_TRUE(kxtest::isTrace(kxtest::pixel(rig.grab(), 75, 200)));
    GetParam().second(rig);
    EXPECT_TRUE(rig.guide()->isHidden());
    const QImage shot = rig.grab();
    EXPECT_FALSE(kxtest::anyTrace(shot, shot.rect()));
    EXPECT_EQ(kxtest::pixel(shot, 150, 1000), kxtest::kGrid);
}

// The unary plus turns each lambda into a plain function pointer, so the pairs share the type that
// the fixture takes. PageDown leaves the scale at 150; PageUp would make it 200, and the grid line
// checked at 150 would be gone.
INSTANTIATE_TEST_SUITE_P(
    Triggers, Wipes,
    ::testing::Values(
        std::make_pair("AnyKey", +[](ViewerRig &r) { QTest::keyRelease(r.view(), Qt::Key_Space); }),
        std::make_pair("ZoomKey", +[](ViewerRig &r) { QTest::keyRelease(r.view(), Qt::Key_PageDown); }),
        std::make_pair("ValueBox", +[](ViewerRig &r) { r.clickShowValue(); }),
        std::make_pair("ScrollBar", +[](ViewerRig &r) { r.bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); })),
    [](const auto &info) { return std::string(info.param.first); });

// The label still reads X1 from the rig's first background when the scale is set to 250; X3 comes
// from the redraw that the click causes.
TEST(ViewerControls, TheValueBoxClickTogglesItAndDoesNothingElse)
{
    ViewerRig rig;
    rig.settings.waveSize = 250;
    rig.clickShowValue();
    EXPECT_TRUE(rig.showValue()->isChecked());
    EXPECT_EQ(rig.settings.waveSize, 250);
    EXPECT_EQ(rig.zoomLabel()->text(), QStringLiteral("X3"));
}

} // namespace
