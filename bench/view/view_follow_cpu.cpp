// The CPU the analyzer window costs while it follows a capture that grows at
// the serial line's pace, on a real X server (a private Xvfb) beside the
// main window, as at the bench: the main window alone following the
// capture, then with the analyzer window open and following it too,
// measured with getrusage in the same run.
//   KX_VIEW_FOLLOW_SECONDS  seconds per case (default 10)
//   KX_VIEW_FOLLOW_OFFSCREEN=1  on the offscreen platform instead (no Xvfb)
#include "process_rounds.h"

#include "headless_seams.h"

#include "core/program.h"
#include "core/scratch_folder.h"
#include "core/tick_source.h"
#include "core/working_capture.h"
#include "link/link.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int kTickMs = 50;
constexpr qint64 kSamplesPerSecond = 25600; // 256000 baud, a sample a byte: more than any frame format carries

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The share of a core the process takes while the main window (and the
// analyzer window, withAnalyzer) follow the program's capture as it grows;
// -1 when the window cannot be shown.
double run(bool withAnalyzer, int seconds, const QString &folder)
{
    kx::headless::MemoryStore store;
    kx::SystemTickSource ticks;
    kx::ScratchFolder scratch(folder + QStringLiteral("/TempData"), folder + QStringLiteral("/cache"));
    kx::Program program(store, ticks, scratch);
    scratch.prepare();
    program.initialise();
    kx::headless::QuietDialogs dialogs;
    auto window = std::make_unique<kx::MainWindow>(program, kx::WindowSeams{&dialogs, nullptr, {}});
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return -1;
    if (withAnalyzer)
        window->showAnalyzer();
    kx::WorkingCapture &capture = program.capture;
    std::mt19937 rng(1);
    QByteArray batch(static_cast<int>(kSamplesPerSecond * kTickMs / 1000), '\0');
    QTimer tick;
    tick.setInterval(kTickMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        for (char &c : batch)
            c = static_cast<char>(rng() & 0x0F);
        capture.append(batch.constData(), batch.size());
        capture.poll();
    });
    // The windows settle (first paints, the analyzer's first index) before
    // the measure starts.
    QTest::qWait(500);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    tick.start();
    loop.exec();
    const double share = 100.0 * (cpuSeconds() - cpu0) / (double(wall.elapsed()) * 1e-3);
    tick.stop();
    window->closeUnasked();
    window.reset();
    scratch.cleanUp();
    return share;
}

} // namespace

int main(int argc, char **argv)
{
    const char *offscreen = getenv("KX_VIEW_FOLLOW_OFFSCREEN");
    kxbench::XServer x;
    std::string where = "offscreen";
    if (!(offscreen && *offscreen == '1')) {
        std::string why;
        if (!x.start(why)) {
            std::fprintf(stderr, "view_follow_cpu: %s\n", why.c_str());
            return 1;
        }
        where = std::string("Xvfb on ") + getenv("DISPLAY");
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    const char *env = getenv("KX_VIEW_FOLLOW_SECONDS");
    const int seconds = env ? std::max(1, atoi(env)) : 10;
    QTemporaryDir dir;
    const double alone = run(false, seconds, dir.filePath(QStringLiteral("alone")));
    const double open = run(true, seconds, dir.filePath(QStringLiteral("open")));
    if (alone < 0 || open < 0) {
        std::fprintf(stderr, "view_follow_cpu: the main window was not shown\n");
        return 1;
    }
    std::printf("capture growing by %lld samples/s, a tick every %d ms, %d s each, %s:\n",
                static_cast<long long>(kSamplesPerSecond), kTickMs, seconds, where.c_str());
    std::printf("  the main window following:            %5.2f%% of one core\n", alone);
    std::printf("  with the analyzer window following:   %5.2f%% of one core (the analyzer window: %.2f%%)\n",
                open, open - alone);
    return 0;
}
