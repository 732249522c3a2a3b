// The analyzer window's debug rows on long, dense debug-port captures (SWD
// and JTAG-DP memory traffic, written by analyzer_bench): the process's peak
// resident memory while the window indexes the capture and is looked at
// (whole-capture zoom, close views, list rows, a search through every
// record), against the capture's size; and the time each index takes alone. Each capture is measured in a
// process of its own, so one's peak is not the other's.
//   KX_DEBUG_BENCH_SAMPLES  capture length (default 1e8); the files go in a
//                           temporary folder that is removed at the end
//   debug_rows_bench --one PATH     measures one capture, for the parent
//   debug_rows_bench --split PATH   times each index alone on it
#include "file_sample_reader.h"
#include "verdicts.h"
#include "view/capture_follower.h"
#include "view/debug_list_model.h"
#include "view/debug_rows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

constexpr double kFootprintShare = 32; // the window holds at most 1/32 of the capture

using FileReader = kxbench::FileSampleReader;

// A field of /proc/self/status in bytes: VmRSS now, VmHWM the peak.
double statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<int>(std::strlen(field)) + 1).trimmed().split(' ').value(0).toDouble() * 1024;
    return 0;
}

// The child: indexes and looks at one capture, prints "figures: ..." for the parent.
int measureOne(const QString &path)
{
    FileReader reader(QFile::encodeName(path));
    const qint64 samples = QFileInfo(path).size();
    if (!reader.isOpen() || samples <= 0)
        return 1;
    const double before = statusBytes("VmRSS:");
    kx::view::CaptureFollower follower(reader);
    QElapsedTimer t;
    t.start();
    follower.setWhole(true);
    follower.sync(path, samples);
    follower.runToEnd();
    const double indexSeconds = t.nsecsElapsed() / 1e9;
    const kx::view::DebugIndex &debug = follower.debug();

    // Looked at: the whole capture, then close views here and there.
    t.restart();
    std::mt19937_64 random(7);
    std::size_t boxes = kx::view::debugRowBoxes(debug, kx::view::fitAll(samples, 1920), 3).accesses.size();
    for (int i = 0; i < 20; ++i) {
        kx::view::Viewport v;
        v.width = 1920;
        v.samplesPerPixel = 8;
        v.left = static_cast<double>(random() % static_cast<std::uint64_t>(samples));
        boxes += kx::view::debugRowBoxes(debug, v, 3).accesses.size();
    }
    const double viewSeconds = t.nsecsElapsed() / 1e9;
    kx::view::DebugListModel list(follower);
    list.setMode(kx::view::ListMode::Memory);
    list.refresh();
    for (int i = 0; i < 50 && list.rowCount() > 0; ++i)
        list.details(static_cast<int>(random() % static_cast<std::uint64_t>(list.rowCount())));
    t.restart();
    const bool found = list.find(QStringLiteral("C0FFEE5A"), 0, false).row.has_value();
    const double searchSeconds = t.nsecsElapsed() / 1e9;
    // What the window's search does on the GUI thread before it hands the
    // search to a worker: copy the index's tallies.
    t.restart();
    const std::unique_ptr<kx::view::DebugIndex> copy = debug.readOnlyCopy(nullptr);
    const double handOverMs = t.nsecsElapsed() / 1e6;

    std::printf("figures: %lld %.0f %.0f %.0f %zu %.3f %.3f %.3f %lld %lld %d %zu %.2f\n", static_cast<long long>(samples),
                before, statusBytes("VmHWM:"), static_cast<double>(follower.memoryBytes()), debug.memoryBytes(),
                indexSeconds, viewSeconds, searchSeconds,
                static_cast<long long>(debug.count(kx::view::DebugKind::Accesses)),
                static_cast<long long>(debug.count(kx::view::DebugKind::Memory)), found ? 1 : 0, boxes, handOverMs);
    return 0;
}

