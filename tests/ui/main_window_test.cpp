#include "core/capture_file.h"
#include "gui/twips.h"
#include "ui/status_bar_panels.h"
#include "ui/tab_control.h"
#include "window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QAbstractScrollArea>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using kxtest::WindowFixture;

struct Placement {
    const char *name;
    kx::TwipRect place; // inside the parent the layout names
};

// Every placed control of the window, in its parent's twips.
const Placement kPlacements[] = {
    {"Frame1", {90, 30, 12075, 3975}},        {"Frame2", {90, 4110, 4905, 4035}},
    {"Frame3", {5100, 4110, 7065, 4035}},     {"SSTab1", {150, 240, 6795, 3675}},
    {"StatusBar", {0, 8190, 12240, 345}},     {"Frame4", {150, 390, 6525, 2715}},
    {"txtJTAGlog", {120, 180, 6315, 2445}},   {"cmdReAnalyze", {4260, 3180, 1125, 375}},
    {"cmdClear", {5460, 3180, 1155, 375}},    {"Frame5", {120, 420, 4275, 3105}},
    {"txtReceiveData", {90, 210, 4065, 2355}}, {"chkIfShowRxData", {2550, 2640, 1635, 285}},
    {"Frame6", {4500, 420, 2175, 3105}},      {"cmbComPort", {1020, 300, 1065, 300}},
    {"cmbBoudRate", {1020, 780, 1065, 300}},  {"sldBitsCount", {180, 1170, 1935, 315}},
    {"chk2StopBits", {240, 1560, 1815, 225}}, {"cmdOpenCom", {780, 2550, 1215, 405}},
    {"shpComStatus", {180, 2640, 285, 285}},  {"Shape1", {360, 2700, 60, 90}},
};

TEST(MainWindow, EveryControlStandsWhereTheLayoutPutsIt)
{
    WindowFixture f;
    f.show();
    for (const Placement &p : kPlacements) {
        QWidget *w = f.child(p.name);
        ASSERT_NE(w, nullptr) << p.name;
        QPoint origin = w->pos();
        // Pages of the tab control cover it whole, so a page's children are in
        // the tab control's coordinates already.
        EXPECT_EQ(QRect(origin, w->size()), kx::twipRect(p.place)) << p.name;
    }
    EXPECT_EQ(f.child("clientArea")->size(), QSize(kx::tw(12240), kx::tw(8535)));
    // Panel 1 takes what panels 2 to 4, 1440 twips each, leave.
    QWidget *bar = f.child("StatusBar");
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
    EXPECT_EQ(tabs->Tab(), 2);
    auto *rx = f.child<QAbstractScrollArea>("txtReceiveData");
    EXPECT_TRUE(rx->isVisible());
    EXPECT_FALSE(rx->isEnabled());
    EXPECT_EQ(f.module.settings.comPort, 1) << "an out-of-range port falls back at load";

    struct Item {
        const char *name;
        const char *caption;
    };
    for (const Item &i : {Item{"KX_File_New", "新建(&N)"}, Item{"KX_File_Open", "打开(&O)"},
                          Item{"KX_File_Save", "保存(&S)"}, Item{"KX_File_SaveAs", "另存为(&E)"},
                          Item{"KX_File_Exit", "退出(&X)"}, Item{"KX_Help_About", "关于(&A)"}}) {
        auto *a = f.window->findChild<QAction *>(i.name);
        ASSERT_NE(a, nullptr) << i.name;
        EXPECT_EQ(a->text(), QString::fromUtf8(i.caption));
    }
    EXPECT_EQ(f.window->findChild<QAction *>("KX_Help_About")->shortcut(), QKeySequence(Qt::Key_F1));
    QMenu *file = f.window->findChild<QMenu *>("KX_File");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->title(), "文件(&F)");
    QStringList order;
    for (QAction *a : file->actions())
        order << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    EXPECT_EQ(order, (QStringList{"KX_File_New", "KX_File_Open", "KX_File_Save", "KX_File_SaveAs",
                                  "-", "KX_File_Exit"}));
    EXPECT_EQ(f.window->findChild<QMenu *>("KX_Help")->title(), "帮助(&H)");
    for (int panel = 1; panel <= 2; ++panel)
        EXPECT_TRUE(f.window->status().panelText(panel).isEmpty()) << panel;
}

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
    f.child<QCheckBox>("chkIfShowRxData")->click();
    ASSERT_TRUE(rx->isEnabled());
    for (int tab : {0, 1}) {
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(tab).center());
        EXPECT_EQ(tabs->Tab(), tab);
        EXPECT_FALSE(rx->isVisible()) << tab;
        EXPECT_FALSE(rx->isVisibleTo(f.window.get())) << tab;
    }
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(2).center());
    EXPECT_TRUE(rx->isVisible());
    EXPECT_TRUE(rx->isEnabled()) << "still as the check box left it";
}

TEST(MainWindow, KeepsItsSizeWhateverTheResize)
{
    WindowFixture f;
    f.show();
    const QSize fixed = f.window->size();
    f.window->resize(fixed.width() + 300, fixed.height() + 200);
    QApplication::processEvents();
    EXPECT_EQ(f.window->size(), fixed);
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    QString seen;
    bool blocked = false;
    QTimer::singleShot(0, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        seen = modal ? modal->objectName() : QString();
        blocked = modal && modal->isModal() && modal->parentWidget() == f.window.get();
        if (modal)
            modal->close();
    });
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
        kx::Program module(store, ticks, scratch);
        kxtest::ScriptedDialogs dialogs;
        QString capture;
        module.run([&](kx::Program &m) {
            kxtest::FakeLink *link = nullptr;
            kx::MainWindow w(m, kx::WindowSeams{&dialogs, nullptr, kxtest::fakeLinkMaker(link)});
            m.settings.waveSize = 300;
            w.show();
            capture = m.capture.path();
            kx::capture::ensureExists(capture);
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
        EXPECT_FALSE(QFileInfo::exists(capture));
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/TempData"));
    }
}

} // namespace
