/*
 * Drives the main window as a user would, by mouse, key and menu, and reads the outcome from its
 * widgets, settings and files. Most tests take a ready window from the fixture, whose scripted
 * dialogs and fake link stand in for the user's answers and the serial port. The tests of shutting
 * down and of recovering a capture build the program themselves, because the order of preparing,
 * running and ending is what they check. Where a dialog or event loop blocks the caller, the
 * reaction is queued on a timer beforehand.
 */
#include "core/capture_file.h"
#include "files/file_commands.h"
#include "gui/twips.h"
#include "ui/status_bar_panels.h"
#include "ui/tab_control.h"
#include "ui/main_window_form.h"
#include "link/receive_road.h"
#include "ui/echo_view.h"
#include "window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include "view/analyzer_window.h"
#include "ui/recovery_dialog.h"
#include "core/scratch_folder.h"
#include <QDir>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QAbstractScrollArea>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

namespace {

using kxtest::WindowFixture;

TEST(MainWindow, EveryControlStandsWhereTheLayoutPutsIt)
{
    WindowFixture f;
    f.show();
    // Walks the layout table itself, so a control added there is checked without a change here.
    // Places are in twips and are converted before they are compared with pixels.
    for (const kx::form::Placement *it = kx::form::placementsBegin(); it != kx::form::placementsEnd(); ++it) {
        const kx::form::Placement &p = *it;
        QWidget *w = f.child(p.name);
        ASSERT_NE(w, nullptr) << p.name;
        // Width 0 marks a label whose size follows its text and font, which leaves just the corner
        // to compare.
        if (p.place.width == 0) { // a label that sizes itself: its corner
            EXPECT_EQ(w->pos(), kx::twipPoint(p.place.left, p.place.top)) << p.name;
            continue;
        }
        QPoint origin = w->pos();
        // Pages of the tab control cover it whole, so a page's children are in
        // the tab control's coordinates already.
        EXPECT_EQ(QRect(origin, w->size()), kx::twipRect(p.place)) << p.name;
    }
    EXPECT_EQ(f.child("clientArea")->size(), QSize(kx::tw(12240), kx::tw(8535)));
    // Panel 1 takes what panels 2 to 4, 1440 twips each, leave.
    QWidget *bar = f.child("StatusBar");
    // Goes from the rightmost panel to the left. Here right holds the left edge of the panel
    // checked last, starting with the bar's full width, so a panel that ran into its neighbour
    // would fail.
    int right = bar->width();
    for (int panel = 4; panel >= 2; --panel) {
        QWidget *l = f.child(QStringLiteral("StatusBarPanel%1").arg(panel).toLatin1().constData());
        EXPECT_EQ(l->width(), kx::tw(1440)) << panel;
        EXPECT_LE(l->geometry().right(), right) << panel;
        right = l->x();
    }
    EXPECT_LE(f.child("StatusBarPanel1")->geometry().right(), right);
}

TEST(MainWindow, CaptionsMenusAndStartState)
{
    // Port 100 is one past the end of the port list, so loading has to replace it with 1, as
    // checked further down.
    WindowFixture f({{"Option/LastCom", "100"}});
    f.show();
    EXPECT_EQ(f.window->windowTitle(), "Kestrix");
    EXPECT_EQ(f.child<QGroupBox>("Frame1")->title(), "Wave Viewer");
    EXPECT_EQ(f.child<QGroupBox>("Frame2")->title(), "TAP Status Machine");
    EXPECT_EQ(f.child<QGroupBox>("Frame2")->toolTip(), "TAP状态机显示面板");
    EXPECT_EQ(f.child<QGroupBox>("Frame3")->title(), "Info");
    EXPECT_EQ(f.child<QGroupBox>("Frame5")->title(), "RXD Info");
    EXPECT_EQ(f.child<QGroupBox>("Frame6")->title(), "Option");
    EXPECT_EQ(f.child<QPushButton>("cmdReAnalyze")->text(), "分  析");
    EXPECT_EQ(f.child<QPushButton>("cmdClear")->text(), "清  除");
    EXPECT_EQ(f.child<QCheckBox>("chkIfShowRxData")->text(), "显示收到的数据");
    EXPECT_EQ(f.child<QPlainTextEdit>("txtJTAGlog")->toolTip(), "JTAG 动作日至");
    EXPECT_EQ(f.child<QAbstractScrollArea>("txtReceiveData")->toolTip(), "收到的串口数据包");

    auto *tabs = f.child<kx::TabControl>("SSTab1");
    ASSERT_EQ(tabs->tabBar()->count(), 3);
    EXPECT_EQ(tabs->tabBar()->tabText(0), "JTAG Log");
    EXPECT_EQ(tabs->tabBar()->tabText(1), "Command");
    EXPECT_EQ(tabs->tabBar()->tabText(2), "RS232");
    EXPECT_EQ(tabs->currentTab(), 2);
    auto *rx = f.child<QAbstractScrollArea>("txtReceiveData");
    EXPECT_TRUE(rx->isVisible());
    // At the start the box can be seen but is disabled; the check box for showing received data is
    // what enables it.
    EXPECT_FALSE(rx->isEnabled());
    EXPECT_EQ(f.program.settings.comPort, 1) << "an out-of-range port falls back at load";

    struct Item {
        const char *name;
        const char *caption;
    };
    for (const Item &i : {Item{"KX_File_New", "新建(&N)"}, Item{"KX_File_Open", "打开(&O)"},
                          Item{"KX_File_Save", "保存(&S)"}, Item{"KX_File_SaveAs", "另存为(&E)"},
                          Item{"KX_File_Exit", "退出(&X)"}, Item{"KX_Help_About", "关于(&A)"}}) {
        // Actions are looked up by object name, so those names must stay as they are even if
        // captions change. The & in a caption marks its mnemonic letter.
        auto *a = f.window->findChild<QAction *>(i.name);
        ASSERT_NE(a, nullptr) << i.name;
        EXPECT_EQ(a->text(), QString::fromUtf8(i.caption));
    }
    EXPECT_EQ(f.window->findChild<QAction *>("KX_Help_About")->shortcut(), QKeySequence(Qt::Key_F1));
    QMenu *file = f.window->findChild<QMenu *>("KX_File");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->title(), "文件(&F)");
    // A separator is written as "-", so one comparison covers the items, their order and their
    // grouping.
    QStringList order;
    for (QAction *a : file->actions())
        order << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    EXPECT_EQ(order, (QStringList{"KX_File_New", "KX_File_Open", "KX_File_Save", "KX_File_SaveAs",
                                  "-", "KX_File_Exit"}));
    EXPECT_EQ(f.window->findChild<QMenu *>("KX_Help")->title(), "帮助(&H)");
    EXPECT_EQ(f.window->findChild<QMenu *>("KX_Help")->actions().size(), 1);
    // The menu bar: File, Help, and the way to the analyzer window after them.
    QStringList menus;
    for (QAction *a : f.window->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"文件(&F)", "帮助(&H)", "视图(&V)"}));
    QMenu *view = f.window->findChild<QMenu *>("KX_View");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->actions().size(), 1);
    EXPECT_EQ(view->actions().first()->text(), "波形分析(&W)");
    for (int panel = 1; panel <= 2; ++panel)
        EXPECT_TRUE(f.window->status().panelText(panel).isEmpty()) << panel;
}

