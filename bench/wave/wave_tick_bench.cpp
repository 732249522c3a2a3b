// One refresh tick (length, range, one read, the traces drawn and painted) on
// a short capture and on a billion-sample one: the cost must not follow the
// capture's length. Targets: ratio <= 1.2, a tick under 1 ms.
// "Tick" is the steady case (the same window drawn over itself), "Scroll" a
// tick after the window moved (wiped and laid again in full).
#include "verdicts.h"
#include "bench_host.h"

#include <QApplication>
#include <QCheckBox>
#include <QScrollBar>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr qint64 kShort = 100;
constexpr qint64 kBillion = 1000000000;

void BM_Tick(benchmark::State &state, qint64 samples, bool atEnd, int scale, bool values)
{
    kxbench::ViewerHost host(samples, atEnd);
    host.settings.waveSize = qint16(scale);
    host.frame.findChild<QCheckBox *>(QStringLiteral("chkIfShowValue"))->setChecked(values);
    host.viewer.drawBackground();
    host.tickAndPaint();
    for (auto _ : state)
        host.tickAndPaint();
    state.counters["samples"] = double(samples);
}

// The same with a new window every tick (the scroll bar stepping back and
// forth): the view is wiped and every line and text laid on it again.
void BM_ScrollTick(benchmark::State &state, qint64 samples, int scale, bool values)
{
    kxbench::ViewerHost host(samples, true);
    host.settings.waveSize = qint16(scale);
    host.frame.findChild<QCheckBox *>(QStringLiteral("chkIfShowValue"))->setChecked(values);
    host.tickAndPaint();
    auto *bar = host.frame.findChild<QScrollBar *>(QStringLiteral("fsbViewPos"));
    const int end = bar->maximum();
    bool back = false;
    for (auto _ : state) {
        bar->setValue(back ? end - 1 : end);
        back = !back;
        host.tickAndPaint();
    }
    state.counters["samples"] = double(samples);
}

// Keeps the mean time per iteration of every run, for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                perTickUs[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perTickUs;
};

void report(const RatioReporter &rep, const std::string &shortName, const std::string &longName,
            kxbench::Verdicts &verdicts)
{
    const auto s = rep.perTickUs.find(shortName);
    const auto l = rep.perTickUs.find(longName);
    if (s == rep.perTickUs.end() || l == rep.perTickUs.end())
        return;
    const double ratio = l->second / s->second;
    verdicts.check(longName + " <= 1.2x " + shortName,
                   kxbench::format("%.3fx (%.1f us against %.1f us)", ratio, l->second, s->second), ratio <= 1.2);
    verdicts.check(longName + ": a tick < 1 ms", kxbench::format("%.1f us", std::max(s->second, l->second)),
                   std::max(s->second, l->second) < 1000);
}

} // namespace

int main(int argc, char **argv)
{
    kxbench::useOffscreenByDefault();
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("Tick/N=100/scale150", BM_Tick, kShort, false, 150, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Tick/N=1e9/scale150/atEnd", BM_Tick, kBillion, true, 150, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Tick/N=100/scale250/values", BM_Tick, kShort, false, 250, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Tick/N=1e9/scale250/values/atEnd", BM_Tick, kBillion, true, 250, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Scroll/N=100/scale150", BM_ScrollTick, kShort, 150, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Scroll/N=1e9/scale150", BM_ScrollTick, kBillion, 150, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Scroll/N=100/scale250/values", BM_ScrollTick, kShort, 250, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Scroll/N=1e9/scale250/values", BM_ScrollTick, kBillion, 250, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    kxbench::Verdicts verdicts("wave_tick_bench");
    report(rep, "Tick/N=100/scale150", "Tick/N=1e9/scale150/atEnd", verdicts);
    report(rep, "Tick/N=100/scale250/values", "Tick/N=1e9/scale250/values/atEnd", verdicts);
    report(rep, "Scroll/N=100/scale150", "Scroll/N=1e9/scale150", verdicts);
    report(rep, "Scroll/N=100/scale250/values", "Scroll/N=1e9/scale250/values", verdicts);
    benchmark::Shutdown();
    return verdicts.exitCode();
}
