// Import of sigrok sessions against sigrok-cli converting the same file to
// its binary output in the same run (target: ratio >= 1): one from the demo
// device through sigrok-cli (many 4 kB chunks) and a larger JTAG-like one
// written through libsigrok's srzip output. Each import is timed to its end,
// the capture synced to disk and put in place; sigrok-cli leaves its output
// in the page cache. Then a live capture from libsigrok's demo device at
// 24 MHz for 10 s (target: no sample lost, the device's samples all seen in
// about the capture's time).
#include "core/capture_meta.h"
#include "import/capture_import.h"
#include "sources/live_capture.h"

// libsigrokcxx brings glibmm, whose names clash with Qt's keyword macros;
// this program builds with QT_NO_KEYWORDS.
#include <libsigrokcxx/libsigrokcxx.hpp>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 kSessionSamples = 10000000;
constexpr int kRounds = 5;
constexpr qint64 kLargeSamples = 100000000;
constexpr quint64 kLargeRate = 24000000;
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
    // As with sigrok-cli's output, the last round's files go before the
    // clock starts: replacing them would time the file system freeing them.
    for (const QString &f : {out, kx::CaptureMeta::metaPathFor(out), kx::CaptureMeta::runsPathFor(out)})
        QFile::remove(f);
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

// A session as a logic analyzer at 24 MHz would give of a JTAG port with
// TCK at 1 MHz on D0..D3 (TMS, TDI change after the falling edge, TDO a
// sample later) and D4..D7 quiet but for a slow toggle on D7. Written by
// libsigrok's own srzip output, as sigrok-cli writes one, but at once: the
// demo device behind sigrok-cli paces its samples and takes minutes.
bool writeLargeSession(const QString &path)
{
    try {
        auto context = sigrok::Context::create();
        auto device = context->create_user_device("Kestrix", "bench", "1");
        for (unsigned i = 0; i < 8; ++i)
            device->add_channel(i, sigrok::ChannelType::LOGIC, "D" + std::to_string(i));
        auto output = context->output_formats()["srzip"]->create_output(path.toStdString(), device);
        output->receive(context->create_header_packet(Glib::TimeVal(0, 0)));
        output->receive(context->create_meta_packet(
            {{sigrok::ConfigKey::SAMPLERATE, Glib::Variant<guint64>::create(kLargeRate)}}));
        constexpr qint64 kChunk = 4 << 20;
        constexpr int kHalf = 12;
        std::vector<quint8> chunk(static_cast<std::size_t>(kChunk));
        quint32 random = 1;
        quint8 tms = 1;
        quint8 tdi = 0;
        quint8 tdo = 0;
        for (qint64 at = 0; at < kLargeSamples; at += kChunk) {
            const qint64 n = std::min(kChunk, kLargeSamples - at);
            for (qint64 i = 0; i < n; ++i) {
                const qint64 t = at + i;
                const bool high = (t / kHalf) % 2 == 1;
                if (t % (2 * kHalf) == 0) {
                    random = random * 1103515245u + 12345u;
                    tms = (random >> 16) % 8 == 0 ? quint8(1 - tms) : tms;
                    tdi = quint8((random >> 20) & 1);
                } else if (t % (2 * kHalf) == 1) {
                    tdo = quint8((random >> 24) & 1);
                }
                const quint8 slow = (t >> 20) & 1;
                chunk[std::size_t(i)] = quint8(int(high) | tms << 1 | tdi << 2 | tdo << 3 | slow << 7);
            }
            output->receive(context->create_logic_packet(chunk.data(), std::size_t(n), 1));
        }
        output->receive(context->create_end_packet());
        return true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "import_bench: cannot write %s: %s\n", qPrintable(path), e.what());
        return false;
    }
}

// The samples go to a file, as the working capture's would.
class FileSink : public kx::sources::SampleSink {
public:
    explicit FileSink(const QString &path) : m_file(path) { m_file.open(QIODevice::WriteOnly); }
    bool append(const char *samples, qint64 n) override { return m_file.write(samples, n) == n; }

private:
    QFile m_file;
};

int timeSession(const QTemporaryDir &dir, const QString &session, const char *what)
{
    // Each of the three runs kRounds times, in turns, and its best time
    // counts: the machine is shared, and a single run of a fraction of a
    // second measures the neighbours as much as the program.
    double reference = 1e9;
    double full = 1e9;
    double changes = 1e9;
    qint64 keptFull = 0;
    qint64 keptChanges = 0;
    for (int round = 0; round < kRounds; ++round) {
        double s = 0;
        if (!run(QStringLiteral("sigrok-cli"),
                 {QStringLiteral("-i"), session, QStringLiteral("-O"), QStringLiteral("binary"), QStringLiteral("-o"),
                  dir.filePath(QStringLiteral("big.bin"))},
                 &s))
            return 1;
        reference = std::min(reference, s);
        QFile::remove(dir.filePath(QStringLiteral("big.bin")));
        s = importSeconds(session, dir.filePath(QStringLiteral("big.jtg")), false, &keptFull);
        if (s < 0)
            return 1;
        full = std::min(full, s);
        s = importSeconds(session, dir.filePath(QStringLiteral("changes.jtg")), true, &keptChanges);
        if (s < 0)
            return 1;
        changes = std::min(changes, s);
    }
    std::printf("%s: %lld samples (%lld bytes), best of %d: sigrok-cli -O binary %.3f s\n", what,
                static_cast<long long>(keptFull), static_cast<long long>(QFile(session).size()), kRounds,
                reference);
    std::printf("  kestrix import:           %.3f s, ratio %.2f (target >= 1)\n", full, reference / full);
    std::printf("  kestrix import --changes: %.3f s, ratio %.2f (target >= 1), %lld samples kept\n", changes,
                reference / changes, static_cast<long long>(keptChanges));
    return 0;
}

int benchSessions(const QTemporaryDir &dir, const QString &given)
{
    if (!given.isEmpty())
        return timeSession(dir, given, qPrintable(given));
    const QString demo = dir.filePath(QStringLiteral("demo.sr"));
    double made = 0;
    // The demo device's default pattern: the sigrok logo scrolling over D0..D7.
    if (!run(QStringLiteral("sigrok-cli"),
             {QStringLiteral("-d"), QStringLiteral("demo"), QStringLiteral("-C"), QStringLiteral("D0,D1,D2,D3,D4,D5,D6,D7"),
              QStringLiteral("--config"), QStringLiteral("samplerate=1g"), QStringLiteral("--samples"),
              QString::number(kSessionSamples), QStringLiteral("-o"), demo},
             &made))
        return 1;
    if (timeSession(dir, demo, "demo device session (sigrok-cli, chunks of 4 kB)") != 0)
        return 1;
    QFile::remove(demo);
    const QString large = dir.filePath(QStringLiteral("large.sr"));
    if (!writeLargeSession(large))
        return 1;
    return timeSession(dir, large, "JTAG-like session at 24 MHz (libsigrok srzip, chunks of 4 MiB)");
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

// With a session file as its argument, it times the import of that one
// (TCK=D0,TMS=D1,TDI=D2,TDO=D3) and skips the rest.
int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString given = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int session = benchSessions(dir, given);
    std::fflush(stdout);
    if (!given.isEmpty())
        return session;
    const int live = benchLive(dir);
    return session | live;
}
