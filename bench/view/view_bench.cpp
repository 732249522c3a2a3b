// Figures for the analyzer window on a capture of dense random traffic.
//   KX_VIEW_BENCH_SAMPLES  capture length (default 1e9; the file goes in /tmp)
//   KX_VIEW_BENCH_KEEP=1   keep the generated file for the next run
//   KX_VIEW_BENCH_THREADS  threads that decode the rows (default: the machine's; 1: as the samples come)
#include "file_sample_reader.h"
#include "verdicts.h"
#include "view/analyzer_canvas.h"
#include "view/scan_search.h"
#include "view/canvas_layout.h"
#include "view/capture_follower.h"
#include "core/sample_bits.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using FileReader = kxbench::FileSampleReader;

bool makeCapture(const QString &path, qint64 samples)
{
    if (QFile(path).size() == samples)
        return true;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    std::vector<std::uint64_t> buffer(1 << 17); // 1 MB: the bench's own share of the peak stays small
    std::uint8_t tms = 0;
    for (qint64 done = 0; done < samples;) {
        for (auto &w : buffer) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x & 0x0F0F0F0F0F0F0F0Full; // the four signals only
            // TMS holds while TCK is high, as a JTAG host drives it: TMS
            // moving under a high TCK is how cJTAG escapes, and such a
            // capture is not decoded as 4-wire JTAG.
            for (int b = 0; b < 64; b += 8) {
                std::uint64_t sample = (w >> b) & 0x0F;
                if (sample & kx::sample::kTck)
                    sample = (sample & ~std::uint64_t(kx::sample::kTms)) | tms;
                tms = static_cast<std::uint8_t>(sample & kx::sample::kTms);
                w = (w & ~(std::uint64_t(0xFF) << b)) | (sample << b);
            }
        }
        const qint64 n = std::min<qint64>(samples - done, static_cast<qint64>(buffer.size() * 8));
        if (f.write(reinterpret_cast<const char *>(buffer.data()), n) != n)
            return false;
        done += n;
    }
    return true;
}

double md5Seconds(const QString &path)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("md5sum"), {path});
    p.waitForFinished(-1);
    return t.nsecsElapsed() / 1e9;
}

// The resident set now, from /proc/self/statm.
double residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) : 0;
}

// User and system time of all the process's threads so far.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double percentile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(std::min<double>(v.size() - 1, std::floor(q * (v.size() - 1) + 0.5)))];
}

} // namespace

