/*
 * Checks that the viewer's refresh timer stops once there is nothing new to show, and that each
 * kind of change starts it again. The table supplies a starting capture, a change and a condition
 * on the screen. One test body starts the viewer, waits for the timer to stop, makes the change,
 * waits for the condition and then waits for the timer to stop again. The viewer's own timer
 * drives the ticks here, so the waits have to run the event loop.
 */
#include "fakes.h"
#include "viewer_fixture.h"

#include "core/capture_sink.h"
#include "wave/guide_line.h"
#include "wave/wave_view.h"

#include <QFile>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

using kxtest::ViewerRig;

namespace {

// An upper bound, not a delay: each wait ends as soon as its condition holds, so only a failing
// case takes the full five seconds.
constexpr int kWaitMs = 5000;
const QRect kWholeView(0, 0, kxtest::px(11355), kxtest::px(2985));

QTimer *readTimer(ViewerRig &rig) { return rig.frame.findChild<QTimer *>(QStringLiteral("ReadTimer")); }

bool rests(ViewerRig &rig)
{
    // Waiting this way keeps Qt events running, so the timer under test can still fire and stop
    // itself; a plain sleep would block it.
    return QTest::qWaitFor([&] { return !readTimer(rig)->isActive(); }, kWaitMs);
}

// While the refresh rests, each of these changes what a tick would show;
// it must wake the refresh, whose ticks then show it, and let it rest again.
struct WakeCase {
    const char *name;
    // ScrolledByTheUser needs 1000 here so that 500 is a position the bar can take.
    int samples; // in the capture before the refresh rests
    std::function<void(ViewerRig &)> change;
    std::function<bool(ViewerRig &)> shown;
};

// Lets googletest print a case by its name in failure messages; it finds this overload through the
// namespace of WakeCase, so the two must stay together.
void PrintTo(const WakeCase &c, std::ostream *os) { *os << c.name; }

class RestingRefresh : public ::testing::TestWithParam<WakeCase> {};

TEST_P(RestingRefresh, WakesForWhatATickWouldShow)
{
    ViewerRig rig;
    if (GetParam().samples > 0)
        rig.capture.append(QByteArray(GetParam().samples, '\x0F').constData(), GetParam().samples);
    rig.viewer.start();
    ASSERT_TRUE(rests(rig));
    GetParam().change(rig);
    EXPECT_TRUE(QTest::qWaitFor([&] { return GetParam().shown(rig); }, kWaitMs));
    EXPECT_TRUE(rests(rig));
    // Asked again after the rest, so a change that shows for one tick and is then lost still
    // fails.
    EXPECT_TRUE(GetParam().shown(rig));
}

// The zero bytes are samples too, so the length 6 is passed explicitly: strlen would stop at 1,
// and sizeof would count the closing zero as a seventh.
const char kSamples[] = "\x0F\x00\x0F\x00\x0F\x00";

INSTANTIATE_TEST_SUITE_P(
    Table, RestingRefresh,
    ::testing::Values(
        WakeCase{"SamplesAppendedHere", 0,
                 [](ViewerRig &r) { r.capture.append(kSamples, 6); },
                 [](ViewerRig &r) {
                     return r.status.panelText(4) == QStringLiteral("6 个采样") &&
                            kxtest::anyTrace(r.grab(), kWholeView);
                 }},
        WakeCase{"SamplesStoredByAProducerThread", 0,
                 [](ViewerRig &r) {
                     const auto sink = r.capture.sink();
                     // The join means the samples are stored before the wait begins, yet from a
                     // thread other than the one that runs the timer.
                     std::thread([sink] { sink->store(kSamples, 6); }).join();
                 },
                 [](ViewerRig &r) { return r.status.panelText(4) == QStringLiteral("6 个采样"); }},
        WakeCase{"WrittenByAnotherProgram", 6,
                 [](ViewerRig &r) { r.writeCapture(QByteArray(200, '\x01')); },
                 [](ViewerRig &r) { return r.status.panelText(4) == QStringLiteral("200 个采样") && r.bar()->isEnabled(); }},
        WakeCase{"FileDeleted", 6,
                 [](ViewerRig &r) { QFile::remove(r.capture.path()); },
                 [](ViewerRig &r) {
                     return QFile::exists(r.capture.path()) &&
                            r.status.panelText(2) == QStringLiteral("采集文件 capture.jtg 已被移走或删除，已重新创建");
                 }},
        WakeCase{"FileMoved", 6,
                 [](ViewerRig &r) { QFile::rename(r.capture.path(), r.capture.path() + QStringLiteral(".moved")); },
                 [](ViewerRig &r) {
                     return QFile::exists(r.capture.path()) && r.status.panelText(4) == QStringLiteral("0 个采样");
                 }},
        WakeCase{"ZoomKeyReleased", 6,
                 [](ViewerRig &r) { QTest::keyRelease(r.view(), Qt::Key_PageUp); },
                 // The key wipes the view; only a tick draws the traces again.
                 [](ViewerRig &r) { return kxtest::anyTrace(r.grab(), kWholeView); }},
        WakeCase{"MouseMovedOverAnEmptyCapture", 0,
                 [](ViewerRig &r) {
                     QTest::mouseMove(r.view(), QPoint(100, 40));
                     // Checked before the wait: a line that never appeared would already count as
                     // hidden, and the case would pass without testing anything.
                     if (r.guide()->isHidden())
                         ADD_FAILURE() << "the guide line did not show";
                 },
                 // While the capture is empty the next tick hides it again.
                 [](ViewerRig &r) { return r.guide()->isHidden(); }},
        WakeCase{"ScrolledByTheUser", 1000,
                 [](ViewerRig &r) { r.bar()->setValue(500); },
                 [](ViewerRig &r) { return r.bar()->value() == 500 && kxtest::anyTrace(r.grab(), kWholeView); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
