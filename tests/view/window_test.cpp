/*
 * Drives the whole analyzer window as a user would and checks its labels, lists, tool tips, saved
 * files and drawn pixels. Samples go into a capture file in a temporary directory, a
 * WorkingCapture opens it, and the AnalyzerWindow's follower indexes it while events are
 * processed. Tests therefore wait until the follower is no longer busy and call catchUp() before
 * they look at most results. Canvas positions and markers count samples from 0, while the rows'
 * first and last and the numbers on screen count from 1. Expected row positions come from a
 * separate decode of the same bytes.
 */
#include "canvas_rig.h"
#include "temp_home.h"
#include "traffic.h"

#include "core/capture_meta.h"
#include "core/origin_map.h"
#include "core/sample_bits.h"
#include "core/settings_store.h"
#include "core/working_capture.h"
#include "view/analyzer_window.h"
#include "view/axis_ticks.h"
#include "view/canvas_layout.h"
#include "view/capture_follower.h"
#include "view/chain_editor.h"
#include "view/scan_list_model.h"
#include "view/side_data.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QWheelEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

using namespace kx::view;
using kxtest::near;

namespace {

struct WindowRig {
    // The order matters: settings are cleared before a window can read any, and the samples are in
    // the file before the window is made, so it opens on a capture that already has data. The
    // fixed size keeps the canvas large enough for the tests that click on it or read its pixels.
    explicit WindowRig(const QByteArray &samples)
    {
        kxtest::clearSettings();
        EXPECT_TRUE(capture.startFresh(path(QStringLiteral("a.jtg"))));
        append(samples);
        window = std::make_unique<AnalyzerWindow>(capture, settings);
        window->resize(1400, 520);
        window->showAndRaise();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    // Does not wait for the new samples to be indexed; call settle() before looking at rows or
    // labels.
    void append(const QByteArray &samples)
    {
        EXPECT_TRUE(capture.append(samples.constData(), samples.size()));
        capture.poll();
    }
    // Lets the window index what it was told of.
    void settle()
    {
        // Indexing advances as events are processed. The limit on rounds turns a follower that
        // never finishes into a failed check instead of a test that hangs.
        for (int i = 0; i < 1000 && window->follower().isBusy(); ++i)
            QCoreApplication::processEvents();
        window->catchUp();
    }
    AnalyzerCanvas *canvas() const { return window->canvas(); }
    // Enter in the search field, and the search's answer.
    void searchFor(const QString &query, Qt::KeyboardModifiers modifiers = {})
    {
        auto *search = window->findChild<QLineEdit *>(QStringLiteral("scanSearch"));
        // keyClicks() adds to what is in the field, so the last query has to go first.
        search->clear();
        QTest::keyClicks(search, query);
        QTest::keyClick(search, Qt::Key_Return, modifiers);
        // The search goes on after the key press returns; this waits for it for about four seconds
        // at most. The events processed afterwards let its answer reach the list and the status
        // bar.
        for (int i = 0; i < 2000 && window->isSearching(); ++i)
            QTest::qWait(2);
        QCoreApplication::processEvents();
    }
    QPoint canvasPoint(double sample, int y) const
    {
        // sample is counted from 0, and the added half aims at the middle of its pixels, so that
        // rounding does not land on a neighbour. The gutter with the trace names lies to the left
        // of the view's own x = 0.
        return QPoint(static_cast<int>(kGutterWidth + canvas()->viewport().sampleToX(sample + 0.5)), y);
    }
    // The name has to be that of an existing label, since the result of findChild() is used
    // without a check.
    QString label(const char *name) const { return window->findChild<QLabel *>(QLatin1String(name))->text(); }

    // The window is declared last and so destroyed first, while the capture and settings it was
    // given still exist; the directory with the file goes last.
    QTemporaryDir dir;
    kx::WorkingCapture capture;
    kx::IniSettingsStore settings;
    std::unique_ptr<AnalyzerWindow> window;
};

QByteArray jtagSession()
{
    // Gives three rows: the 32-bit IDCODE read, a 4-bit IR scan and a 16-bit DR scan. A reset at
    // the very start of a capture adds no row. The script takes 82 clocks, which is 164 samples.
    kxtest::JtagScript s;
    s.reset().scan(false, 0, 32, 0x4BA00477).idle(4).scan(true, 0x8, 4, 0x1).scan(false, 0xA5, 16, 0x5A).idle(4);
    return s.samples;
}

TEST(AnalyzerWindow, GrowthExtendsTheIndexAndAnotherCaptureStartsAfresh)
{
    WindowRig rig(kxtest::randomJtagSamples(300000, 1));
    // Made after the rig, so it counts no restart from opening the first capture.
    QSignalSpy restarts(&rig.window->follower(), &CaptureFollower::restarted);
    const std::int64_t rowsBefore = rig.window->follower().decoded().rowCount();
    rig.append(kxtest::randomJtagSamples(200000, 2));
    rig.settle();
    EXPECT_EQ(restarts.count(), 0);
    EXPECT_EQ(rig.window->follower().indexed(), 500000);
    EXPECT_GT(rig.window->follower().decoded().rowCount(), rowsBefore);
    EXPECT_EQ(rig.window->scanList()->model()->rowCount(), rig.window->follower().decoded().rowCount());
    EXPECT_EQ(rig.label("indexProgress"), QStringLiteral("500 000 样本"));
    EXPECT_TRUE(rig.canvas()->isFollowing());
    EXPECT_TRUE(reachesEnd(rig.canvas()->viewport(), 500000));

    QFile other(rig.path(QStringLiteral("b.jtg")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(jtagSession());
    other.close();
    // The second file is far shorter than the first, so anything kept from the old index would
    // show in the length or in the row count.
    ASSERT_TRUE(rig.capture.adopt(other.fileName()));
    rig.settle();
    EXPECT_EQ(restarts.count(), 1);
    EXPECT_EQ(rig.window->follower().indexed(), jtagSession().size());
    EXPECT_EQ(rig.window->scanList()->model()->rowCount(), 3);
    EXPECT_EQ(rig.window->windowTitle(), QStringLiteral("波形分析 - b.jtg"));
}

TEST(AnalyzerWindow, TheCursorReadoutGivesTheSampleAndItsLevels)
{
    const QByteArray known = QByteArray::fromHex("000f050a030c0906");
    WindowRig rig(known);
    // With following on, the view would hold to the newest sample instead of staying where the
    // test puts it.
    rig.canvas()->setFollowing(false);
    rig.canvas()->goToSample(0);
    // Position 5 counts from 0, so this is sample 6 with the byte 0x0C: TCK (8) and TDI (4) are
    // high, TDO (2) and TMS (1) are low.
    QTest::mouseMove(rig.canvas(), rig.canvasPoint(5, rowsFor(rig.canvas()->height()).traceHighY(0)));
    EXPECT_TRUE(rig.label("cursorReadout").startsWith(QStringLiteral("样本 6  TCK 1  TMS 0  TDI 1  TDO 0")));
    const int belowTraces = rowsFor(rig.canvas()->height()).stateRowTop() - 2;
    QTest::mouseClick(rig.canvas(), Qt::LeftButton, Qt::ControlModifier, rig.canvasPoint(1, belowTraces));
    // Ctrl with the left button sets A and with the right button sets B. Positions 1 and 4 read as
    // samples 2 and 5.
    QTest::mouseClick(rig.canvas(), Qt::RightButton, Qt::ControlModifier, rig.canvasPoint(4, belowTraces));
    EXPECT_EQ(rig.label("markerReadout"), QStringLiteral("A 2  B 5  B−A 3 样本"));
}

TEST(AnalyzerWindow, AClickedScanRowComesIntoViewSelected)
{
    // A quiet stretch first: the TAP rests in Run-Test/Idle, so the
    // session's reset is a row before its three scans.
    QByteArray data = kxtest::randomSamples(400000, 3, 0x00);
    data.append(jtagSession());
    WindowRig rig(data);
    QTableView *list = rig.window->scanList();
    ASSERT_EQ(list->model()->rowCount(), 4);
    // With the whole capture in view a pixel stands for more than 280 samples, several times the
    // length of the last scan, so its box can only show its frame and values if the click also
    // zooms in.
    rig.canvas()->fitAll();
    const QModelIndex row = list->model()->index(3, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    EXPECT_EQ(rig.canvas()->selectedRow(), 3);
    EXPECT_EQ(list->currentIndex().row(), 3);
    EXPECT_FALSE(rig.canvas()->isFollowing());
    // A decode of its own over the same bytes, so the expected position does not come from the
    // canvas being tested.
    const auto scan = rig.window->follower().decoded().decode(
        kx::view::BufferReader(data), 0, data.size(), false, false).rows;
    ASSERT_EQ(scan.size(), 4u);
    const Viewport v = rig.canvas()->viewport();
    // first counts from 1 and the view's left edge from 0, hence the - 1.
    EXPECT_LE(v.left, scan[3].first - 1);
    EXPECT_GE(v.right(), scan[3].last);
    // Its box is framed in white, with its values written in it.
    const QImage shot = rig.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const CanvasRows rows = rowsFor(rig.canvas()->height());
    const int x = rig.canvasPoint((scan[3].first + scan[3].last) / 2.0, 0).x();
    bool white = false;
    for (int y = rows.scanRowTop(); y < rows.scanRowTop() + kScanRowHeight; ++y)
        white = white || near(shot.pixel(x, y), qRgb(255, 255, 255), 30);
    EXPECT_TRUE(white);
}

TEST(AnalyzerWindow, SearchAndGoToFindScansAndSamples)
{
    WindowRig rig(jtagSession());
    // These searches depend on one another, since each starts from the row that the one before it
    // chose: 0x5a goes to row 2, ir comes round to 1, dr goes on to 2 and, backward, to 0.
    // Changing or moving one changes what the next should find.
    rig.searchFor(QStringLiteral("0x5a"));
    EXPECT_EQ(rig.window->scanList()->currentIndex().row(), 2);
    rig.searchFor(QStringLiteral("ir"));
    EXPECT_EQ(rig.window->scanList()->currentIndex().row(), 1); // round from the top
    EXPECT_EQ(rig.window->statusBar()->currentMessage(), QStringLiteral("已从头查找。"));
    rig.searchFor(QStringLiteral("dr"));
    EXPECT_EQ(rig.window->scanList()->currentIndex().row(), 2);
    rig.searchFor(QStringLiteral("dr"), Qt::ShiftModifier); // back
    EXPECT_EQ(rig.window->scanList()->currentIndex().row(), 0);
    rig.searchFor(QStringLiteral("arm")); // the maker of the IDCODE in row 0
    // Row 0 is both where the search starts and its one match, so it has to come all the way round
    // to it.
    EXPECT_EQ(rig.window->scanList()->currentIndex().row(), 0);
    rig.searchFor(QStringLiteral("C0FFEE"));
    EXPECT_EQ(rig.window->statusBar()->currentMessage(), QStringLiteral("未找到“C0FFEE”。"));

    auto *goTo = rig.window->findChild<QLineEdit *>(QStringLiteral("goToSample"));
    QTest::keyClicks(goTo, QStringLiteral("100"));
    QTest::keyClick(goTo, Qt::Key_Return);
    const Viewport v = rig.canvas()->viewport();
    // The field counts from 1: sample 100 has index 99, and its middle is at 99.5. The view can be
    // off by a pixel, so the tolerance is one pixel's worth of samples.
    EXPECT_NEAR((v.left + v.right()) / 2, 99.5, v.samplesPerPixel);
    goTo->clear();
    // Far beyond the capture's 164 samples; the message names the range that is allowed.
    QTest::keyClicks(goTo, QStringLiteral("999999"));
    QTest::keyClick(goTo, Qt::Key_Return);
    EXPECT_TRUE(rig.window->statusBar()->currentMessage().contains(QStringLiteral("1 到")));
}

TEST(AnalyzerWindow, TheGapBitBoxMarksGapsOnlyWhenTicked)
{
    QByteArray data(400, '\0');
    data[200] = 0x10; // "samples were lost before this one"
    WindowRig rig(data);
    rig.canvas()->setFollowing(false);
    rig.canvas()->fitAll();
    const CanvasRows rows = rowsFor(rig.canvas()->height());
    // Drawn where the marked sample begins.
    const int x = static_cast<int>(std::lround(kGutterWidth + rig.canvas()->viewport().sampleToX(200)));
    // Takes a new picture at each call, so the same test serves before and after the box is
    // ticked.
    const auto redAt = [&] {
        const QImage shot = rig.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        bool red = false;
        for (int dx = -1; dx <= 1; ++dx) // the sample's edge rounds either way
            red = red || near(shot.pixel(x + dx, rows.traceTop(1) + 3), qRgb(0xFF, 0x30, 0x30), 30);
        return red;
    };
    EXPECT_FALSE(redAt());
    rig.window->findChild<QCheckBox *>(QStringLiteral("gapBit"))->setChecked(true);
    EXPECT_TRUE(redAt());
    QTest::mouseMove(rig.canvas(), rig.canvasPoint(200, 100));
    EXPECT_TRUE(rig.label("cursorReadout").contains(QStringLiteral("此前丢失样本")));
}

TEST(AnalyzerWindow, ItKeepsItsPlaceInItsOwnGroupOnly)
{
    {
        WindowRig rig(QByteArray(10, '\0'));
        // A value in another group, written while the window is open, shows whether saving the
        // window's place disturbs it.
        rig.settings.writeText(QStringLiteral("Option"), QStringLiteral("LastCom"), QStringLiteral("3"));
        rig.window->resize(900, 430);
        rig.window->hide();
    }
    // The rig and its window are gone by now, so what is read here must have been stored and not
    // just held in the rig's objects.
    kx::IniSettingsStore settings;
    QString value;
    ASSERT_TRUE(settings.readText(QStringLiteral("Option"), QStringLiteral("LastCom"), QString(), value));
    EXPECT_EQ(value, QStringLiteral("3"));
    ASSERT_TRUE(settings.readText(QStringLiteral("AnalyzerWindow"), QStringLiteral("Geometry"), QString(), value));
    EXPECT_FALSE(value.isEmpty());
    // No file is opened: the size has to come back from the settings alone, before the window is
    // shown.
    kx::WorkingCapture capture;
    AnalyzerWindow again(capture, settings);
    EXPECT_EQ(again.size(), QSize(900, 430));
}

TEST(AnalyzerWindow, ACaptureCutShortUnderItGivesAMessageNotACrash)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cut.jtg"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kxtest::randomSamples(6 << 20, 4));
    f.close();
    kx::WorkingCapture capture;
    ASSERT_TRUE(capture.adopt(file));
    // adopt() saw 6 MiB, so the window sets out to index that length and its reads come up short.
    ASSERT_EQ(truncate(QFile::encodeName(file).constData(), 1000), 0); // before the window reads it
    kx::IniSettingsStore settings;
    AnalyzerWindow window(capture, settings);
    window.showAndRaise();
    for (int i = 0; i < 100 && window.follower().isBusy(); ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(window.follower().error().isEmpty());
    EXPECT_TRUE(window.statusBar()->currentMessage().contains(QStringLiteral("无法读取")));
    // Showing and painting the full length after the failed read is the step that must not crash.
    window.canvas()->fitAll();
    (void)window.canvas()->grab(); // paints what it has
}

} // namespace

namespace {

TEST(AnalyzerWindow, TimesComeFromTheSampleRateAndTheGapBitChoiceIsKeptBesideTheCapture)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("timed.jtg"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromHex("000f050a030c0906"));
    f.close();
    kx::CaptureMeta meta;
    meta.sampleRateHz = 2e6;
    ASSERT_TRUE(meta.save(file));
    kx::WorkingCapture capture;
    ASSERT_TRUE(capture.adopt(file));
    kx::IniSettingsStore settings;
    {
        AnalyzerWindow window(capture, settings);
        window.showAndRaise();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (int i = 0; i < 100 && window.follower().isBusy(); ++i)
            QCoreApplication::processEvents();
        window.catchUp();
        window.canvas()->setFollowing(false);
        window.canvas()->goToSample(0);
        // Position 3.5 is the middle of the sample with index 3; at 2 MHz it stands at 3 / 2 000
        // 000 s, which is 1.5 µs.
        const double x = kGutterWidth + window.canvas()->viewport().sampleToX(3.5);
        QTest::mouseMove(window.canvas(), QPoint(static_cast<int>(x), rowsFor(window.canvas()->height()).stateRowTop() - 2));
        EXPECT_TRUE(window.findChild<QLabel *>(QStringLiteral("cursorReadout"))->text().endsWith(QStringLiteral("1.5 µs")));
        window.findChild<QCheckBox *>(QStringLiteral("gapBit"))->setChecked(true);
    }
    // Loaded once the window is closed. The rate is checked as well as the new choice, because
    // saving one must not drop the other.
    const kx::CaptureMeta kept = kx::CaptureMeta::load(file);
    EXPECT_TRUE(kept.gapBit);
    ASSERT_TRUE(kept.sampleRateHz.has_value());
    EXPECT_DOUBLE_EQ(*kept.sampleRateHz, 2e6);
    AnalyzerWindow again(capture, settings);
    EXPECT_TRUE(again.findChild<QCheckBox *>(QStringLiteral("gapBit"))->isChecked());
}

} // namespace

namespace {

void wheel(QWidget *w, QPoint at, int notches)
{
    // Qt counts 120 units for one notch of an ordinary wheel; positive values zoom in here and
    // negative ones zoom out. sendEvent() handles the event before it returns, so callers can
    // check the result at once.
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

TEST(AnalyzerWindow, FollowingStaysOnAcrossZoomWhileTheCaptureGrows)
{
    // Between two of the view's paced updates the capture has grown, so the
    // view's right edge lags the newest sample when the zoom comes.
    WindowRig rig(kxtest::randomSamples(200000, 5));
    ASSERT_TRUE(rig.canvas()->isFollowing());
    auto *follow = rig.window->findChild<QAction *>(QStringLiteral("followNewest"));
    const QPoint middle(kGutterWidth + 300, 120);
    for (int i = 0; i < 6; ++i) {
        rig.append(kxtest::randomSamples(20000, 10 + static_cast<unsigned>(i)));
        // Handles events just until the samples are indexed and leaves out catchUp(), so that the
        // zoom below meets a view that has not yet moved to the new end.
        for (int k = 0; k < 20 && rig.window->follower().isBusy(); ++k)
            QCoreApplication::processEvents();
        ASSERT_FALSE(rig.window->follower().isBusy());
        // Six rounds cover both kinds of input twice over: the wheel goes in one notch in rounds 0
        // and 3 and out two in rounds 1 and 4, while round 2 presses Plus and round 5 Minus.
        switch (i % 3) {
        case 0: wheel(rig.canvas(), middle, 1); break;
        case 1: wheel(rig.canvas(), middle, -2); break;
        default: QTest::keyClick(rig.canvas(), i % 2 ? Qt::Key_Minus : Qt::Key_Plus); break;
        }
        EXPECT_TRUE(rig.canvas()->isFollowing()) << "zoom " << i;
        EXPECT_TRUE(follow->isChecked());
        EXPECT_TRUE(reachesEnd(rig.canvas()->viewport(), rig.window->follower().indexed())) << "zoom " << i;
        rig.window->catchUp();
        // Caught up with a growing capture: its length, not a lasting "99%".
        EXPECT_EQ(rig.label("indexProgress"), sampleNumberText(rig.window->follower().indexed()) + QStringLiteral(" 样本"));
    }
    // A pan back, a go-to or a clicked scan ends it; End brings it back.
    wheel(rig.canvas(), middle, 4);
    // The zoom just before this leaves earlier samples outside the view, so that the Left key has
    // somewhere to go.
    QTest::keyClick(rig.canvas(), Qt::Key_Left);
    EXPECT_FALSE(rig.canvas()->isFollowing());
    EXPECT_FALSE(follow->isChecked());
    QTest::keyClick(rig.canvas(), Qt::Key_End);
    EXPECT_TRUE(rig.canvas()->isFollowing());
    // Going to the newest sample still ends following: it is a mode of its own and not a matter of
    // where the view stands.
    rig.canvas()->goToSample(rig.window->follower().indexed() - 1);
    EXPECT_FALSE(rig.canvas()->isFollowing());
}

} // namespace

namespace {

TEST(AnalyzerWindow, LongValuesAreWholeInTheToolTipAndTheDetailsPane)
{
    kxtest::JtagScript s;
    // One 64-bit scan holds two IDCODEs, the lower half 4BA00477 for device 0 and the upper half
    // 06413041 for device 1.
    s.reset().scan(false, 0, 64, 0x064130414BA00477ULL).idle(4);
    WindowRig rig(s.samples);
    rig.canvas()->setFollowing(false);
    rig.canvas()->fitAll();
    const auto rows = rig.window->follower().decoded().decode(kx::view::BufferReader(s.samples), 0, s.samples.size(),
                                                              false, false).rows;
    ASSERT_EQ(rows.size(), 1u); // the chain scan
    const ScanRow &chain = rows[0];
    const CanvasRows layout = rowsFor(rig.canvas()->height());
    // The middle of the scan and of the scan row's height, well away from the edges of its box.
    const QPoint onBox = rig.canvasPoint((chain.first + chain.last) / 2.0, layout.scanRowTop() + kScanRowHeight / 2);
    const QString tip = rig.canvas()->toolTipAt(onBox);
    EXPECT_TRUE(tip.contains(QStringLiteral("TDO 064130414BA00477"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("IDCODE 06413041")));
    EXPECT_FALSE(rig.canvas()->toolTipAt(QPoint(onBox.x(), layout.stateRowTop() + 5)).isEmpty()); // the state's name

    QTableView *list = rig.window->scanList();
    EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle);
    // The cell may be elided in the middle on screen, so the tool tip is where the list gives the
    // value whole.
    EXPECT_EQ(list->model()->index(0, ScanListModel::TdoColumn).data(Qt::ToolTipRole).toString(),
              QStringLiteral("064130414BA00477"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    const QString details = rig.window->findChild<QPlainTextEdit *>(QStringLiteral("scanDetails"))->toPlainText();
    EXPECT_TRUE(details.contains(QStringLiteral("TDO 064130414BA00477")));
    EXPECT_TRUE(details.contains(QStringLiteral("dev1：IDCODE 06413041")));
}

} // namespace

namespace {

QByteArray analyzeOutput(const QStringList &args)
{
    QProcess p;
    // Runs the command-line tool at the path the build passes in as KX_ANALYZE_EXE. Its standard
    // output comes back as raw bytes, so that an exported file can be compared with it byte for
    // byte.
    p.start(QStringLiteral(KX_ANALYZE_EXE), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

TEST(AnalyzerWindow, ExportIsWhatKestrixAnalyzeWritesForTheSameRange)
{
    kxtest::JtagScript s;
    s.reset().scan(false, 0, 64, 0x064130414BA00477ULL).idle(3);
    // Twelve pairs after the chain read make 25 rows: row 0 is the chain read, odd rows are IR
    // scans and the other even rows DR scans. The values of the DR scans count up, so no two of
    // them look the same.
    for (int i = 0; i < 12; ++i)
        s.scan(true, 0x8, 4, 0x1).scan(false, 0xA500u + static_cast<unsigned>(i), 16, 0x5A00u + static_cast<unsigned>(i)).idle(2);
    WindowRig rig(s.samples);
    const QString capture = rig.capture.path();
    const auto scans = rig.window->follower().decoded().decode(kx::view::BufferReader(s.samples), 0, s.samples.size(),
                                                               false, false).rows;
    ASSERT_EQ(scans.size(), 25u);
    // A starts inside scan 5, B ends inside scan 14: scans 6 to 13 lie between.
    const std::int64_t a = scans[5].first + 1 - 1; // 0-based, one sample into it
    // Both markers count from 0 while first and last count from 1. So a stands one sample after
    // the start of scan 5, and b one sample before the last of scan 14, which leaves both scans
    // incomplete and out of the export.
    const std::int64_t b = scans[14].last - 2;
    rig.canvas()->setMarker(false, b); // in either order
    rig.canvas()->setMarker(true, a);
    // The tool takes its range counted from 1 with both ends included, hence the + 1 on each.
    const QString range = QStringLiteral("%1..%2").arg(a + 1).arg(b + 1);
    const QString csv = rig.path(QStringLiteral("between.csv"));
    const QString jsonl = rig.path(QStringLiteral("between.jsonl"));
    const QString all = rig.path(QStringLiteral("list.jsonl"));
    // exportTo() returns an empty text on success and otherwise a message. Its last argument
    // limits the export to the scans between the markers.
    EXPECT_EQ(rig.window->exportTo(csv, kx::analyzer::OutputFormat::Csv, true), QString());
    EXPECT_EQ(rig.window->exportTo(jsonl, kx::analyzer::OutputFormat::Jsonl, true), QString());
    EXPECT_EQ(rig.window->exportTo(all, kx::analyzer::OutputFormat::Jsonl, false), QString());
    const QByteArray csvBytes = fileBytes(csv);
    EXPECT_EQ(csvBytes, analyzeOutput({QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--range"), range, capture}));
    EXPECT_EQ(fileBytes(jsonl), analyzeOutput({QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("--range"), range, capture}));
    EXPECT_EQ(fileBytes(all), analyzeOutput({QStringLiteral("--format"), QStringLiteral("jsonl"), capture}));
    // The column names, then the eight scans between the markers, numbered as in the capture.
    const QList<QByteArray> lines = csvBytes.trimmed().split('\n');
    // trimmed() takes off the final line end, which would otherwise add an empty line to the
    // count.
    ASSERT_EQ(lines.size(), 1 + 8);
    EXPECT_TRUE(lines[1].contains(QByteArray::number(scans[6].first)));
    EXPECT_TRUE(lines[8].contains(QByteArray::number(scans[13].last)));
    // Without both markers there is nothing between them; a folder cannot be written.
    rig.canvas()->clearMarkers();
    // With the markers gone, the export is refused with a message and does not fall back to the
    // whole list.
    EXPECT_FALSE(rig.window->exportTo(rig.path(QStringLiteral("x.csv")), kx::analyzer::OutputFormat::Csv, true).isEmpty());
    EXPECT_FALSE(rig.window->exportTo(rig.dir.path(), kx::analyzer::OutputFormat::Csv, false).isEmpty());

    // Copy: the selected rows as the list shows them, whole.
    QTableView *list = rig.window->scanList();
    // Rows 0 and 2 are chosen with a gap between them, so the copied text must follow the
    // selection and not a range. Each line gives kind, width, TDI and TDO with tabs between them.
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list->selectionModel()->select(list->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QStringList copied = rig.window->selectedRowsText().split(QLatin1Char('\n'));
    ASSERT_EQ(copied.size(), 2);
    EXPECT_TRUE(copied[0].startsWith(QStringLiteral("DR\t64\t0000000000000000\t064130414BA00477\t")));
    EXPECT_TRUE(copied[1].startsWith(QStringLiteral("DR\t16\tA500\t5A00\t")));
}

} // namespace

namespace {

TEST(AnalyzerWindow, TraceNamesAndColoursAreKeptBesideTheCaptureAndARateArrivingLaterShowsTimes)
{
    const QByteArray high(400, '\x0F'); // every trace high
    std::unique_ptr<WindowRig> rig = std::make_unique<WindowRig>(high);
    // Three cases in one: trace 0 gets a name and a colour, trace 3 a colour with an empty name,
    // which keeps the label TDO, and the entries left as they are keep the built-in look.
    std::array<TraceLook, kTraceCount> looks{};
    looks[0] = {QStringLiteral("时钟 clk"), 0x00FF00};
    looks[3] = {QString(), 0xFF00FF};
    rig->window->setTraceLooks(looks);
    EXPECT_FALSE(rig->canvas()->axis().ticks.empty());
    // The capture has no sample rate yet, so the ticks carry numbers without times.
    EXPECT_TRUE(rig->canvas()->axis().ticks[0].timeText.isEmpty());
    // A rate that a source writes later is read at the next change.
    kx::CaptureMeta meta = kx::CaptureMeta::load(rig->capture.path());
    // The file is loaded, changed and saved again, so the names and colours the window has written
    // to it survive.
    meta.sampleRateHz = 1e6;
    ASSERT_TRUE(meta.save(rig->capture.path()));
    {
        // Within the same second as the first write, as a fast source would be.
        QFile touched(kx::CaptureMeta::metaPathFor(rig->capture.path()));
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    }
    rig->append(QByteArray(10, '\x0F'));
    rig->settle();
    ASSERT_FALSE(rig->canvas()->axis().ticks.empty());
    EXPECT_FALSE(rig->canvas()->axis().ticks[0].timeText.isEmpty());

    // Another window on the same capture shows them again.
    AnalyzerWindow again(rig->capture, rig->settings);
    again.resize(1400, 520);
    again.showAndRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.canvas()->traceLabel(0), QStringLiteral("时钟 clk"));
    EXPECT_EQ(again.canvas()->traceLabel(3), QStringLiteral("TDO"));
    EXPECT_EQ(again.canvas()->traceColour(0), QColor(0x00, 0xFF, 0x00));
    EXPECT_EQ(again.canvas()->traceColour(1), QColor::fromRgb(kTraceRows[1].colour));
    EXPECT_EQ(again.canvas()->traceColour(3), QColor(0xFF, 0x00, 0xFF));
    again.canvas()->setFollowing(false);
    again.canvas()->fitAll();
    const QImage shot = again.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const CanvasRows rows = rowsFor(again.canvas()->height());
    // With each trace high throughout, the high line of trace 0 is drawn all along, so a single
    // pixel on it shows that the kept colour is used for painting.
    EXPECT_TRUE(near(shot.pixel(kGutterWidth + 100, rows.traceHighY(0)), qRgb(0, 0xFF, 0), 10));
    // The rate stays beside them.
    EXPECT_TRUE(kx::CaptureMeta::load(rig->capture.path()).sampleRateHz.has_value());
}

} // namespace

namespace {

// A cJTAG escape that arrives after the rows were listed withdraws them all,
// and the window says why in the CLI's own words; legal traffic gets no note.
TEST(AnalyzerWindow, ACjtagEscapeWithdrawsTheRowsAndShowsTheCliWarning)
{
    WindowRig rig(jtagSession());
    const auto *note = rig.window->findChild<QLabel *>(QStringLiteral("decodeNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isHidden());
    ASSERT_GT(rig.window->scanList()->model()->rowCount(), 0);

    QByteArray escape;
    // TCK stays high in all five samples. The first one is the rising edge with TMS low, and the
    // four that follow change TMS each time, which gives the four edges that make an escape.
    for (const char tms : {0, 1, 0, 1, 0})
        escape.append(static_cast<char>(kx::sample::kTck | tms));
    // Read before the append, while target() is still the old length. The fourth change falls on
    // the fifth new sample, so after 164 samples it is number 169, counted from 1.
    const qint64 fourthEdge = rig.window->follower().target() + 5;
    rig.append(escape + jtagSession());
    rig.settle();
    // Neither the rows listed before the escape nor the ordinary session after it may remain.
    EXPECT_EQ(rig.window->follower().decoded().rowCount(), 0);
    EXPECT_EQ(rig.window->scanList()->model()->rowCount(), 0);
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), QStringLiteral("[Warning] 2-wire cJTAG (IEEE 1149.7): not decoded as 4-wire JTAG (four or "
                                           "more TMS edges while TCK is high, first at sample %1, 1 time)")
                                .arg(fourthEdge));
}

} // namespace

namespace {

// A chain read of two devices after a reset, the IR length check, then
// DPACC loaded into device 0 with device 1 in BYPASS.
QByteArray twoDeviceSession()
{
    kxtest::JtagScript s;
    // The IR scan sends all ones and reads back 0x011, which has ones at bits 0 and 4. An
    // instruction register captures 01 in its lowest two bits, so these ones mark where each
    // device begins and the nine bits divide into 4 and 5.
    s.reset().scan(false, ~std::uint64_t(0), 64, 0x064140414BA00477).scan(true, 0x1FF, 9, 0x011).idle(4);
    // 0x1FA splits into 0xA for device 0 in the low four bits and 0x1F for device 1 in the five
    // above. The DR scan then has 36 bits: 35 for DPACC and one for the device in BYPASS.
    s.scan(true, 0x1FA, 9, 0x011).scan(false, 0x5, 36, 0x3).idle(8);
    return s.samples;
}

// The chain the capture shows is in the list, the editor and the device
// rows; IR lengths the user saves go into the .meta as chain=, keeping the
// keys the window does not know, and only when the user saves them.
TEST(AnalyzerWindow, TheChainShowsPerDeviceAndTheEditorWritesChainIntoTheMetaOnlyWhenSaved)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("chain.jtg"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(twoDeviceSession());
    f.close();
    QFile meta(kx::CaptureMeta::metaPathFor(file));
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
    // A key the window does not know, in the file before the window opens, so that each later save
    // can be checked for keeping it.
    meta.write("vendor_note=keep me\n");
    meta.close();
    kx::WorkingCapture capture;
    ASSERT_TRUE(capture.adopt(file));
    kx::IniSettingsStore settings;
    AnalyzerWindow window(capture, settings);
    window.resize(1400, 600);
    window.showAndRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < 100 && window.follower().isBusy(); ++i)
        QCoreApplication::processEvents();
    window.catchUp();

    QAbstractItemModel *list = window.scanList()->model();
    QStringList notes;
    for (int r = 0; r < list->rowCount(); ++r)
        notes << list->index(r, ScanListModel::NoteColumn).data().toString();
    EXPECT_TRUE(notes.contains(QStringLiteral("dev0 DPACC (0xA), dev1 BYPASS (0x1F)"))) << notes.join(u'\n').toStdString();

    // Looks the editor up afresh on each call. Callers check the result for null before they use
    // it.
    const auto openEditor = [&window]() -> ChainEditor * {
        window.findChild<QPushButton *>(QStringLiteral("editChain"))->click();
        QCoreApplication::processEvents();
        return window.findChild<ChainEditor *>(QStringLiteral("chainEditor"));
    };
    ChainEditor *editor = openEditor();
    ASSERT_NE(editor, nullptr);
    auto *devices = editor->findChild<QTableWidget *>(QStringLiteral("chainDevices"));
    ASSERT_EQ(devices->rowCount(), 2);
    EXPECT_EQ(devices->item(0, 1)->text(), QStringLiteral("0x4BA00477"));
    EXPECT_EQ(devices->item(0, 2)->text(), QStringLiteral("ARM JTAG-DP"));
    auto *lengths = editor->findChild<QLineEdit *>(QStringLiteral("chainLengths"));
    // The lengths found in the capture are offered here, although the .meta holds no chain= yet.
    EXPECT_EQ(lengths->text(), QStringLiteral("4,5"));
    // Text chain= cannot hold is refused where it was typed; nothing is written.
    lengths->setText(QStringLiteral("4,x"));
    editor->findChild<QPushButton *>(QStringLiteral("chainSave"))->click();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_FALSE(editor->findChild<QLabel *>(QStringLiteral("chainProblem"))->text().isEmpty());
    EXPECT_TRUE(kx::CaptureMeta::load(file).chain.isEmpty());
    // The comma is a full-width one, as a Chinese input method types it, and has to be read like a
    // plain comma.
    lengths->setText(QStringLiteral("4，5"));
    editor->findChild<QPushButton *>(QStringLiteral("chainSave"))->click();
    QCoreApplication::processEvents();
    kx::CaptureMeta saved = kx::CaptureMeta::load(file);
    EXPECT_EQ(saved.chain, (QList<int>{4, 5}));
    EXPECT_TRUE(saved.otherLines.contains("vendor_note=keep me"));
    // Saving a chain sets the follower to work again, so the chain in force is checked after it
    // has finished.
    for (int i = 0; i < 100 && window.follower().isBusy(); ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(window.follower().decoded().givenChain(), (std::vector<int>{4, 5}));

    // Clearing takes the key away and keeps the rest.
    editor = openEditor();
    // This is a newly opened editor; devices and lengths belong to the one closed by the save and
    // must not be used any more.
    ASSERT_NE(editor, nullptr);
    editor->findChild<QPushButton *>(QStringLiteral("chainClear"))->click();
    QCoreApplication::processEvents();
    saved = kx::CaptureMeta::load(file);
    EXPECT_TRUE(saved.chain.isEmpty());
    EXPECT_TRUE(saved.otherLines.contains("vendor_note=keep me"));
    for (int i = 0; i < 100 && window.follower().isBusy(); ++i)
        QCoreApplication::processEvents();
    window.catchUp();

    // One row per device: device 0's share of the DPACC scan is drawn there.
    AnalyzerCanvas *canvas = window.canvas();
    ASSERT_EQ(canvas->rows().deviceRows, 0);
    window.findChild<QCheckBox *>(QStringLiteral("deviceRows"))->setChecked(true);
    QCoreApplication::processEvents();
    ASSERT_EQ(canvas->rows().deviceRows, 2);
    canvas->setFollowing(false);
    canvas->fitAll();
    const std::vector<ScanRow> rows = window.follower().decoded().decode(kx::view::BufferReader(twoDeviceSession()), 0,
                                                                          window.follower().decodedLength(), false, false).rows;
    const auto dpacc = std::find_if(rows.begin(), rows.end(), [](const ScanRow &r) {
        return r.kind == ScanRow::Kind::Ir && r.devicesText.find("DPACC") != std::string::npos;
    });
    ASSERT_NE(dpacc, rows.end());
    const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Device 0 holds the first 4 of the 9 bits, about 44 % of the scan. A point 15 % of the way in
    // lies about 1.35 bits from the start, well inside that share.
    const double at = dpacc->first - 1 + (dpacc->last - dpacc->first) * 0.15; // within device 0's 4 of 9 bits
    const int x = static_cast<int>(kGutterWidth + canvas->viewport().sampleToX(at) / canvas->devicePixelRatioF());
    // The scan's own box gives the colour to compare with, so no colour value is fixed in the
    // test.
    const QRgb scanFill = shot.pixel(x, canvas->rows().scanRowTop() + 5);
    EXPECT_TRUE(near(shot.pixel(x, canvas->rows().deviceRowTop(0) + 3), scanFill, 10));
    EXPECT_FALSE(near(shot.pixel(x, canvas->rows().deviceRowTop(1) + 3), scanFill, 10)); // device 1 is in BYPASS there
}

} // namespace

namespace {

// TRST and SRST are drawn below the wires when the .meta declares them:
// released high, and low where the pulse is, at full view and zoomed in.
TEST(AnalyzerWindow, DeclaredTrstAndSrstAreDrawnAsTracesOfTheirOwn)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pins.jtg"));
    QByteArray samples = jtagSession().repeated(4);
    // Sets bits 5 and 6 in each sample, so both lines are high, which is their released level. The
    // four wire signals and the decoded scans do not change.
    for (char &c : samples)
        c = static_cast<char>(c | 0x60);
    const qsizetype low = samples.size() / 2;
    // 656 samples in all: TRST goes low at sample index 328 and stays low for 82 samples.
    for (qsizetype i = low; i < low + samples.size() / 8; ++i)
        samples[i] = static_cast<char>(samples[i] & ~0x20); // TRST asserted
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(samples);
    f.close();
    // The same samples are opened twice, first with no pins named in the .meta and then with both.
    // Bits 5 and 6 are set in both rounds, so the two extra traces must come from the declaration
    // and not from the data.
    for (const bool declared : {false, true}) {
        SCOPED_TRACE(declared);
        kx::CaptureMeta meta;
        if (declared) {
            meta.trstBit = 5;
            meta.srstBit = 6;
        }
        ASSERT_TRUE(meta.save(file));
        kx::WorkingCapture capture;
        ASSERT_TRUE(capture.adopt(file));
        kx::IniSettingsStore settings;
        AnalyzerWindow window(capture, settings);
        window.resize(1400, 700);
        window.showAndRaise();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (int i = 0; i < 100 && window.follower().isBusy(); ++i)
            QCoreApplication::processEvents();
        window.catchUp();
        AnalyzerCanvas *canvas = window.canvas();
        const CanvasRows rows = canvas->rows();
        ASSERT_EQ(rows.traces, declared ? 6 : 4);
        if (!declared)
            continue;
        canvas->setFollowing(false);
        canvas->fitAll();
        const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb trst = QColor::fromRgb(kResetTraceRows[0].colour).rgb();
        const QRgb srst = QColor::fromRgb(kResetTraceRows[1].colour).rgb();
        // Points in the middle of a level, away from its edges: index 164 lies halfway to the
        // pulse, and 328 + 41 = 369 halfway through it.
        const int released = static_cast<int>(kGutterWidth + canvas->viewport().sampleToX(low / 2.0) / canvas->devicePixelRatioF());
        const int asserted = static_cast<int>(kGutterWidth + canvas->viewport().sampleToX(low + samples.size() / 16.0)
                                                                 / canvas->devicePixelRatioF());
        // Traces 0 to 3 are the four wires, so TRST is trace 4 and SRST trace 5. The opposite line
        // is checked too, since a column drawn as changing would touch both.
        EXPECT_TRUE(near(shot.pixel(released, rows.traceHighY(4)), trst));
        EXPECT_FALSE(near(shot.pixel(released, rows.traceLowY(4)), trst));
        EXPECT_TRUE(near(shot.pixel(asserted, rows.traceLowY(4)), trst));
        EXPECT_FALSE(near(shot.pixel(asserted, rows.traceHighY(4)), trst));
        EXPECT_TRUE(near(shot.pixel(asserted, rows.traceHighY(5)), srst)); // SRST stays released
        // The readout gives their levels beside the wires'.
        QTest::mouseMove(canvas, QPoint(asserted, rows.traceHighY(0)));
        // The pointer is over TCK's trace, yet the readout covers the declared pins at that sample
        // as well.
        const QString readout = window.findChild<QLabel *>(QStringLiteral("cursorReadout"))->text();
        EXPECT_TRUE(readout.contains(QStringLiteral("TRST 0  SRST 1"))) << readout.toStdString();
    }
}

// Opens a capture file of these samples (with a .meta of these lines, and
// a runs file of these bytes where given) in a window of its own.
struct FileWindow {
    FileWindow(const QByteArray &samples, const QByteArray &meta, const QByteArray &runs = {})
    {
        file = dir.filePath(QStringLiteral("capture.jtg"));
        const std::pair<QString, QByteArray> files[] = {
            {file, samples}, {kx::CaptureMeta::metaPathFor(file), meta}, {kx::CaptureMeta::runsPathFor(file), runs}};
        for (const auto &[path, bytes] : files) {
            // An empty .meta or runs argument means that no such file is made, which is not the
            // same as an empty one.
            if (bytes.isEmpty())
                continue;
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        // The .meta and runs files are in place by now, so they are there when the capture is
        // opened.
        EXPECT_TRUE(capture.adopt(file));
        window = std::make_unique<AnalyzerWindow>(capture, settings);
        window->resize(1400, 760);
        window->showAndRaise();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        for (int i = 0; i < 100 && window->follower().isBusy(); ++i)
            QCoreApplication::processEvents();
        window->catchUp();
        // Turned off here so that tests can place the view without its going back to the end.
        window->canvas()->setFollowing(false);
    }
    ChainEditor *openChainEditor()
    {
        window->findChild<QPushButton *>(QStringLiteral("editChain"))->click();
        QCoreApplication::processEvents();
        return window->findChild<ChainEditor *>(QStringLiteral("chainEditor"));
    }
    // As in the other rig, the window goes first and the directory last.
    QTemporaryDir dir;
    QString file;
    kx::WorkingCapture capture;
    kx::IniSettingsStore settings;
    std::unique_ptr<AnalyzerWindow> window;
};

// The editor shows the chain in force where the user looks: one device
// until a reset and a second chain read find two.
TEST(AnalyzerWindow, TheChainEditorShowsTheChainInForceAtTheMarker)
{
    // Idle stretches put the second read and the end in later chunks of
    // the window's index, so the chain is followed from a checkpoint.
    kxtest::JtagScript first, rest;
    // The upper half of the TDO value is all ones, the same as was sent on TDI, so past the one
    // IDCODE there is no further device. The 40 000 idle clocks add 80 000 samples.
    first.reset().scan(false, ~std::uint64_t(0), 64, 0xFFFFFFFF4BA00477ull).idle(40000);
    rest.idle(40000);
    const QByteArray samples = first.samples + twoDeviceSession() + rest.samples;
    ASSERT_GT(samples.size(), 2 * DecodeIndex::kChunk);
    FileWindow w(samples, "vendor_note=1\n");
    // The first two markers lie before the second reset and the last two after the DPACC scan.
    // Before an IR scan the instruction shown is the one a reset selects; afterwards it is the one
    // loaded, 0xA.
    const struct {
        std::int64_t marker; // 0-based
        int devices;
        const char *instruction0;
    } cases[] = {
        {1000, 1, "IDCODE（复位后）"},
        {first.samples.size() - 2, 1, "IDCODE（复位后）"},
        {samples.size() - 1000, 2, "DPACC (0xA)"},
        {samples.size() - 1, 2, "DPACC (0xA)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.marker);
        // Moves marker B, which decides the place the editor describes.
        w.window->canvas()->setMarker(false, c.marker);
        ChainEditor *editor = w.openChainEditor();
        ASSERT_NE(editor, nullptr);
        auto *devices = editor->findChild<QTableWidget *>(QStringLiteral("chainDevices"));
        ASSERT_NE(devices, nullptr);
        ASSERT_EQ(devices->rowCount(), c.devices);
        EXPECT_EQ(devices->item(0, 1)->text(), QStringLiteral("0x4BA00477"));
        EXPECT_EQ(devices->item(0, 4)->text(), QString::fromUtf8(c.instruction0));
        EXPECT_EQ(editor->findChild<QLabel *>(QStringLiteral("chainWhere"))->text(),
                  QStringLiteral("样本 %1 处的扫描链：").arg(sampleNumberText(c.marker + 1)));
        // A QPointer becomes null when its object is deleted, so the deletion can be checked
        // without touching a dangling pointer.
        const QPointer<ChainEditor> closing(editor);
        editor->reject(); // the editor deletes itself on closing
        // processEvents() may leave deferred deletions waiting, so they are carried out here by
        // name. Otherwise the next round could find the old editor, which has the same object
        // name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(closing.isNull());
    }
}

// A chain longer than the device rows: the rows show eight devices at a
// time, a wheel over their names (or a click by the arrows) brings the
// rest in, and a click on a device's share chooses its scan, with that
// device first in the details.
TEST(AnalyzerWindow, ALongChainsDeviceRowsScrollAndAClickChoosesADevicesShare)
{
    constexpr int kDevices = 12;
    kxtest::JtagScript s;
    std::uint64_t instructions = 0; // device d loads instruction d, device 0 nearest TDO first
    for (int d = 0; d < kDevices; ++d)
        instructions |= std::uint64_t(d) << (4 * d);
    // 48 bits go in, four for each device, lowest first. Each group of four reads back as 0001,
    // the pattern an instruction register captures.
    s.reset().idle(2).scan(true, instructions, 4 * kDevices, 0x111111111111ull).idle(4);
    QByteArray meta = "chain=4";
    for (int d = 1; d < kDevices; ++d)
        meta += ",4";
    // The lengths are given as twelve fours in chain=, because the capture has no chain read to
    // find the devices from.
    FileWindow w(s.samples, meta + "\n");
    w.window->findChild<QCheckBox *>(QStringLiteral("deviceRows"))->setChecked(true);
    QCoreApplication::processEvents();
    AnalyzerCanvas *canvas = w.window->canvas();
    ASSERT_EQ(canvas->rows().deviceRows, kMaxDeviceRows);
    canvas->fitAll();
    EXPECT_EQ(canvas->firstDeviceShown(), 0);

    const auto rowY = [&](int row) { return canvas->rows().deviceRowTop(row) + kDeviceRowHeight / 2; };
    const QPoint names(kGutterWidth / 2, rowY(3));
    EXPECT_TRUE(canvas->toolTipAt(names).contains(QStringLiteral("共 12 个设备"))) << canvas->toolTipAt(names).toStdString();
    // Ten notches are more than the four steps there are: with 12 devices and 8 rows the first
    // device shown can be at most 4.
    for (int notch = 0; notch < 10; ++notch) {
        QWheelEvent down(names, canvas->mapToGlobal(names), {}, {0, -120}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &down);
    }
    EXPECT_EQ(canvas->firstDeviceShown(), kDevices - kMaxDeviceRows); // no further than the last device
    QWheelEvent up(names, canvas->mapToGlobal(names), {}, {0, 120}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &up);
    EXPECT_EQ(canvas->firstDeviceShown(), kDevices - kMaxDeviceRows - 1);
    // A click on the first row's name (by its arrow) moves up one, on the last row's down one.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(kGutterWidth - 5, rowY(0)));
    // The view stood at 3 after the notch up, so the upper arrow brings it to 2 and the lower one
    // below back to 3.
    EXPECT_EQ(canvas->firstDeviceShown(), kDevices - kMaxDeviceRows - 2);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(kGutterWidth - 5, rowY(kMaxDeviceRows - 1)));
    EXPECT_EQ(canvas->firstDeviceShown(), kDevices - kMaxDeviceRows - 1);
    canvas->showDevice(11);
    // showDevice() moves no further than it needs to: device 11 is in the last of the eight rows
    // when device 4 is in the first.
    ASSERT_EQ(canvas->firstDeviceShown(), kDevices - kMaxDeviceRows);

    const std::vector<ScanRow> rows = w.window->follower().decoded().decode(kx::view::BufferReader(s.samples), 0,
                                                                             s.samples.size(), false, false).rows;
    const auto ir = std::find_if(rows.begin(), rows.end(), [](const ScanRow &r) { return r.kind == ScanRow::Kind::Ir; });
    ASSERT_NE(ir, rows.end());
    ASSERT_EQ(ir->devices.size(), std::size_t(kDevices));
    // Device 11's four bits are the scan's last.
    const double at = ir->first - 1 + (ir->last - ir->first + 1) * (44.0 + 2) / 48;
    // Bits 44 to 47 of 48 are the last share, so 46 / 48 of the way through the scan is its
    // middle. After showDevice(11) that share is in the last row on screen.
    const QPoint share(static_cast<int>(kGutterWidth + canvas->viewport().sampleToX(at) / canvas->devicePixelRatioF()),
                       rowY(kMaxDeviceRows - 1));
    EXPECT_TRUE(canvas->toolTipAt(share).startsWith(QStringLiteral("dev11 "))) << canvas->toolTipAt(share).toStdString();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, share);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.window->scanList()->currentIndex().row(), ir->row);
    const QString details = w.window->findChild<QPlainTextEdit *>(QStringLiteral("scanDetails"))->toPlainText();
    EXPECT_TRUE(details.startsWith(QStringLiteral("dev11 0xB\nIR 扫描的第 44–47 位"))) << details.toStdString();
    // The share chosen is framed in white on its row, and only there.
    const QImage shot = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Finds the middle of a device's four bits in the same way and turns its number into a row on
    // screen: with device 4 in the first row, device 11 is in row 7.
    const auto framedAt = [&](int device) {
        // The frame's top edge, above the box's text, in the middle of the device's bits.
        const double middle = ir->first - 1 + (ir->last - ir->first + 1) * (4.0 * device + 2) / 48;
        const int x = static_cast<int>(kGutterWidth + canvas->viewport().sampleToX(middle) / canvas->devicePixelRatioF());
        return near(shot.pixel(x, canvas->rows().deviceRowTop(device - canvas->firstDeviceShown()) + 2), qRgb(255, 255, 255), 30);
    };
    EXPECT_TRUE(framedAt(11));
    EXPECT_FALSE(framedAt(10));
    // A row chosen in the list gives the whole scan again.
    w.window->scanList()->setCurrentIndex({});
    // The scan's row was already the current one, so the index was cleared just before; choosing
    // the same row again would otherwise be no change and leave the device's details in place.
    w.window->scanList()->setCurrentIndex(w.window->scanList()->model()->index(static_cast<int>(ir->row), 0));
    EXPECT_FALSE(w.window->findChild<QPlainTextEdit *>(QStringLiteral("scanDetails"))->toPlainText().startsWith(QStringLiteral("dev11")));
}

// A capture reduced to its changes is labelled on the axis with the
// numbers its samples were taken at, and times from them.
TEST(AnalyzerWindow, AReducedCapturesAxisGoesByItsOriginalNumbers)
{
    const QByteArray kept = kxtest::randomJtagSamples(2000, 5);
    QByteArray runs;
    // Each entry moves the original numbering on by 3, except the one at index 1000, which moves
    // it on by 5 000 000. An axis that used the kept numbers would be wrong by millions after it.
    for (int k = 0; k < kept.size(); ++k)
        kx::RunsEncoder::appendVarint(runs, k == 1000 ? 5000000 : 3);
    FileWindow w(kept, "sample_rate_hz=1000000\n", runs);
    AnalyzerCanvas *canvas = w.window->canvas();
    canvas->goToSample(1100);
    const AxisPlan plan = canvas->axis();
    ASSERT_FALSE(plan.ticks.empty());
    // The rate in the .meta lets the axis be laid out by time.
    EXPECT_TRUE(plan.byTime);
    // The bounds leave the three original numbers that belong to one kept sample: for kept sample
    // 1101 they are 5 003 301 to 5 003 303.
    for (const AxisLabel &t : plan.ticks) {
        ASSERT_GT(t.sample, 1000) << "the view stands after the long run";
        EXPECT_GE(t.number, 5000000 + 3 * (t.sample - 1) + 1);
        EXPECT_LE(t.number, 5000000 + 3 * t.sample);
    }
}

} // namespace