int main(int argc, char **argv)
{
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const char *env = getenv("KX_VIEW_BENCH_SAMPLES");
    const qint64 samples = env ? static_cast<qint64>(std::strtod(env, nullptr)) : 1000000000;
    const QString path = QStringLiteral("/tmp/kx-view-bench-jtag-%1.jtg").arg(samples);
    std::printf("capture: %lld samples of dense random traffic, %s\n", static_cast<long long>(samples), qPrintable(path));
    if (samples <= 0 || !makeCapture(path, samples)) {
        std::printf("could not write %s\n", qPrintable(path));
        return 1;
    }
    FileReader reader(QFile::encodeName(path));
    if (!reader.isOpen())
        return 1;

    // The page cache holds the file for both readers.
    md5Seconds(path);
    const double md5 = md5Seconds(path);

    QElapsedTimer t;
    t.start();
    {
        kx::view::SummaryIndex summaryOnly; // gone before the window's own is made
        for (qint64 at = 0; at < samples;) {
            const QByteArray piece = reader.read(at, kx::view::CaptureFollower::kReadBytes);
            if (piece.isEmpty())
                break;
            summaryOnly.append(reinterpret_cast<const std::uint8_t *>(piece.constData()), static_cast<std::size_t>(piece.size()));
            at += piece.size();
        }
    }
    const double summarySeconds = t.nsecsElapsed() / 1e9;
    // What the process holds before the window's index and canvas exist:
    // Qt, its fonts, the bench itself.
    const double before = residentBytes();

    kx::view::CaptureFollower follower(reader);
    if (const char *threads = getenv("KX_VIEW_BENCH_THREADS"))
        follower.setCatchUp(std::atoi(threads));
    t.restart();
    const double indexCpuBefore = cpuSeconds();
    follower.sync(path, samples);
    double tracesSeconds = 0;
    for (;;) {
        while (follower.step()) {
            if (tracesSeconds == 0 && follower.indexed() == samples)
                tracesSeconds = t.nsecsElapsed() / 1e9;
        }
        if (tracesSeconds == 0 && follower.indexed() == samples)
            tracesSeconds = t.nsecsElapsed() / 1e9;
        if (!follower.isCatchingUp())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the rows are decoded on threads
    }
    const double bothSeconds = t.nsecsElapsed() / 1e9;
    const double mb = samples / 1e6;
    std::printf("md5sum:                      %7.3f s  %7.0f MB/s\n", md5, mb / md5);
    kxbench::Verdicts verdicts("view_bench");
    std::printf("summary index:               %7.3f s  %7.0f MB/s\n", summarySeconds, mb / summarySeconds);
    verdicts.check("summary index at least md5sum's pace", kxbench::format("md5sum/index %.2f", md5 / summarySeconds),
                   md5 / summarySeconds >= 1);
    std::printf("window: traces ready after   %7.3f s  md5sum/that %.2f\n", tracesSeconds, md5 / tracesSeconds);
    std::printf("window: decoded rows after   %7.3f s  %7.0f MB/s  md5sum/that %.2f, %.2f s of processor time\n",
                bothSeconds, mb / bothSeconds, md5 / bothSeconds, cpuSeconds() - indexCpuBefore);
    verdicts.check("decoded rows ready within 2 s of the traces",
                   kxbench::format("%.2f s after them", bothSeconds - tracesSeconds), bothSeconds - tracesSeconds <= 2);
    std::printf("scan-list rows: %lld\n", static_cast<long long>(follower.decoded().rowCount()));
    const double memory = static_cast<double>(follower.memoryBytes());
    std::printf("memory: summary %.1f MB + decoded rows' index %.1f MB = 1/%.0f of the capture\n",
                follower.summary().memoryBytes() / 1e6, follower.decoded().memoryBytes() / 1e6, samples / memory);

    {
        // A value the capture does not hold: the search reads all of it.
        kx::view::SearchRequest request;
        request.path = path;
        request.rowCount = follower.decoded().rowCount();
        kx::view::SearchProgress progress;
        const double cpuBefore = cpuSeconds();
        t.restart();
        const kx::view::RowQuery absent(QStringLiteral("C0FFEE5A5A"));
        // As the window's search asks it, rows turned down before they are made.
        const kx::view::SearchOutcome out = kx::view::searchRows(
            follower.decoded(), request, [&](const kx::view::ScanRow &row) { return absent.matches(row); }, progress,
            [&](kx::view::ScanRow::Kind kind, std::int64_t bits, bool idcodes) { return absent.mayMatch(kind, bits, idcodes); });
        const double searchSeconds = t.nsecsElapsed() / 1e9;
        std::printf("search for an absent value: %.3f s over %lld samples (%s), %.2f s of processor time\n",
                    searchSeconds, static_cast<long long>(progress.samplesDone.load()), out.row ? "found" : "not found",
                    cpuSeconds() - cpuBefore);
        verdicts.check("search over the whole capture <= 1 s", kxbench::format("%.3f s", searchSeconds),
                       searchSeconds <= 1);
    }

    kx::view::AnalyzerCanvas canvas(follower, reader);
    canvas.resize(1600, kx::view::kCanvasMinHeight);
    canvas.onRestarted();
    canvas.onAdvanced();
    canvas.setFollowing(false);
    const double dpr = canvas.devicePixelRatioF(); // QT_SCALE_FACTOR=2 for the 2x figures
    QImage image(canvas.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    const int width = canvas.viewport().width;
    {
        // Fonts and glyph caches load at the window's first paint, once.
        QPainter warm(&image);
        canvas.render(&warm);
    }
    std::mt19937_64 rng(1);
    std::vector<double> all;
    std::printf("redraw, %d x %d at %gx, each at a new place (decoded rows included):\n", canvas.width(), canvas.height(), dpr);
    std::printf("  %-14s %9s %9s\n", "samples/pixel", "median", "max");
    const double widest = kx::view::fitAllSamplesPerPixel(samples, width);
    for (double spp = widest; spp >= kx::view::kMinSamplesPerPixel * 0.999; spp /= 4) {
        std::vector<double> ms;
        for (int i = 0; i < 12; ++i) {
            const double span = spp * width;
            const double left = std::uniform_real_distribution<double>(0, std::max(0.0, samples - span))(rng);
            canvas.showViewport(kx::view::Viewport{left, spp, width});
            QPainter painter(&image);
            t.restart();
            canvas.render(&painter);
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        all.insert(all.end(), ms.begin(), ms.end());
        std::printf("  %-14.4g %7.2f ms %6.2f ms\n", spp, percentile(ms, 0.5), percentile(ms, 1));
    }
    verdicts.check("redraw over all zooms: median <= 4 ms", kxbench::format("%.2f ms", percentile(all, 0.5)),
                   percentile(all, 0.5) <= 4);
    verdicts.check("redraw over all zooms: max <= 16 ms", kxbench::format("%.2f ms", percentile(all, 1)),
                   percentile(all, 1) <= 16);
    // What the process holds at its peak, the window and everything it
    // reads included, not the index's own count.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak = double(usage.ru_maxrss) * 1024;
    const double window = peak - before;
    std::printf("peak memory of the process: %.1f MB = 1/%.0f of the capture (%.1f MB before the window's index)\n",
                peak / 1e6, samples / peak, before / 1e6);
    verdicts.check("the window's footprint (the peak less what the process held before it) <= 1/32 of the capture",
                   kxbench::format("%.1f MB = 1/%.0f", window / 1e6, samples / window), window * 32 <= double(samples));
    if (!getenv("KX_VIEW_BENCH_KEEP"))
        QFile::remove(path);
    return verdicts.exitCode();
}
