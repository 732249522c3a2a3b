// The soak run: `make soak` (10 minutes) or `kestrix-soak --seconds N`.

#include "soak_run.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr qint64 kRssGrowthLimitKb = 5 * 1024;
constexpr double kCpuShareLimit = 0.05;
constexpr double kRefreshP99LimitMs = 70;

void usage()
{
    std::puts("usage: kestrix-soak [--seconds N] [--seed S] [--no-echo]\n"
              "Captures for N seconds (default 600) at the fastest frame rate, 1% bad\n"
              "frames and 1% noise, echo on and the wave view refreshing, then prints\n"
              "the counts, memory, CPU share and refresh intervals.");
}

bool parse(int argc, char **argv, kxsoak::SoakOptions &o)
{
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--seconds") == 0 && hasValue)
            o.seconds = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--seed") == 0 && hasValue)
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--no-echo") == 0)
            o.echo = false;
        else
            return false;
    }
    return o.seconds > 0;
}

const char *verdict(bool ok) { return ok ? "met" : "MISSED"; }

} // namespace

int main(int argc, char **argv)
{
    kxsoak::SoakOptions options;
    if (!parse(argc, argv, options)) {
        usage();
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    std::printf("soak: %lld s at %.0f frames/s, %.0f%% bad frames, %.0f%% noise\n",
                static_cast<long long>(options.seconds), options.framesPerSecond,
                options.badShare * 100, options.noise * 100);
    std::fflush(stdout);
    const kxsoak::SoakReport r = kxsoak::runSoak(options);
    std::fputs(r.text().toUtf8().constData(), stdout);

    const bool lossless = r.lossless();
    const bool memory = r.rssEndKb - r.rssEarlyKb < kRssGrowthLimitKb;
    const bool cpu = r.cpuShare <= kCpuShareLimit;
    const bool refresh = r.refreshP99Ms <= kRefreshP99LimitMs;
    std::printf("targets: zero lost/wrong/unanswered %s; RSS growth < 5 MiB %s; "
                "CPU <= 5%% %s; refresh p99 <= 70 ms %s\n",
                verdict(lossless), verdict(memory), verdict(cpu), verdict(refresh));
    return lossless ? 0 : 1;
}
