// Measures the analyzer on a generated capture of 10 000 000 samples of bench
// traffic (instructions, 32-bit data, long chains, pauses, resets):
//   analyzer_bench [SAMPLES]
// and prints samples per second for each stage; the target for the command is
// 50 million per second on one core.
#include "analyzer/capture_analysis.h"
#include "analyzer/jtag_decoder.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using namespace kx::analyzer;

constexpr std::int64_t kDefaultSamples = 10'000'000;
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

// The child's peak memory counts what it had at the fork, so the bench runs
// the command while it holds no capture in memory.
CommandRun runCommand(const QString &capture)
{
    const QByteArray file = QFile::encodeName(capture);
    char exe[] = KX_ANALYZE_EXE;
    char *args[] = {exe, const_cast<char *>(file.constData()), nullptr};
    CommandRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execv(exe, args);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

int main(int argc, char **argv)
{
    const std::int64_t samples = argc > 1 ? std::atoll(argv[1]) : kDefaultSamples;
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
    return last.exitCode;
}