// The child, again: each index alone over the file, for what the window's
// indexing is made of.
int splitOne(const QString &path)
{
    FileReader reader(QFile::encodeName(path));
    const qint64 samples = QFileInfo(path).size();
    if (!reader.isOpen() || samples <= 0)
        return 1;
    // Each index alone over the file, first: what the window's indexing is made of.
    const auto pass = [&](auto &&take) {
        QElapsedTimer timer;
        timer.start();
        for (qint64 at = 0; at < samples;) {
            const QByteArray piece = reader.read(at, kx::view::CaptureFollower::kReadBytes);
            if (piece.isEmpty())
                break;
            take(reinterpret_cast<const std::uint8_t *>(piece.constData()), static_cast<std::size_t>(piece.size()));
            at += piece.size();
        }
        return timer.nsecsElapsed() / 1e9;
    };
    double scansSeconds = 0, debugSeconds = 0, tapSeconds = 0;
    {
        // The TAP walk alone: what the debug layers decode a second time on JTAG.
        struct Nothing : kx::analyzer::DecoderListener {
            void onStateChange(std::int64_t, int) override {}
            void onScan(const kx::analyzer::ScanView &) override {}
            void onReset(std::int64_t) override {}
            void onUnfinished(const kx::analyzer::ScanView &) override {}
        } nothing;
        kx::analyzer::JtagDecoder tap(nothing, {});
        tapSeconds = pass([&](const std::uint8_t *p, std::size_t n) { tap.feed(p, n); });
    }
    {
        kx::view::SummaryIndex marks;
        kx::view::DecodeIndex scans;
        scansSeconds = pass([&](const std::uint8_t *p, std::size_t n) { scans.append(p, n, marks); });
    }
    {
        kx::view::DebugIndex debugOnly;
        kx::analyzer::DebugAnalysisOptions options;
        options.protocol = path.contains(QLatin1String("swd")) ? kx::analyzer::DebugProtocol::Swd
                                                               : kx::analyzer::DebugProtocol::Jtag;
        debugOnly.setOptions(options);
        debugSeconds = pass([&](const std::uint8_t *p, std::size_t n) { debugOnly.append(p, n); });
    }
    std::printf("split: %.3f %.3f %.3f\n", scansSeconds, debugSeconds, tapSeconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--one") == 0)
        return measureOne(QString::fromLocal8Bit(argv[2]));
    if (argc > 2 && std::strcmp(argv[1], "--split") == 0)
        return splitOne(QString::fromLocal8Bit(argv[2]));

    const char *env = getenv("KX_DEBUG_BENCH_SAMPLES");
    const long long samples = env ? static_cast<long long>(std::strtod(env, nullptr)) : 100000000;
    QTemporaryDir dir;
    if (!dir.isValid() || samples <= 0)
        return 1;
    kxbench::Verdicts verdicts("debug_rows_bench");
    std::printf("the analyzer window's debug rows on %lld-sample captures of dense memory traffic\n", samples);
    for (const char *kind : {"swd-memory", "jtag-dp-memory"}) {
        const QString path = dir.filePath(QString::fromLatin1(kind) + QStringLiteral(".jtg"));
        if (QProcess::execute(QStringLiteral(KX_ANALYZER_BENCH_EXE),
                              {QStringLiteral("--write"), QLatin1String(kind), path, QString::number(samples)})
            != 0) {
            verdicts.unmeasured(kxbench::format("%s window footprint", kind), "the capture could not be written");
            continue;
        }
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one"), path});
        child.waitForFinished(-1);
        QProcess split;
        split.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--split"), path});
        split.waitForFinished(-1);
        QFile::remove(path);
        const QByteArray splitOut = split.readAllStandardOutput();
        const QList<QByteArray> alone = splitOut.mid(splitOut.indexOf("split: ") + 7).trimmed().split(' ');
        const QByteArray out = child.readAllStandardOutput();
        const QList<QByteArray> f = out.mid(out.indexOf("figures: ") + 9).trimmed().split(' ');
        if (child.exitCode() != 0 || f.size() < 12) {
            verdicts.unmeasured(kxbench::format("%s window footprint", kind), "the measuring run failed");
            continue;
        }
        const double size = f[0].toDouble(), before = f[1].toDouble(), peak = f[2].toDouble();
        const double indexes = f[3].toDouble(), debugBytes = f[4].toDouble();
        std::printf("%s: %lld accesses, %lld memory transactions\n", kind, f[8].toLongLong(), f[9].toLongLong());
        // The window runs that search on a worker; the GUI thread only copies the index's tallies for it.
        std::printf("  the window's search takes the GUI thread %.2f ms (the index copied for its worker)\n", f.value(12).toDouble());
        std::printf("  indexed in %.2f s; 21 views drawn in %.3f s; a search through every memory record %.2f s (%s)\n",
                    f[5].toDouble(), f[6].toDouble(), f[7].toDouble(), f[10] == "1" ? "found" : "not found");
        if (alone.size() == 3)
            std::printf("  alone over the file: the scans' index %.2f s, the debug layers' %.2f s, a bare TAP walk %.2f s\n",
                        alone[0].toDouble(), alone[1].toDouble(), alone[2].toDouble());
        std::printf("  peak resident %.1f MB, %.1f MB of it before the window's indexes: grew %.1f MB = %.4f of the capture\n",
                    peak / 1e6, before / 1e6, (peak - before) / 1e6, (peak - before) / size);
        std::printf("  the indexes' own account: %.1f MB (debug layers %.1f MB) = %.4f of the capture\n", indexes / 1e6,
                    debugBytes / 1e6, indexes / size);
        verdicts.check(kxbench::format("%s window's peak growth <= 1/%.0f of the capture", kind, kFootprintShare),
                       kxbench::format("%.4f (1/%.0f)", (peak - before) / size, size / std::max(1.0, peak - before)),
                       (peak - before) * kFootprintShare <= size);
    }
    return verdicts.exitCode();
}
