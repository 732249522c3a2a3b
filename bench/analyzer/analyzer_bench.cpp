// Measures the analyzer on a generated capture of 10 000 000 samples of bench
// traffic (instructions, 32-bit data, long chains, pauses, resets):
//   analyzer_bench [SAMPLES [DENSE_SAMPLES]]
//   analyzer_bench --write-dense PATH [DENSE_SAMPLES]   (only writes it, to profile with)
// and prints samples per second for each stage; the target for the command is
// 50 million per second on one core. Then, on a dense capture of about 100 MB
// (whole sessions: reset, IR scan, IDCODE and BYPASS DR scans, a scan every
// hundred or so samples), kestrix-analyze in text and jsonl beside md5sum of
// the same file in the same run: the target is a ratio of at most 1, with at
// most 16 MB resident. That comparison runs on every processor this process
// may use, and again on two of them, the smallest machine the tool is run on.
#include "analyzer/capture_analysis.h"
#include "analyzer/jtag_decoder.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace kx::analyzer;

constexpr std::int64_t kDefaultSamples = 10'000'000;
constexpr std::int64_t kDenseSamples = 100'000'000;
constexpr int kRuns = 5;
constexpr double kTargetPerSecond = 50e6;

// TCK low then high per cycle, as a slow probe records it.
class Traffic {
public:
    explicit Traffic(std::int64_t samples) { m_bytes.reserve(samples + 4096); }

    void cycle(bool tms, bool tdi = false, bool tdo = false)
    {
        const char levels = char((tms ? 1 : 0) | (tdo ? 2 : 0) | (tdi ? 4 : 0));
        m_bytes.append(levels);
        m_bytes.append(char(levels | 8));
    }
    void tms(const char *levels)
    {
        for (const char *p = levels; *p; ++p)
            cycle(*p == '1');
    }
    void shift(int bits, std::uint32_t seed)
    {
        for (int i = 0; i < bits; ++i) {
            seed = seed * 1664525u + 1013904223u;
            cycle(i == bits - 1, seed >> 31, (seed >> 30) & 1);
        }
    }
    QByteArray take(std::int64_t samples)
    {
        m_bytes.truncate(samples);
        return m_bytes;
    }
    std::int64_t size() const { return m_bytes.size(); }

private:
    QByteArray m_bytes;
};

// Sessions as a host probing a two-device chain makes them: reset, the
// chain's IDCODEs with ones behind them, an IR scan of BYPASS, a BYPASS scan.
QByteArray makeDenseCapture(std::int64_t samples)
{
    Traffic t(samples);
    std::uint32_t round = 0;
    const std::uint64_t idcodes = 0x4BA00477ull | (0x06BA5093ull << 32);
    while (t.size() < samples) {
        ++round;
        t.tms("111110100");
        for (int i = 0; i < 96; ++i)
            t.cycle(i == 95, true, i < 64 ? ((idcodes >> i) & 1) : true);
        t.tms("101100");
        for (int i = 0; i < 9; ++i)
            t.cycle(i == 8, true, i == 0 || i == 4);
        t.tms("100");
        t.shift(2, round);
        t.tms("10");
    }
    return t.take(samples);
}

QByteArray makeCapture(std::int64_t samples)
{
    Traffic t(samples);
    std::uint32_t round = 0;
    while (t.size() < samples) {
        ++round;
        t.tms("01100");
        t.shift(8, round);          // instruction
        t.tms("1100");
        t.shift(32, round * 7);     // data
        t.tms("10");                // Update-DR, Run-Test/Idle
        if (round % 16 == 0) {      // a long chain with a pause in it
            t.tms("100");
            t.shift(600, round);
            t.tms("010");           // Pause-DR, Exit2-DR, Shift-DR
            t.shift(400, round + 1);
            t.tms("10");
        }
        if (round % 64 == 0)
            t.tms("11111");
    }
    return t.take(samples);
}

