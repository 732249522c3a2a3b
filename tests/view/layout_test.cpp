// The analyzer window on a 1920 × 1080 screen (the test's CTest entries run
// it plain and at QT_SCALE_FACTOR=2): at every width the screen allows, the
// view's tools stay on the toolbar, the window stays on the screen, and the
// traces fill the canvas.
#include "temp_home.h"

#include "core/settings_store.h"
#include "core/working_capture.h"
#include "view/analyzer_canvas.h"
#include "view/analyzer_window.h"
#include "view/canvas_layout.h"

#include <QAction>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kx::view;

namespace {

// The window is declared last, so it is destroyed first, before the capture and settings it was
// built from.
struct Rig {
    Rig()
    {
        // Clearing comes before the window is built, so settings left by an earlier run cannot
        // shape its starting layout.
        kxtest::clearSettings();
        EXPECT_TRUE(capture.startFresh(dir.filePath(QStringLiteral("a.jtg"))));
        // Every sample is the same byte, so no line has an edge anywhere in the capture.
        const QByteArray samples(100000, '\x05');
        EXPECT_TRUE(capture.append(samples.constData(), samples.size()));
        capture.poll();
        window = std::make_unique<AnalyzerWindow>(capture, settings);
    }
    QTemporaryDir dir;
    kx::WorkingCapture capture;
    kx::IniSettingsStore settings;
    std::unique_ptr<AnalyzerWindow> window;
};

// Qt gives this in device-independent pixels, so a scale factor of 2 halves it: a 1920-wide screen
// offers at most 960.
QRect screenRoom() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// A failed ASSERT here returns from this helper only; the calling test goes on to its next
// statement.
void expectToolsOnTheToolBar(AnalyzerWindow &window)
{
    auto *bar = window.findChild<QToolBar *>(QStringLiteral("analyzerToolBar"));
    ASSERT_TRUE(bar);
    for (const char *name : {"fitAll", "zoomIn", "zoomOut", "followNewest", "zoomToMarkers"}) {
        QAction *action = window.findChild<QAction *>(QLatin1String(name));
        ASSERT_TRUE(action) << name;
        // widgetForAction gives null for an action the bar does not hold, so one that lives only
        // in a menu fails here.
        QWidget *button = bar->widgetForAction(action);
        ASSERT_TRUE(button) << name;
        EXPECT_TRUE(button->isVisible()) << name << " at " << window.width();
        // A button's geometry is in its parent's coordinates, which is the space of bar->rect().
        // Visibility alone would not catch a button cut off at the bar's edge.
        EXPECT_TRUE(bar->rect().contains(button->geometry())) << name << " at " << window.width();
    }
    auto *goTo = window.findChild<QLineEdit *>(QStringLiteral("goToSample"));
    EXPECT_TRUE(goTo->isVisible());
    EXPECT_TRUE(bar->rect().contains(goTo->geometry()));
    // No "»": nothing is folded away, so nothing opens over the axis.
    for (QToolButton *b : bar->findChildren<QToolButton *>(QStringLiteral("qt_toolbar_ext_button")))
        EXPECT_FALSE(b->isVisible()) << "at " << window.width();
}

TEST(AnalyzerLayout, EveryWidthKeepsTheViewToolsAndTheTracesFillTheCanvas)
{
    Rig rig;
    AnalyzerWindow &window = *rig.window;
    window.showAndRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *dock = window.findChild<QDockWidget *>(QStringLiteral("KX_Acquisition"));
    ASSERT_TRUE(dock);
    EXPECT_TRUE(dock->isVisible());
    EXPECT_FALSE(window.findChild<QToolBar *>(QStringLiteral("analyzerToolBar"))->isAncestorOf(dock));
    // The last entry is the screen's own width, so one pass still runs when the fixed widths are
    // all too wide.
    for (const int width : {1024, 1280, 1920, screenRoom().width()}) {
        if (width > screenRoom().width())
            continue; // at 2× the screen holds 960 of them
        window.resize(width, std::min(800, screenRoom().height()));
        QCoreApplication::processEvents();
        // A window cannot shrink below its minimum size, so a request that fits may still yield a
        // wider window; this catches that.
        EXPECT_LE(window.width(), screenRoom().width());
        expectToolsOnTheToolBar(window);
        const AnalyzerCanvas *canvas = window.canvas();
        const CanvasRows rows = rowsFor(canvas->height());
        // For a canvas 600 high, the rows must end between 480 and 600.
        EXPECT_GE(rows.bottom(), canvas->height() * 8 / 10) << "at " << width;
        EXPECT_LE(rows.bottom(), canvas->height()) << "at " << width;
    }
}

TEST(AnalyzerLayout, TheWindowOpensWithinTheScreenAtAnyScale)
{
    Rig rig;
    AnalyzerWindow &window = *rig.window;
    // Both the size and the position ask too much: from x = 500, a width of 2800 would reach 3300.
    window.resize(2800, 1200); // as a size kept from a bigger screen would ask
    window.move(500, 300);
    window.showAndRaise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    // frameGeometry includes the title bar and borders, so the decorations must fit on the screen
    // too.
    EXPECT_TRUE(screenRoom().contains(window.frameGeometry())) << window.frameGeometry().width() << " in "
                                                               << screenRoom().width();
    expectToolsOnTheToolBar(window);
}

} // namespace
