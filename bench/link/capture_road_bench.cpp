// The capture road's CPU cost beside a plain C loop doing the same work, in
// the same run: each side in a child process of its own on its own
// pseudo-terminal, fed by a simulated sniffer that stays in this process, so
// neither side's figure includes the device's CPU.
//
//   capture_road_bench                    every row
//   KX_LINK_BENCH_SECONDS=N               measured seconds per row (default 8)
//   KX_LINK_BENCH_WARMUP_MS=N             streaming before the measure starts (default 1000)
//   KX_LINK_BENCH_BULK_FRAMES=N           frames of the unpaced row (default 4000000)
//   KX_LINK_BENCH_ROWS=1,2,5              a subset of the rows
//   KX_LINK_BENCH_WRAP="valgrind --tool=callgrind"   runs the Kestrix side under a tool
//
// Rows 4 and 6 run under private X servers (Xvfb): row 4 the idle main
// window beside a bare Qt widget, row 6 the main window and the analyzer
// window as on a desk. The exit code is 1 when the run could
// not be made, 2 when a side lost or changed captured samples, 3 when a
// target was missed.

#include "c_loop.h"
#include "kestrix_side.h"
#include "side_channel.h"

#include "sample_source.h"
#include "sniffer_sim.h"

#include "process_rounds.h"
#include "verdicts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kx::sim::RunSummary;
using kx::sim::SimOptions;
using kx::sim::SnifferSim;
using kxbench::Child;

constexpr double kLineBaud = 256000;
constexpr double kFramesPerSecond = kLineBaud / 10 / 3; // 8 533: three 10-bit bytes a frame
constexpr int kPacedFramesPerWrite = 9;                 // 8-9 frames in each 1 ms burst
constexpr int kBulkFramesPerWrite = 1024;
constexpr double kEchoOffTarget = 1.3;
constexpr double kEchoOnTarget = 1.5;
// With the analyzer window open and following the capture.
constexpr double kAnalyzerTarget = 1.3;
constexpr double kIdleOpenTarget = 0.001;
constexpr double kIdleClosedTarget = 0.001;
constexpr double kBulkTarget = 1000000;
constexpr int kStartTimeoutMs = 60 * 1000;
constexpr int kAnswerTimeoutMs = 30 * 1000;
constexpr int kSwitchLeadMs = 500;
constexpr int kExitGraceMs = 10 * 1000;

long long envNumber(const char *name, long long fallback)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    char *end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    return end && *end == '\0' && n > 0 ? n : fallback;
}

struct Config {
    double seconds = 8;
    int warmupMs = 1000;
    long long bulkFrames = 4000000;
    std::vector<int> rows{1, 2, 3, 4, 5, 6};
    std::vector<std::string> wrap;

    bool wants(int row) const
    {
        for (int r : rows)
            if (r == row)
                return true;
        return false;
    }
};

Config readConfig()
{
    Config c;
    c.seconds = double(envNumber("KX_LINK_BENCH_SECONDS", 8));
    c.warmupMs = int(envNumber("KX_LINK_BENCH_WARMUP_MS", 1000));
    c.bulkFrames = envNumber("KX_LINK_BENCH_BULK_FRAMES", 4000000);
    if (const char *rows = std::getenv("KX_LINK_BENCH_ROWS"); rows && *rows) {
        c.rows.clear();
        std::stringstream in(rows);
        std::string item;
        while (std::getline(in, item, ','))
            c.rows.push_back(std::atoi(item.c_str()));
    }
    if (const char *wrap = std::getenv("KX_LINK_BENCH_WRAP"); wrap && *wrap) {
        std::stringstream in(wrap);
        std::string word;
        while (in >> word)
            c.wrap.push_back(word);
    }
    return c;
}

std::string selfPath()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, std::size_t(n)) : std::string("/proc/self/exe");
}

