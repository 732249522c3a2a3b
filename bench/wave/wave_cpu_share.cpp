// The program's CPU share while the view refreshes every 50 ms and nothing
// else happens (port closed): the viewer hosted on the offscreen platform for
// a while, measured with getrusage. Target: at most 1% of one core.
// Usage: wave_cpu_share [seconds per case, default 10]
#include "verdicts.h"
#include "bench_host.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void measure(const char *name, qint64 samples, bool atEnd, int seconds, kxbench::Verdicts &verdicts)
{
    kxbench::ViewerHost host(samples, atEnd);
    host.viewer.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds();
    loop.exec();
    const double cpu = cpuSeconds() - cpu0;
    const double share = 100.0 * cpu / (double(wall.elapsed()) * 1e-3);
    verdicts.check(std::string(name) + ": <= 1 % of one core",
                   kxbench::format("%.2f %% (%.3f s CPU over %.2f s)", share, cpu, double(wall.elapsed()) * 1e-3),
                   share <= 1.0);
}

} // namespace

int main(int argc, char **argv)
{
    kxbench::useOffscreenByDefault();
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    kxbench::Verdicts verdicts("wave_cpu_share");
    measure("empty capture (wiped every tick)", 0, false, seconds, verdicts);
    measure("1e9 samples, scrolled to the end", 1000000000, true, seconds, verdicts);
    return verdicts.exitCode();
}