// Finds the widget that the mouse really meets: in a scroll area the viewport lies over the inside
// and takes the events. A null pointer comes back as null, so the caller can still assert on it.
QWidget *hintTarget(QWidget *w)
{
    if (auto *edit = qobject_cast<QAbstractScrollArea *>(w))
        return edit->viewport();
    return w;
}

TEST(MainWindow, HintsFollowTheMouseAndStayOverControlsWithoutOne)
{
    WindowFixture f;
    f.show();
    f.child<QCheckBox>("chkIfShowRxData")->click(); // a disabled box takes no mouse
    struct Row {
        const char *control;
        const char *hint;
        const char *tab; // the tab the control is on, if any
    };
    const Row rows[] = {
        {"Frame1", "JTAG 时序显示窗口。", nullptr},
        {"Frame2", "JTAG TAP状态机信息显示栏。", nullptr},
        {"Frame6", "串口设置面板。", "2"},
        {"cmdTMSLow", "给状态机发送逻辑 0", nullptr},
        {"cmdTMSHigh", "给状态机发送逻辑 1", nullptr},
        {"cmdResetTAP", "复位TAP状态机。", nullptr},
        {"cmdOpenCom", "打开串口。", "2"},
        {"txtReceiveData", "双击接收数据文本框可以清除历史数据。", "2"},
        {"cmdClear", "清除所有日至。", "0"},
        {"cmdReAnalyze", "根据时序生成JTAG操作日志。", "0"},
        {"txtJTAGlog", "JTAG 动作日志。可以通过双击来实现清空。", "0"},
    };
    auto *tabs = f.child<kx::TabControl>("SSTab1");
    for (const Row &r : rows) {
        // A control on a page that isn't current is hidden and can't be hovered, so its tab is
        // brought up first. The index is kept as text so that a null pointer can mean that no tab
        // is needed.
        if (r.tab)
            tabs->setTab(QString::fromLatin1(r.tab).toInt());
        QWidget *w = hintTarget(f.child(r.control));
        ASSERT_NE(w, nullptr) << r.control;
        // A frame's own area: its bottom-left corner, clear of its children.
        const QPoint at = qobject_cast<QGroupBox *>(w) ? QPoint(3, w->height() - 3) : w->rect().center();
        QTest::mouseMove(w, at);
        EXPECT_EQ(f.window->status().panelText(1), QString::fromUtf8(r.hint)) << r.control;
    }
    // Over a control of a frame that has no hint of its own, the last hint stays.
    tabs->setTab(2);
    // The table ended on the JTAG log's hint. Hovering the port button puts a known text in panel
    // 1, which the controls below must then leave alone.
    QTest::mouseMove(hintTarget(f.child("cmdOpenCom")), QPoint(5, 5));
    ASSERT_EQ(f.window->status().panelText(1), QStringLiteral("打开串口。"));
    for (const char *plain : {"Label5", "chk2StopBits", "Frame5", "chkIfShowRxData"}) {
        QWidget *w = f.child(plain);
        const QPoint at = qobject_cast<QGroupBox *>(w) ? QPoint(3, w->height() - 3) : w->rect().center();
        QTest::mouseMove(w, at);
        EXPECT_EQ(f.window->status().panelText(1), QStringLiteral("打开串口。")) << plain;
    }
}