void sleepMs(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// What broke the run; empty while it goes well.
struct Trouble {
    std::string text;              // the run itself could not go on
    std::vector<std::string> lost; // a side lost or changed samples
    void set(const std::string &t)
    {
        if (text.empty())
            text = t;
    }
};

// One measured side: its device, its process and its CPU figures.
struct Side {
    std::string name;
    std::unique_ptr<SnifferSim> sim;
    Child child;
    double cpu = 0;
    double wall = 0;
    RunSummary summary;
    long long captured = -1;
    long long held = 0;
    std::string capturePath;
    bool matches = false;

    double share() const { return wall > 0 ? cpu / wall : 0; }
};

bool makeDevice(Side &s, Trouble &t)
{
    QString error;
    s.sim = SnifferSim::create(&error);
    if (!s.sim)
        t.set("no pseudo-terminal: " + error.toStdString());
    return bool(s.sim);
}

// perRead: the variant that sends all of a read's replies in one write, shown
// beside the yardstick so that its own share of the ratio can be seen.
bool startCLoop(Side &s, const QString &folder, bool perRead, Trouble &t)
{
    s.name = perRead ? "C batch" : "C loop";
    s.capturePath = (folder + (perRead ? QStringLiteral("/c_batch.jtg") : QStringLiteral("/c_loop.jtg"))).toStdString();
    std::string error;
    if (!s.child.start({"--c-loop", s.sim->slavePath().toStdString(), s.capturePath,
                        perRead ? "per-read" : "per-frame"},
                       &error))
        t.set("cannot start the C loop: " + error);
    return t.text.empty();
}

// view: "echo", "no-echo", or "analyzer" (echo off, the analyzer window open and following).
bool startKestrix(Side &s, const QString &folder, const char *view, bool open, const Config &c, Trouble &t)
{
    s.name = "Kestrix";
    QDir().mkpath(folder);
    std::vector<std::string> args;
    if (!c.wrap.empty()) {
        // The tool runs this program again in the Kestrix role.
        args = std::vector<std::string>(c.wrap.begin() + 1, c.wrap.end());
        args.push_back(selfPath());
    }
    args.insert(args.end(), {"--kestrix", s.sim->slavePath().toStdString(), folder.toStdString(),
                             view, open ? "open" : "closed"});
    std::string error;
    bool ok = false;
    if (c.wrap.empty()) {
        ok = s.child.start(args, &error);
    } else {
        args.insert(args.begin(), {"--exec", c.wrap.front()});
        ok = s.child.start(args, &error);
    }
    if (!ok)
        t.set("cannot start the Kestrix side: " + error);
    return ok;
}

bool expect(Side &s, const std::string &word, Trouble &t, int timeoutMs = kAnswerTimeoutMs)
{
    std::string line;
    if (!s.child.receive(line, timeoutMs)) {
        t.set(s.name + " did not answer (" + word + ")");
        return false;
    }
    if (line.rfind(word, 0) != 0) {
        t.set(s.name + ": " + line);
        return false;
    }
    return true;
}

void mark(std::vector<Side *> sides)
{
    for (Side *s : sides)
        s->child.send("mark");
}

void report(std::vector<Side *> sides, Trouble &t)
{
    for (Side *s : sides)
        s->child.send("report");
    for (Side *s : sides) {
        std::string line;
        if (!s->child.receive(line, kAnswerTimeoutMs) ||
            std::sscanf(line.c_str(), "cpu %lf wall %lf", &s->cpu, &s->wall) != 2)
            t.set(s->name + " gave no CPU figure");
    }
}

// The side stops; its capture is compared with the good samples its device sent.
void finishSide(Side &s, bool compare, Trouble &t)
{
    if (!s.child.running())
        return;
    s.child.send("quit");
    std::string line;
    if (s.child.receive(line, kAnswerTimeoutMs) && line.rfind("done ", 0) == 0) {
        std::istringstream in(line.substr(5));
        std::string path;
        in >> s.captured >> s.held;
        std::getline(in >> std::ws, path);
        if (!path.empty())
            s.capturePath = path;
        if (compare) {
            QFile f(QString::fromStdString(s.capturePath));
            s.matches = f.open(QIODevice::ReadOnly) && f.readAll() == s.summary.goodSamples;
            if (!s.matches)
                t.lost.push_back(s.name + ": the capture is not the good samples sent");
        }
    } else {
        t.set(s.name + " did not finish: " + line);
    }
    s.child.send("exit");
    s.child.finish(kExitGraceMs);
}

SimOptions pacedDevice()
{
    SimOptions o;
    o.baud = kLineBaud;
    o.burstUs = 1000;
    o.framesPerWrite = kPacedFramesPerWrite;
    return o;
}

kxbench::Verdicts verdicts("capture_road_bench");

void printDevice(const Side &s)
{
    std::printf("    %-8s frames %lld, accepted %lld, unanswered %lld, wrong replies %lld, "
                "capture %lld samples (%s), reply p50 %.0f us p99 %.0f us\n",
                s.name.c_str(), static_cast<long long>(s.summary.framesSent),
                static_cast<long long>(s.summary.accepted), static_cast<long long>(s.summary.unanswered),
                static_cast<long long>(s.summary.wrongReplies), s.captured,
                s.matches ? "equal to the good samples" : "NOT the good samples", s.summary.latencyP50Us,
                s.summary.latencyP99Us);
}

// Kestrix with the given view, beside the C loop that answers frame by frame
// and the one that answers whole reads, each on a device of its own; true
// once all three are ready.
bool startRace(const QTemporaryDir &dir, Side &k, Side &ref, Side &batch, const char *view, const Config &c,
               Trouble &t)
{
    if (!dir.isValid() || !makeDevice(k, t) || !makeDevice(ref, t) || !makeDevice(batch, t)) {
        t.set("no temporary folder or device");
        return false;
    }
    if (!startCLoop(ref, dir.path(), false, t) || !startCLoop(batch, dir.path(), true, t) ||
        !startKestrix(k, dir.path() + QStringLiteral("/kestrix"), view, true, c, t))
        return false;
    for (Side *s : {&ref, &batch, &k})
        if (!expect(*s, "ready", t, kStartTimeoutMs))
            return false;
    return true;
}

// Rows 1-3: both sides stream at the line rate for the same seconds. With
// x, the X server that shows Kestrix's windows: what it spends drawing them
// counts as Kestrix's.
void streamingRow(int row, const char *title, const char *view, bool switchTabs, double target, const Config &c,
                  Trouble &t, const kxbench::XServer *x = nullptr)
{
    std::printf("%d. %s\n", row, title);
    std::fflush(stdout);
    QTemporaryDir dir;
    Side k;
    Side ref;
    Side batch;
    if (!startRace(dir, k, ref, batch, view, c, t))
        return;
    const SimOptions device = pacedDevice();
    for (Side *s : {&k, &ref, &batch})
        s->sim->start(device, std::make_unique<kx::sim::RandomSource>(row));
    if (switchTabs) {
        sleepMs(kSwitchLeadMs);
        k.child.send("switch");
        if (!expect(k, "switched", t))
            return;
    }
    sleepMs(c.warmupMs);
    mark({&k, &ref, &batch});
    const double xBefore = x ? x->cpuSeconds() : 0;
    sleepMs((long long)(c.seconds * 1000));
    report({&k, &ref, &batch}, t);
    const double xSpent = x ? x->cpuSeconds() - xBefore : 0;
    k.cpu += xSpent;
    for (Side *s : {&k, &ref, &batch})
        s->sim->requestStop();
    for (Side *s : {&k, &ref, &batch})
        s->summary = s->sim->wait();
    for (Side *s : {&k, &ref, &batch})
        finishSide(*s, true, t);

    const double ratio = ref.share() > 0 ? k.share() / ref.share() : 0;
    std::printf("    Kestrix %.2f %% of a core, C loop %.2f %% (over %.1f s)\n", k.share() * 100, ref.share() * 100,
                k.wall);
    if (x)
        std::printf("    (of Kestrix's, the X server drawing its windows: %.2f %%)\n",
                    k.wall > 0 ? xSpent / k.wall * 100 : 0);
    verdicts.check(kxbench::format("%s: CPU <= %.1fx the C loop's", title, target), kxbench::format("%.2fx", ratio),
                   ratio > 0 && ratio <= target);
    std::printf("    (C loop with one reply write per read: %.2f %%; Kestrix %.2fx that)\n", batch.share() * 100,
                batch.share() > 0 ? k.share() / batch.share() : 0);
    for (const Side *s : {&k, &ref, &batch})
        printDevice(*s);
}

// Row 4: nothing comes; the port open, and closed. Each side shows its
// windows on an X server of its own, whose CPU counts as the side's, beside a
// bare Qt widget with a 50 ms timer on a third: the floor an idle Qt program
// stands on here.
bool startBareQt(Side &s, Trouble &t)
{
    s.name = "bare Qt";
    std::string error;
    if (!s.child.start({"--bare-qt"}, &error))
        t.set("cannot start the bare Qt side: " + error);
    return t.text.empty();
}

void idleRow(const Config &c, Trouble &t)
{
    std::printf("4. no data: port open, port closed (each on Xvfb of its own)\n");
    std::fflush(stdout);
    QTemporaryDir dir;
    Side open;
    Side closed;
    Side bare;
    Side ref;
    if (!dir.isValid() || !makeDevice(open, t) || !makeDevice(closed, t) || !makeDevice(ref, t))
        return t.set("no temporary folder or device");
    kxbench::XServer xOpen;
    kxbench::XServer xClosed;
    kxbench::XServer xBare;
    std::string why;
    if (!xOpen.start(why) ||
        !startKestrix(open, dir.path() + QStringLiteral("/open"), "no-echo", true, c, t) ||
        !xClosed.start(why) ||
        !startKestrix(closed, dir.path() + QStringLiteral("/closed"), "no-echo", false, c, t) ||
        !xBare.start(why) || !startBareQt(bare, t) || !startCLoop(ref, dir.path(), false, t)) {
        if (!why.empty())
            verdicts.unmeasured("idle, port open and closed (Xvfb)", why);
        return;
    }
    for (Side *s : {&ref, &open, &closed, &bare})
        if (!expect(*s, "ready", t, kStartTimeoutMs))
            return;
    sleepMs(c.warmupMs);
    const kxbench::XServer *servers[] = {&xOpen, &xClosed, &xBare};
    double xBefore[3];
    for (int i = 0; i < 3; ++i)
        xBefore[i] = servers[i]->cpuSeconds();
    mark({&open, &closed, &bare, &ref});
    sleepMs((long long)(c.seconds * 1000));
    report({&open, &closed, &bare, &ref}, t);
    Side *shown[] = {&open, &closed, &bare};
    double xShare[3];
    for (int i = 0; i < 3; ++i) {
        const double spent = servers[i]->cpuSeconds() - xBefore[i];
        xShare[i] = shown[i]->wall > 0 ? spent / shown[i]->wall : 0;
        shown[i]->cpu += spent;
    }
    for (Side *s : {&open, &closed, &bare, &ref})
        finishSide(*s, false, t);
    verdicts.check(kxbench::format("idle, port open: <= %.1f %% of a core", kIdleOpenTarget * 100),
                   kxbench::format("%.3f %%", open.share() * 100), open.share() <= kIdleOpenTarget);
    verdicts.check(kxbench::format("idle, port closed: <= %.1f %% of a core", kIdleClosedTarget * 100),
                   kxbench::format("%.3f %%", closed.share() * 100), closed.share() <= kIdleClosedTarget);
    std::printf("    (of those, their X servers: open %.3f %%, closed %.3f %%)\n", xShare[0] * 100,
                xShare[1] * 100);
    std::printf("    (bare Qt widget with a 50 ms timer: %.3f %%, its X server %.3f %%; Kestrix closed %.2fx that)\n",
                bare.share() * 100, xShare[2] * 100, bare.share() > 0 ? closed.share() / bare.share() : 0);
    std::printf("    (C loop waiting on its open port: %.3f %%)\n", ref.share() * 100);
}

// Row 5: the device sends as fast as the terminal takes bytes.
void bulkRow(const Config &c, Trouble &t)
{
    std::printf("5. bulk, unpaced, %lld frames\n", c.bulkFrames);
    std::fflush(stdout);
    QTemporaryDir dir;
    Side k;
    Side ref;
    Side batch;
    if (!startRace(dir, k, ref, batch, "no-echo", c, t))
        return;
    SimOptions device;
    device.frames = c.bulkFrames;
    device.framesPerWrite = kBulkFramesPerWrite;
    mark({&k, &ref, &batch});
    for (Side *s : {&k, &ref, &batch})
        s->sim->start(device, std::make_unique<kx::sim::RandomSource>(5));
    for (Side *s : {&k, &ref, &batch})
        s->summary = s->sim->wait();
    report({&k, &ref, &batch}, t);
    for (Side *s : {&k, &ref, &batch})
        finishSide(*s, true, t);

    const bool lossless = k.matches && k.summary.clean() && k.summary.framesSent == c.bulkFrames;
    const double rate = k.summary.framesPerSecond();
    verdicts.check(kxbench::format("bulk: >= %.0f frames/s with zero loss", kBulkTarget),
                   kxbench::format("%.0f frames/s, %s", rate, lossless ? "zero loss" : "LOSS"),
                   lossless && rate >= kBulkTarget);
    for (const Side *s : {&ref, &batch})
        std::printf("    %-8s %.0f frames/s, %s\n", s->name.c_str(), s->summary.framesPerSecond(),
                    s->matches && s->summary.clean() ? "zero loss" : "LOSS");
    // The sides end at different times, so their CPU is given as time, not as a share.
    std::printf("    CPU time for the run: Kestrix %.0f ms, C loop %.0f ms, C batch %.0f ms\n", k.cpu * 1000,
                ref.cpu * 1000, batch.cpu * 1000);
    for (const Side *s : {&k, &ref, &batch})
        printDevice(*s);
}

void usage()
{
    std::puts("usage: capture_road_bench\n"
              "Kestrix's capture road beside a plain C loop at 8533 frames/s in 1 ms bursts,\n"
              "with echo off, on, and on after a tab switch; idle shares; unpaced throughput.\n"
              "Environment: KX_LINK_BENCH_SECONDS, KX_LINK_BENCH_WARMUP_MS,\n"
              "KX_LINK_BENCH_BULK_FRAMES, KX_LINK_BENCH_ROWS (e.g. 1,5), KX_LINK_BENCH_WRAP.");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--exec") == 0 && argc >= 3) {
        // A tool in front of the Kestrix role: the descriptors stay as they are.
        ::execvp(argv[2], argv + 2);
        return 127;
    }
    if (argc == 5 && std::strcmp(argv[1], "--c-loop") == 0)
        return kxbench::runCLoop(argv[2], argv[3], std::strcmp(argv[4], "per-read") == 0);
    if (argc == 2 && std::strcmp(argv[1], "--bare-qt") == 0) {
        int qtArgc = 1;
        return kxbench::runBareQtSide(qtArgc, argv);
    }
    if (argc == 6 && std::strcmp(argv[1], "--kestrix") == 0) {
        kxbench::KestrixSideOptions o;
        o.device = argv[2];
        o.folder = argv[3];
        o.echo = std::strcmp(argv[4], "echo") == 0;
        o.analyzer = std::strcmp(argv[4], "analyzer") == 0;
        o.open = std::strcmp(argv[5], "open") == 0;
        int qtArgc = 1;
        return kxbench::runKestrixSide(qtArgc, argv, o);
    }
    if (argc > 1) {
        usage();
        return std::strcmp(argv[1], "--help") == 0 ? 0 : 1;
    }

    const Config c = readConfig();
    std::printf("capture road beside a plain C loop, same run: %.0f frames/s in 1 ms bursts "
                "(%.0f baud), %.0f s measured per row\n",
                kFramesPerSecond, kLineBaud, c.seconds);
    Trouble t;
    if (c.wants(1) && t.text.empty())
        streamingRow(1, "echo off", "no-echo", false, kEchoOffTarget, c, t);
    if (c.wants(2) && t.text.empty())
        streamingRow(2, "echo on and visible", "echo", false, kEchoOnTarget, c, t);
    if (c.wants(3) && t.text.empty())
        streamingRow(3, "echo on, after \"JTAG Log\" and back while bytes stream in", "echo", true, kEchoOnTarget, c, t);
    if (c.wants(4) && t.text.empty())
        idleRow(c, t);
    if (c.wants(5) && t.text.empty())
        bulkRow(c, t);
    if (c.wants(6) && t.text.empty()) {
        kxbench::XServer x;
        std::string why;
        if (x.start(why))
            streamingRow(6, "echo off, the analyzer window open and following (Xvfb)", "analyzer", false,
                         kAnalyzerTarget, c, t, &x);
        else
            verdicts.unmeasured("the analyzer window open and following (Xvfb)", why);
    }
    std::fflush(stdout);
    for (const std::string &l : t.lost)
        std::fprintf(stderr, "capture_road_bench: %s\n", l.c_str());
    if (!t.text.empty())
        std::fprintf(stderr, "capture_road_bench: %s\n", t.text.c_str());
    return !t.text.empty() ? 1 : !t.lost.empty() ? 2 : verdicts.exitCode();
}
