// Import of a large sigrok session against sigrok-cli converting the same
// file to its binary output in the same run (target: ratio >= 1), and a live
// capture from libsigrok's demo device at 24 MHz for 10 s (target: no sample
// lost, the device's samples all seen in about the capture's time).
#include "import/capture_import.h"
#include "sources/live_capture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr qint64 kSessionSamples = 10000000;
constexpr quint64 kLiveRate = 24000000;
constexpr qint64 kLiveMs = 10000;

bool run(const QString &program, const QStringList &args, double *seconds)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    const bool ok = p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    *seconds = double(t.nsecsElapsed()) / 1e9;
    if (!ok)
        std::fprintf(stderr, "import_bench: %s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
    return ok;
}

double importSeconds(const QString &in, const QString &out, bool changes, qint64 *kept)
{
    kx::import::ImportOptions options;
    options.map = *kx::import::ChannelMap::parse(QStringLiteral("TCK=D0,TMS=D1,TDI=D2,TDO=D3"));
    options.changesOnly = changes;
    QElapsedTimer t;
    t.start();
    const kx::import::ImportResult r = kx::import::importCapture(in, out, options);
    const double s = double(t.nsecsElapsed()) / 1e9;
    if (r.outcome != kx::import::ImportOutcome::Complete) {
        std::fprintf(stderr, "import_bench: %s\n", qPrintable(r.error));
        return -1;
    }
    *kept = r.keptSamples;
    return s;
}

// The samples go to a file, as the working capture's would.
class FileSink : public kx::sources::SampleSink {
public:
    explicit FileSink(const QString &path) : m_file(path) { m_file.open(QIODevice::WriteOnly); }
    bool append(const char *samples, qint64 n) override { return m_file.write(samples, n) == n; }

private:
    QFile m_file;
};

int benchSession(const QTemporaryDir &dir)
{
    const QString session = dir.filePath(QStringLiteral("big.sr"));
    double made = 0;
    // The demo device's default pattern: the sigrok logo scrolling over D0..D7.
    if (!run(QStringLiteral("sigrok-cli"),
             {QStringLiteral("-d"), QStringLiteral("demo"), QStringLiteral("-C"), QStringLiteral("D0,D1,D2,D3,D4,D5,D6,D7"),
              QStringLiteral("--config"), QStringLiteral("samplerate=1g"), 
              QStringLiteral("--samples"), QString::number(kSessionSamples), QStringLiteral("-o"), session},
             &made))
        return 1;
    double reference = 0;
    if (!run(QStringLiteral("sigrok-cli"),
             {QStringLiteral("-i"), session, QStringLiteral("-O"), QStringLiteral("binary"), QStringLiteral("-o"),
              dir.filePath(QStringLiteral("big.bin"))},
             &reference))
        return 1;
    QFile::remove(dir.filePath(QStringLiteral("big.bin")));
    qint64 kept = 0;
    const double full = importSeconds(session, dir.filePath(QStringLiteral("big.jtg")), false, &kept);
    qint64 keptChanges = 0;
    const double changes = importSeconds(session, dir.filePath(QStringLiteral("changes.jtg")), true, &keptChanges);
    if (full < 0 || changes < 0)
        return 1;
    std::printf("session of %lld samples (%lld bytes): sigrok-cli -O binary %.2f s\n",
                static_cast<long long>(kSessionSamples), static_cast<long long>(QFile(session).size()), reference);
    std::printf("  kestrix import:           %.2f s, ratio %.2f (target >= 1)\n", full, reference / full);
    std::printf("  kestrix import --changes: %.2f s, ratio %.2f (target >= 1), %lld samples kept\n", changes,
                reference / changes, static_cast<long long>(keptChanges));
    return 0;
}

int benchLive(const QTemporaryDir &dir)
{
    kx::sources::LiveCapture live;
    QString error;
    if (live.scan(QStringLiteral("demo"), &error).isEmpty()) {
        std::fprintf(stderr, "import_bench: no demo device: %s\n", qPrintable(error));
        return 1;
    }
    kx::sources::LiveConfig config;
    config.sampleRateHz = kLiveRate;
    config.limitMs = kLiveMs;
    config.wires = {QStringLiteral("D1"), QStringLiteral("D3"), QStringLiteral("D2"), QStringLiteral("D0")};
    config.runsPath = dir.filePath(QStringLiteral("live.jtg.runs"));
    FileSink sink(dir.filePath(QStringLiteral("live.jtg")));
    if (!live.start(config, sink, &error)) {
        std::fprintf(stderr, "import_bench: %s\n", qPrintable(error));
        return 1;
    }
    live.wait();
    const kx::sources::LiveStats s = live.stats();
    const qint64 expected = qint64(kLiveRate) * kLiveMs / 1000;
    std::printf("live demo device, %llu Hz for %lld ms, changes only:\n", static_cast<unsigned long long>(s.sampleRateHz),
                static_cast<long long>(kLiveMs));
    std::printf("  seen %lld of %lld samples in %lld ms; stored %lld, lost %lld%s%s\n", static_cast<long long>(s.seen),
                static_cast<long long>(expected), static_cast<long long>(s.elapsedMs), static_cast<long long>(s.stored),
                static_cast<long long>(s.lost), s.error.isEmpty() ? "" : "; ", qPrintable(s.error));
    std::printf("  %s\n", s.seen == expected && s.lost == 0 ? "kept up: no sample lost"
                                                             : "DID NOT KEEP UP: samples lost or late");
    return 0;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const int session = benchSession(dir);
    std::fflush(stdout);
    const int live = benchLive(dir);
    return session | live;
}
