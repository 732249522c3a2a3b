// The CPU the analyzer window costs while it follows a capture that grows at
// the serial line's pace: appends and ticks alone, then the same with the
// window open and following, measured with getrusage.
//   KX_VIEW_FOLLOW_SECONDS  seconds per case (default 10)
#include "view/analyzer_window.h"

#include "core/settings_store.h"
#include "core/working_capture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

constexpr int kTickMs = 50;
constexpr qint64 kSamplesPerSecond = 25600; // 256000 baud, a sample a byte: more than any frame format carries

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double run(bool withWindow, int seconds, const QString &path)
{
    kx::WorkingCapture capture;
    if (!capture.startFresh(path))
        return -1;
    kx::IniSettingsStore settings;
    std::unique_ptr<kx::view::AnalyzerWindow> window;
    if (withWindow) {
        window = std::make_unique<kx::view::AnalyzerWindow>(capture, settings);
        window->resize(1400, 520);
        window->showAndRaise();
    }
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
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    tick.start();
    loop.exec();
    return 100.0 * (cpuSeconds() - cpu0) / (double(wall.elapsed()) * 1e-3);
}

} // namespace

int main(int argc, char **argv)
{
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const char *env = getenv("KX_VIEW_FOLLOW_SECONDS");
    const int seconds = env ? std::max(1, atoi(env)) : 10;
    QTemporaryDir dir;
    const double alone = run(false, seconds, dir.filePath(QStringLiteral("alone.jtg")));
    const double open = run(true, seconds, dir.filePath(QStringLiteral("open.jtg")));
    std::printf("capture growing by %lld samples/s, a tick every %d ms, %d s each:\n",
                static_cast<long long>(kSamplesPerSecond), kTickMs, seconds);
    std::printf("  appends and ticks alone:        %5.2f%% of one core\n", alone);
    std::printf("  with the analyzer window open:  %5.2f%% of one core (the window: %.2f%%)\n", open, open - alone);
    return 0;
}
