// kestrix-import against sigrok-cli converting the same file to its binary
// output, process against process in interleaved rounds, the ratio taken
// within each round (targets: the plain import at most 1.0x sigrok-cli's
// time, --changes at most 1.2x): a session from the demo device through
// sigrok-cli (many 4 kB chunks), a larger JTAG-like one and one of random
// bytes (the worst case for --changes: every sample a change), both written
// through libsigrok's srzip output. The last round's outputs go before each
// run: replacing them would time the file system freeing them. Then a live capture from libsigrok's demo device at
// 24 MHz for 10 s (target: no sample lost, the device's samples all seen in
// about the capture's time).
#include "core/capture_meta.h"
#include "sources/live_capture.h"

#include "process_rounds.h"
#include "verdicts.h"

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
constexpr double kPlainTarget = 1.0;
constexpr double kChangesTarget = 1.2;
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

// A session as a logic analyzer at 24 MHz would give of a JTAG port with
// TCK at 1 MHz on D0..D3 (TMS, TDI change after the falling edge, TDO a
// sample later) and D4..D7 quiet but for a slow toggle on D7. Written by
// libsigrok's own srzip output, as sigrok-cli writes one, but at once: the
// demo device behind sigrok-cli paces its samples and takes minutes.
// With randomBytes, every sample is random bytes instead.
bool writeLargeSession(const QString &path, bool randomBytes)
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
        std::uint64_t noise = 0x9E3779B97F4A7C15ull;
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
                if (randomBytes) {
                    noise ^= noise << 13;
                    noise ^= noise >> 7;
                    noise ^= noise << 17;
                    chunk[std::size_t(i)] = quint8(noise >> 24);
                }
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
    qint64 append(const char *samples, qint64 n) override { return std::max<qint64>(0, m_file.write(samples, n)); }

private:
    QFile m_file;
};

void removeCapture(const QString &path)
{
    for (const QString &f : {path, kx::CaptureMeta::metaPathFor(path), kx::CaptureMeta::runsPathFor(path)})
        QFile::remove(f);
}

void timeSession(const QTemporaryDir &dir, const QString &session, const char *name, kxbench::Verdicts &verdicts)
{
    const std::string in = session.toStdString();
    const QString out[] = {dir.filePath(QStringLiteral("big.bin")), dir.filePath(QStringLiteral("big.jtg")),
                           dir.filePath(QStringLiteral("changes.jtg"))};
    const std::string map = "--map=TCK=D0,TMS=D1,TDI=D2,TDO=D3";
    std::vector<kxbench::Command> commands(3);
    commands[0].argv = {"sigrok-cli", "-i", in, "-O", "binary", "-o", out[0].toStdString()};
    commands[1].argv = {KX_IMPORT_EXE, map, in, out[1].toStdString()};
    commands[2].argv = {KX_IMPORT_EXE, map, "--changes", in, out[2].toStdString()};
    std::vector<std::vector<kxbench::ProcessRun>> runs(3, std::vector<kxbench::ProcessRun>(kRounds));
    for (int r = 0; r < kRounds; ++r)
        for (std::size_t k = 0; k < commands.size(); ++k) {
            const std::size_t c = (k + std::size_t(r)) % commands.size();
            removeCapture(out[c]);
            runs[c][std::size_t(r)] = kxbench::runProcess(commands[c]);
        }
    kxbench::RatioRange plain, changes, plainCpu, changesCpu;
    bool allRan = true;
    double reference = 0;
    for (int r = 0; r < kRounds; ++r) {
        const double s = runs[0][std::size_t(r)].wallSeconds;
        reference += s / kRounds;
        plain.add(runs[1][std::size_t(r)].wallSeconds / s);
        changes.add(runs[2][std::size_t(r)].wallSeconds / s);
        // CPU time, which a busy machine inflates less, beside the verdicts'
        // wall time: kestrix-import spreads its work over threads that
        // sigrok-cli does in one.
        const double cpu = std::max(runs[0][std::size_t(r)].cpuSeconds, 1e-3);
        plainCpu.add(runs[1][std::size_t(r)].cpuSeconds / cpu);
        changesCpu.add(runs[2][std::size_t(r)].cpuSeconds / cpu);
        for (const auto &run : runs)
            allRan = allRan && run[std::size_t(r)].ok();
    }
    std::printf("%s, %lld bytes: sigrok-cli -O binary takes %.3f s on average; kept with --changes: "
                "%lld samples\n",
                name, static_cast<long long>(QFile(session).size()), reference,
                static_cast<long long>(QFile(out[2]).size()));
    std::printf("  CPU time over sigrok-cli's: plain %s, --changes %s\n", plainCpu.text().c_str(),
                changesCpu.text().c_str());
    const std::string what = name;
    if (!allRan) {
        verdicts.unmeasured(what + ": every run", "a run failed");
        return;
    }
    verdicts.check(what + ": kestrix-import <= 1.0x sigrok-cli", plain.text(), plain.median() <= kPlainTarget);
    verdicts.check(what + ": kestrix-import --changes <= 1.2x sigrok-cli", changes.text(),
                   changes.median() <= kChangesTarget);
}

int benchSessions(const QTemporaryDir &dir, const QString &given, kxbench::Verdicts &verdicts)
{
    if (!given.isEmpty()) {
        timeSession(dir, given, qPrintable(given), verdicts);
        return 0;
    }
    const QString demo = dir.filePath(QStringLiteral("demo.sr"));
    double made = 0;
    // The demo device's default pattern: the sigrok logo scrolling over D0..D7.
    if (!run(QStringLiteral("sigrok-cli"),
             {QStringLiteral("-d"), QStringLiteral("demo"), QStringLiteral("-C"), QStringLiteral("D0,D1,D2,D3,D4,D5,D6,D7"),
              QStringLiteral("--config"), QStringLiteral("samplerate=1g"), QStringLiteral("--samples"),
              QString::number(kSessionSamples), QStringLiteral("-o"), demo},
             &made))
        return 1;
    timeSession(dir, demo, "demo device session (sigrok-cli, chunks of 4 kB)", verdicts);
    QFile::remove(demo);
    const QString large = dir.filePath(QStringLiteral("large.sr"));
    if (!writeLargeSession(large, false))
        return 1;
    timeSession(dir, large, "JTAG-like session at 24 MHz (libsigrok srzip, chunks of 4 MiB)", verdicts);
    if (!writeLargeSession(large, true))
        return 1;
    timeSession(dir, large, "random bytes (libsigrok srzip, chunks of 4 MiB)", verdicts);
    return 0;
}

int benchLive(const QTemporaryDir &dir, kxbench::Verdicts &verdicts)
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
    verdicts.check("live demo device at 24 MHz: every sample seen, none lost",
                   kxbench::format("%lld of %lld seen, %lld lost", static_cast<long long>(s.seen),
                                   static_cast<long long>(expected), static_cast<long long>(s.lost)),
                   s.seen == expected && s.lost == 0);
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
    kxbench::Verdicts verdicts("import_bench");
    const int session = benchSessions(dir, given, verdicts);
    std::fflush(stdout);
    if (session != 0 || !given.isEmpty())
        return session != 0 ? session : verdicts.exitCode();
    if (benchLive(dir, verdicts) != 0)
        return 1;
    return verdicts.exitCode();
}