TEST(MainWindow, TheReceivedDataBoxShowsOnlyOnTheRs232Tab)
{
    WindowFixture f;
    f.show();
    auto *tabs = f.child<kx::TabControl>("SSTab1");
    auto *rx = f.child<QAbstractScrollArea>("txtReceiveData");
    // Enabled up front, so the last check can tell a box that kept its state from one that
    // switching tabs has reset.
    f.child<QCheckBox>("chkIfShowRxData")->click();
    ASSERT_TRUE(rx->isEnabled());
    for (int tab : {0, 1}) {
        // Clicks the tab bar instead of calling setTab, so the user's own way of switching is what
        // hides the box.
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(tab).center());
        EXPECT_EQ(tabs->currentTab(), tab);
        EXPECT_FALSE(rx->isVisible()) << tab;
        // Asks whether the box would show if the window did, which rules out a box hidden merely
        // because its window is.
        EXPECT_FALSE(rx->isVisibleTo(f.window.get())) << tab;
    }
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(2).center());
    EXPECT_TRUE(rx->isVisible());
    EXPECT_TRUE(rx->isEnabled()) << "still as the check box left it";
}

// Nothing comes: the receive tick rests, while the refresh runs on from
// load as the window's other code expects of it. What the receive thread
// hands the road wakes the receive tick, and the echo and the count show as
// if it had ticked all along.
TEST(MainWindow, TheReceiveTickRestsWhileNothingComesAndWakesForWhatTheReceiveThreadGathers)
{
    WindowFixture f;
    f.show();
    auto *refresh = f.child<QTimer>("ReadTimer");
    auto *receive = f.child<QTimer>("SystemTimer");
    ASSERT_TRUE(refresh && receive);
    // Turns the event loop for up to five seconds until the receive timer stops. A single look
    // could come before the timer has had the idle ticks it needs to give up.
    const auto receiveRests = [&] { return QTest::qWaitFor([&] { return !receive->isActive(); }, 5000); };
    // Turns the echo on, so the bytes fed below show up in the box.
    f.child<QCheckBox>("chkIfShowRxData")->click();
    ASSERT_TRUE(receiveRests());
    EXPECT_TRUE(refresh->isActive());
    QByteArray replies;
    // Feeds from a second thread, as real reception does. The join comes before replies is read,
    // so the two threads never touch it at once, and the window's thread handles no events until
    // the wait that follows.
    std::thread([&] {
        const QByteArray bytes = QByteArray::fromHex("AA05FAAA0505");
        f.window->receiveRoad().feed(bytes.constData(), bytes.size(), replies);
    }).join();
    // In the first frame, AA 05 FA, the third byte is the complement of the second, and the answer
    // is AC 00. AA 05 05 breaks that rule and gets ED 00. So one sample is counted while all six
    // bytes are echoed.
    EXPECT_EQ(replies.toHex(), QByteArray("ac00ed00"));
    auto *echo = f.child<kx::EchoView>("txtReceiveData");
    // Both conditions are polled together, since the echo and the count need not appear on the
    // same tick.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return echo->text() == QStringLiteral("AA 05 FA AA 05 05 ") &&
                   f.window->status().panelText(kx::kLengthPanel) == QStringLiteral("1 个采样");
        },
        5000))
        << echo->text().toStdString();
    // Once the burst is dealt with the receive timer must stop again, while the refresh timer
    // keeps running.
    EXPECT_TRUE(receiveRests());
    EXPECT_TRUE(refresh->isActive());
}

