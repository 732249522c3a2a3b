/*
 * Runs the real main window, or a bare Qt widget as a reference, in a child process that the
 * parent steers by text lines. Each side builds its window, waits until it is exposed, answers
 * "ready" and then lives in the Qt event loop. There a command server reads the lines, handles the
 * shared ones itself and passes the rest to the side's handler. The main window is worked through
 * its own buttons, tabs and actions, so the measured path is the one a user sets going.
 */
#include "kestrix_side.h"

#include "side_channel.h"

#include "core/dialogs.h"
#include "core/status_panels.h"
#include "headless_seams.h"
#include "core/program.h"
#include "core/scratch_folder.h"
#include "core/settings_store.h"
#include "core/tick_source.h"
#include "core/working_capture.h"
#include "link/receive_road.h"
#include "link/serial_link.h"
#include "ui/main_window.h"
#include "ui/status_bar_panels.h"
#include "ui/tab_control.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QMap>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>

namespace kxbench {

namespace {

constexpr int kHighestBaudIndex = 15;
constexpr int kLogTab = 0;
constexpr int kRs232Tab = 2;
// Long enough for several ticks and echo batches to pass while the other tab shows.
constexpr int kOtherTabMs = 500;
// The last ticks take what the receive loop gathered before the port closes.
constexpr int kSettleMs = 300;
// The bare reference: the main window's outer size at 96 dpi, and the
// refresh's interval.
constexpr QSize kMainWindowPixels{824, 623};
constexpr int kBareTickMs = 50;

using kx::headless::MemoryStore;
using kx::headless::QuietDialogs;

void clickTab(kx::TabControl *tabs, int tab)
{
    QTabBar *bar = tabs->tabBar();
    // A mouse click at the tab's centre takes the tab bar's own press handling, which setting the
    // index directly would bypass.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
}

// The parent's commands, as lines on kCommandFd: mark, report and exit are
// every side's; the others go to the side's own handler.
class CommandServer {
public:
    CommandServer(QApplication &app, std::function<void(const std::string &)> other)
    {
        ::fcntl(kCommandFd, F_SETFL, ::fcntl(kCommandFd, F_GETFL) | O_NONBLOCK);
        // Lines are read from the event loop, in turn with the application's other events, so a
        // handler that blocked would hold those up too. The lambda keeps its own copy of the
        // handler, as the constructor's parameter is gone by the time a line arrives.
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &app, [this, &app, other] {
            if (!m_commands.readAvailable()) {
                app.exit(1); // the parent went away
                return;
            }
            std::string line;
            while (m_commands.next(line)) {
                if (line == "mark")
                    m_stopwatch.mark();
                else if (line == "report")
                    answer(m_stopwatch.report());
                else if (line == "exit")
                    app.quit();
                else
                    other(line);
            }
        });
    }

private:
    Stopwatch m_stopwatch;
    LineReader m_commands{kCommandFd};
    QSocketNotifier m_notifier{kCommandFd, QSocketNotifier::Read};
};

} // namespace

int runKestrixSide(int argc, char **argv, const KestrixSideOptions &o)
{
    // Must come before QApplication, which picks its platform plugin when constructed; a value
    // already in the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(o.folder);
    const QString device = QString::fromLocal8Bit(o.device);

    MemoryStore store;
    kx::SystemTickSource ticks;
    kx::ScratchFolder scratch(folder + QStringLiteral("/TempData"), folder + QStringLiteral("/cache"));
    kx::Program program(store, ticks, scratch);
    scratch.prepare();
    program.initialise();
    program.settings.baudIndex = kHighestBaudIndex;
    // Port 1 is the one number that makeLink's lookup turns into the device path; any other gives
    // an empty string.
    program.settings.comPort = 1;

    QuietDialogs dialogs;
    // Filled in when makeLink is called; the open check and the quit handler dereference it, so
    // the link has to exist by then.
    kx::Link *link = nullptr;
    auto makeLink = [&link, device](kx::ReceiveRoad &road, QObject *parent) {
        link = new kx::SerialLink(road, parent, [device](int port) { return port == 1 ? device : QString(); });
        return link;
    };
    auto window = std::make_unique<kx::MainWindow>(program, kx::WindowSeams{&dialogs, nullptr, makeLink});
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        answer("fail the window was not exposed");
        return 1;
    }
    auto *openButton = window->findChild<QPushButton *>(QStringLiteral("cmdOpenCom"));
    auto *tabs = window->findChild<kx::TabControl *>(QStringLiteral("SSTab1"));
    if (o.echo)
        window->findChild<QCheckBox *>(QStringLiteral("chkIfShowRxData"))->click();
    if (o.open) {
        openButton->click();
        if (!link->isOpen()) {
            const QString why = dialogs.shown.join(u' ') + u' ' + window->status().panelText(kx::kLinkPanel);
            // simplified() folds line breaks into spaces, which keeps the reason within the single
            // line the parent reads as the answer.
            answer("fail the port did not open: " + why.simplified().toStdString());
            return 1;
        }
    }
    if (o.analyzer)
        window->findChild<QAction *>(QStringLiteral("KX_View_Analyzer"))->trigger();
    answer("ready");

    CommandServer server(app, [&](const std::string &line) {
        if (line == "switch") {
            // As the user does it, while bytes stream in: away to the log and back.
            clickTab(tabs, kLogTab);
            // A timer rather than a sleep: the event loop keeps running for the 500 ms, so
            // incoming bytes are still handled while the log tab shows.
            QTimer::singleShot(kOtherTabMs, &app, [tabs] {
                clickTab(tabs, kRs232Tab);
                answer(tabs->currentTab() == kRs232Tab ? "switched" : "fail the RS232 tab did not come back");
            });
        } else if (line == "quit") {
            QTimer::singleShot(kSettleMs, &app, [&] {
                if (link->isOpen())
                    openButton->click();
                const kx::WorkingCapture &capture = program.capture;
                // The path goes last because the parent takes the rest of the line for it, so
                // spaces in it do no harm.
                answer("done " + std::to_string(capture.length()) + ' ' + std::to_string(capture.heldSamples()) +
                       ' ' + capture.path().toStdString());
            });
        }
    });
    const int code = app.exec();
    window->closeUnasked();
    window.reset();
    // Reached only after the event loop has ended; the parent sends "exit" once it has compared
    // the capture file, so the cleanup cannot get ahead of that.
    scratch.cleanUp();
    return code;
}

int runBareQtSide(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QWidget window;
    window.resize(kMainWindowPixels);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        answer("fail the window was not exposed");
        return 1;
    }
    QTimer tick;
    tick.setInterval(kBareTickMs);
    // The empty handler leaves just the cost of waking up, 20 times a second at 50 ms.
    QObject::connect(&tick, &QTimer::timeout, &app, [] {});
    tick.start();
    answer("ready");

    CommandServer server(app, [](const std::string &line) {
        // Nothing is captured here, but the parent still expects a line that starts with "done "
        // before it sends "exit".
        if (line == "quit")
            answer("done 0 0");
    });
    return app.exec();
}

} // namespace kxbench