double bestSeconds(const std::function<void()> &work)
{
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void report(const char *what, std::int64_t samples, double seconds)
{
    std::printf("%-40s %10lld samples in %.4f s = %7.1f M samples/s\n", what,
                static_cast<long long>(samples), seconds, samples / seconds / 1e6);
}

class Discard : public DecoderListener {
public:
    void onStateChange(std::int64_t, int) override {}
    void onScan(const ScanView &) override { ++scans; }
    void onReset(std::int64_t) override {}
    void onUnfinished(const ScanView &) override {}
    std::int64_t scans = 0;
};

class CountLines : public LineSink {
public:
    void line(LineKind, std::string_view) override { ++lines; }
    std::int64_t lines = 0;
};

struct CommandRun {
    int exitCode = -1;
    long peakKiB = 0;
};

// The processors a run may use: all this process may, or the first two of
// them, as on the smallest machines the tool runs on.
struct Processors {
    cpu_set_t set;
    int count = 0;
};

Processors allProcessors()
{
    Processors p;
    CPU_ZERO(&p.set);
    if (sched_getaffinity(0, sizeof p.set, &p.set) != 0) {
        p.count = 0;
        return p;
    }
    p.count = CPU_COUNT(&p.set);
    return p;
}

Processors firstTwo(const Processors &all)
{
    Processors p;
    CPU_ZERO(&p.set);
    for (int cpu = 0; cpu < CPU_SETSIZE && p.count < 2; ++cpu)
        if (CPU_ISSET(cpu, &all.set)) {
            CPU_SET(cpu, &p.set);
            ++p.count;
        }
    return p;
}

// The child's peak memory counts what it had at the fork, so the bench runs
// the command while it holds no capture in memory.
CommandRun runProgram(const char *program, std::vector<QByteArray> args,
                      const Processors *on = nullptr)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program));
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    CommandRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        if (on && on->count > 0)
            sched_setaffinity(0, sizeof on->set, &on->set);
        execvp(program, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

CommandRun runCommand(const QString &capture)
{
    return runProgram(KX_ANALYZE_EXE, {QFile::encodeName(capture)});
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// kestrix-analyze beside md5sum on the same dense file, in turns, best of
// kRuns each, on the processors given; true when the targets are met.
bool compareWithMd5sum(const QString &path, std::int64_t samples, const Processors &on, int &failures)
{
    const QByteArray file = QFile::encodeName(path);
    CommandRun md5, text, jsonl;
    const double md5Seconds = bestSeconds([&] { md5 = runProgram("md5sum", {file}, &on); });
    const double textSeconds = bestSeconds([&] { text = runProgram(KX_ANALYZE_EXE, {file}, &on); });
    const double jsonlSeconds =
        bestSeconds([&] { jsonl = runProgram(KX_ANALYZE_EXE, {"--format", "jsonl", file}, &on); });
    std::printf("on %d processor%s:\n", on.count, on.count == 1 ? "" : "s");
    report("md5sum DENSE", samples, md5Seconds);
    report("kestrix-analyze DENSE > /dev/null", samples, textSeconds);
    report("kestrix-analyze --format jsonl DENSE", samples, jsonlSeconds);
    constexpr long kMemoryTargetKiB = 16 * 1024;
    const bool met = textSeconds <= md5Seconds && jsonlSeconds <= md5Seconds &&
                     text.peakKiB <= kMemoryTargetKiB && jsonl.peakKiB <= kMemoryTargetKiB;
    std::printf("  time / md5sum's: text %.2f, jsonl %.2f (target <= 1); peak memory text %ld KiB, "
                "jsonl %ld KiB (target <= %ld): %s\n",
                textSeconds / md5Seconds, jsonlSeconds / md5Seconds, text.peakKiB, jsonl.peakKiB,
                kMemoryTargetKiB, met ? "met" : "NOT MET");
    if (md5.exitCode != 0 || text.exitCode != 0 || jsonl.exitCode != 0)
        ++failures;
    return met;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--write-dense") == 0) {
        const std::int64_t n = argc > 3 ? std::atoll(argv[3]) : kDenseSamples;
        return writeFile(QString::fromLocal8Bit(argv[2]), makeDenseCapture(n)) ? 0 : 1;
    }
    const std::int64_t samples = argc > 1 ? std::atoll(argv[1]) : kDefaultSamples;
    const std::int64_t denseSamples = argc > 2 ? std::atoll(argv[2]) : kDenseSamples;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.jtg"));
    {
        const QByteArray capture = makeCapture(samples);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(capture) != capture.size()) {
            std::fprintf(stderr, "analyzer_bench: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }

    CommandRun last;
    const double command = bestSeconds([&] { last = runCommand(path); });
    report("kestrix-analyze CAPTURE > /dev/null", samples, command);
    std::printf("  exit status %d, peak memory %ld KiB, target %.0f M samples/s: %s\n",
                last.exitCode, last.peakKiB, kTargetPerSecond / 1e6,
                samples / command >= kTargetPerSecond ? "met" : "NOT MET");

    CountLines counted;
    report("analysis of the file, lines made", samples, bestSeconds([&] {
               counted.lines = 0;
               analyzeCapture(path, -1, counted);
           }));
    std::printf("  (%lld lines)\n", static_cast<long long>(counted.lines));

    const QByteArray capture = readAll(path);
    Discard discard;
    report("decoder alone, from memory", samples, bestSeconds([&] {
               JtagDecoder decoder(discard);
               decoder.feed(reinterpret_cast<const std::uint8_t *>(capture.constData()),
                            std::size_t(capture.size()));
               decoder.finish();
           }));
    if (last.exitCode != 0)
        return last.exitCode;

    const QString dense = dir.filePath(QStringLiteral("dense.jtg"));
    if (!writeFile(dense, makeDenseCapture(denseSamples))) {
        std::fprintf(stderr, "analyzer_bench: cannot write %s\n", qPrintable(dense));
        return 1;
    }
    int failures = 0;
    const Processors all = allProcessors();
    compareWithMd5sum(dense, denseSamples, all, failures);
    if (all.count > 2)
        compareWithMd5sum(dense, denseSamples, firstTwo(all), failures);
    return failures == 0 ? 0 : 1;
}