TEST(MainWindow, KeepsItsSizeWhateverTheResize)
{
    WindowFixture f;
    f.show();
    const QSize fixed = f.window->size();
    f.window->resize(fixed.width() + 300, fixed.height() + 200);
    // Lets pending resize and window state events be handled before the size is read, so a
    // correction made from the event loop counts too.
    QApplication::processEvents();
    EXPECT_EQ(f.window->size(), fixed);
    // Minimising and restoring is a second way for the size to change, and it must come back to
    // the same value.
    f.window->showMinimized();
    QApplication::processEvents();
    f.window->showNormal();
    QApplication::processEvents();
    EXPECT_EQ(f.window->size(), fixed);
    EXPECT_FALSE(f.window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f.window->windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST(MainWindow, F1OpensTheAboutBoxModally)
{
    WindowFixture f;
    f.show();
    f.window->activateWindow();
    // Qt matches shortcuts against the active window, so without this wait the F1 below might not
    // reach the menu action.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    QString seen;
    bool blocked = false;
    // Queued before the key press, because the modal box runs its own event loop and keyClick
    // doesn't return until the box is gone. The timer fires inside that loop, notes what is on
    // top, and closes it; otherwise the test would hang.
    QTimer::singleShot(0, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        seen = modal ? modal->objectName() : QString();
        blocked = modal && modal->isModal() && modal->parentWidget() == f.window.get();
        if (modal)
            modal->close();
    });
    // Sent to a button and not to the window, so the shortcut has to work while a control has the
    // keyboard.
    QTest::keyClick(f.child("cmdOpenCom"), Qt::Key_F1);
    EXPECT_EQ(seen, "frmAbout");
    EXPECT_TRUE(blocked);
}

TEST(MainWindow, ExitAndTheCloseBoxBothEndThroughTheShutDown)
{
    for (const bool useMenu : {true, false}) {
        kxtest::MemorySettingsStore store;
        kxtest::FixedTicks ticks;
        QTemporaryDir tmp;
        kx::ScratchFolder scratch(tmp.path() + "/TempData", tmp.path() + "/fallback");
        // Built by hand because run() and what it leaves behind are under test. The window lives
        // inside the callback and is destroyed before run() returns; the checks on the store and
        // the files come after that.
        kx::Program program(store, ticks, scratch);
        kxtest::ScriptedDialogs dialogs;
        QString capture;
        program.run([&](kx::Program &m) {
            kxtest::FakeLink *link = nullptr;
            kx::MainWindow w(m, kx::WindowSeams{&dialogs, nullptr, kxtest::fakeLinkMaker(link)});
            // Changed in memory alone. It must turn up in the store as "300" afterwards, which
            // shows that the settings are written on the way out.
            m.settings.waveSize = 300;
            w.show();
            // Noted while the program runs, so the same file can be looked for after the shutdown.
            capture = m.capture.path();
            kx::capture::ensureExists(capture);
            // Queued so that the exit comes once exec() is running; asked for earlier, it would
            // find no loop to end.
            QTimer::singleShot(0, &w, [&w, useMenu] {
                if (useMenu)
                    w.findChild<QAction *>("KX_File_Exit")->trigger();
                else
                    w.close();
            });
            qApp->exec();
        });
        EXPECT_TRUE(dialogs.shown.isEmpty()) << "no question about unsaved samples";
        EXPECT_EQ(store.values.value("Option/Wave Size"), "300");
        // The working capture and the scratch folder around it must both be gone, whichever way
        // the window was closed.
        EXPECT_FALSE(QFileInfo::exists(capture));
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/TempData"));
    }
}

} // namespace

namespace {

// Exit and the close box ask about unsaved samples as New and Open do.
struct ExitCase {
    // Becomes the last part of the test's name, so it has to be unique and free of spaces.
    const char *name;
    // The scripted replies to the question about unsaved samples; each case in the table below
    // needs one.
    std::deque<kx::Dialogs::Answer> answers;
    bool saveChosen; // the Save dialog gets a name
    // What close() is expected to return: true when the window accepted the close, false when it
    // stays.
    bool closes;
};

class ExitAsks : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitAsks, OnlyWhenSamplesAreUnsavedAndKeepsRunningUnlessTheyAreSafeOrDropped)
{
    const ExitCase &c = GetParam();
    kxtest::WindowFixture f;
    f.show();
    // The link counts as open just while the two frames arrive, so the port is closed again by the
    // time the window is asked to close.
    f.link->opened = true;
    f.link->deliver(QByteArray::fromHex("AA05FAAA06F9"));
    f.link->opened = false;
    QTest::qWait(120); // the capture's tick marks it unsaved
    f.dialogs.answers = c.answers;
    const QString target = f.tmp.path() + "/kept.jtg";
    // Queued just for the case that picks a file. In the case that answers Yes without a name, the
    // save can't go through and the window has to stay open.
    if (c.saveChosen)
        f.dialogs.saveChoices.push_back({true, target, QStringLiteral("kept.jtg")});
    EXPECT_EQ(f.window->close(), c.closes);
    // Asserted because first() on an empty list would be invalid.
    ASSERT_FALSE(f.dialogs.shown.isEmpty());
    EXPECT_EQ(f.dialogs.shown.first().text, kx::fileTexts::kUnsavedPrompt);
    if (c.saveChosen) {
        QFile saved(target);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        // The saved file holds the bare samples: of AA 05 FA AA 06 F9, just 05 and 06 remain.
        EXPECT_EQ(saved.readAll(), QByteArray::fromHex("0506"));
    }
}

// Yes appears twice, since agreeing to save lets the window close when a file name follows and
// keeps it open when none does.
INSTANTIATE_TEST_SUITE_P(
    Table, ExitAsks,
    ::testing::Values(ExitCase{"no_drops_it", {kx::Dialogs::Answer::No}, false, true},
                      ExitCase{"cancel_keeps_running", {kx::Dialogs::Answer::Cancel}, false, false},
                      ExitCase{"yes_saves_then_exits", {kx::Dialogs::Answer::Yes}, true, true},
                      ExitCase{"yes_but_no_name_keeps_running", {kx::Dialogs::Answer::Yes}, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A window that has received no sample closes at once and shows no dialog.
TEST(ExitAsks, NotWhenTheCaptureIsEmptyOrSaved)
{
    kxtest::WindowFixture f;
    f.show();
    EXPECT_TRUE(f.window->close());
    EXPECT_TRUE(f.dialogs.shown.isEmpty());
}

} // namespace

namespace {

// The menu item and a double click on the wave view open the one analyzer
// window, on the working capture; a second request brings the same one up.
TEST(MainWindow, TheAnalyzerWindowOpensFromTheMenuAndFromADoubleClickOnTheWaveView)
{
    kxtest::WindowFixture f;
    f.show();
    EXPECT_EQ(f.window->analyzerWindow(), nullptr) << "made at first use";
    f.window->findChild<QAction *>("KX_View_Analyzer")->trigger();
    ASSERT_NE(f.window->analyzerWindow(), nullptr);
    // Kept for comparison after the close below. The same pointer must come back later, so closing
    // the analyzer has to hide it and not delete it.
    QWidget *analyzer = f.window->analyzerWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(analyzer));
    EXPECT_TRUE(analyzer->isWindow());
    EXPECT_TRUE(analyzer->windowTitle().startsWith("波形分析")) << analyzer->windowTitle().toStdString();
    analyzer->close();

    QWidget *wave = f.child("picViewWindow");
    ASSERT_NE(wave, nullptr);
    // The analyzer is closed at this point, so the double click has to bring the existing window
    // back into view, not make another.
    QTest::mouseDClick(wave, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(f.window->analyzerWindow(), analyzer);
    EXPECT_TRUE(analyzer->isVisible());
}

} // namespace

namespace {

// A capture an earlier run left unsaved is offered back once the window is up.
TEST(MainWindow, StartUpOffersBackWhatAnEarlierRunLeftAndOpensTheOneChosen)
{
    QTemporaryDir home;
    kxtest::MemorySettingsStore store;
    kxtest::FixedTicks ticks(77);
    kx::ScratchFolder scratch(home.path() + "/TempData", home.path() + "/cache/TempData");
    // The folder and its contents are set up before prepare() runs, so the scratch folder meets
    // them as leftovers.
    QDir().mkpath(home.path() + "/TempData");
    const QString left = home.path() + "/TempData/5.jtg";
    {
        QFile f(left);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is given explicitly; one byte is one sample, which makes the three samples
        // expected at the end.
        f.write("\x01\x02\x03", 3);
        // The run that made it listed it beside its lock, and is gone.
        QFile list(home.path() + "/TempData/.kestrix-999999-a.own");
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("5.jtg\n");
        QFile lock(home.path() + "/TempData/.kestrix-999999-a.lock");
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        // The host line is this machine's own name, so the lock reads as one made here by process
        // 999999.
        lock.write("999999\nkestrix\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
    // Leaving the block has closed the three files, so their contents are written out before
    // prepare() looks at them. The program is initialised next and the window made last, on top of
    // both.
    scratch.prepare();
    kx::Program program(store, ticks, scratch);
    program.initialise();
    kxtest::ScriptedDialogs dialogs;
    kxtest::FakeLink *link = nullptr;
    kx::MainWindow w(program, kx::WindowSeams{&dialogs, nullptr, kxtest::fakeLinkMaker(link)});
    w.show();
    // startUp() blocks while its question is open, so the answer is queued first and runs inside
    // the dialog's own loop. A failed assert here leaves just this callback; the checks after
    // startUp() still run.
    QTimer::singleShot(50, [] {
        auto *box = qobject_cast<kx::RecoveryDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr) << "the question is asked";
        // The button is found by its text, taken from the dialog's own constant, so a new wording
        // doesn't break the test.
        for (QPushButton *b : box->findChildren<QPushButton *>())
            if (b->text() == kx::RecoveryDialog::kOpenText)
                b->click();
    });
    w.startUp();
    // The leftover file itself becomes the working capture, at its old path and not as a copy
    // elsewhere.
    EXPECT_EQ(program.capture.path(), left);
    EXPECT_EQ(program.capture.length(), 3);
    EXPECT_FALSE(program.capture.isSaved()) << "still never saved";
    EXPECT_EQ(w.windowTitle(), "Kestrix");
}

} // namespace
