// kestrix-analyze beside md5sum of the same file, process against process,
// in interleaved rounds with the ratio taken within each round:
//   analyzer_bench [SAMPLES]               (default 100 000 000)
//   analyzer_bench --write KIND PATH [SAMPLES]   only writes a capture, to profile with
// on four captures: dense (whole sessions with a reset every 264 samples),
// reset-free (a debugger session that resets only at its start), one endless
// DR scan, and random bytes. Each runs pinned to one processor and to two
// (the first of those this process may use: pin the bench with taskset to
// idle ones); and on two captures of ARM debug traffic (SWD and a JTAG-DP
// reading and writing memory), the decode down to memory transactions on
// two processors at most md5sum's time, in at most 16 MB.
// Targets: text and jsonl at most 0.8x md5sum's time on one
// processor and 0.5x on two, never slower on two than on one, peak memory
// (the process's, standard input included) at most 16 MB, and the lines on
// two processors the same bytes as on one.
#include "process_rounds.h"
#include "verdicts.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using kxbench::Command;
using kxbench::format;
using kxbench::ProcessRun;
using kxbench::Processors;
using kxbench::RatioRange;

constexpr long long kDefaultSamples = 100'000'000;
constexpr int kRounds = 5;
constexpr double kOneProcessorTarget = 0.8;
constexpr double kTwoProcessorTarget = 0.5;
constexpr double kMoreProcessorsTarget = 1.0;
constexpr long kMemoryTargetKiB = 16 * 1024;

// Writes samples to a file through a buffer, TCK low then high per cycle, as
// a slow probe records it; stops at the length asked for.
class Traffic {
public:
    Traffic(std::FILE *file, long long samples) : m_file(file), m_left(samples) {}
    ~Traffic() { flush(); }
    bool full() const { return m_left <= 0; }
    long long left() const { return m_left; }
    bool ok() const { return m_ok; }

    void sample(std::uint8_t levels)
    {
        if (m_left <= 0)
            return;
        --m_left;
        m_buffer[m_used++] = levels;
        if (m_used == sizeof m_buffer)
            flush();
    }
    void cycle(bool tms, bool tdi = false, bool tdo = false)
    {
        const auto levels = std::uint8_t((tms ? 1 : 0) | (tdo ? 2 : 0) | (tdi ? 4 : 0));
        sample(levels);
        sample(levels | 8);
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

private:
    void flush()
    {
        if (m_used && std::fwrite(m_buffer, 1, m_used, m_file) != m_used)
            m_ok = false;
        m_used = 0;
    }
    std::FILE *m_file;
    long long m_left;
    std::uint8_t m_buffer[1 << 16];
    std::size_t m_used = 0;
    bool m_ok = true;
};

// Sessions as a host probing a two-device chain makes them: reset, the
// chain's IDCODEs with ones behind them, an IR scan of BYPASS, a BYPASS scan.
void dense(Traffic &t)
{
    std::uint32_t round = 0;
    const std::uint64_t idcodes = 0x4BA00477ull | (0x06BA5093ull << 32);
    while (!t.full()) {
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
}

// A debugger's session: one reset at its start, then instructions, data and
// now and then a long chain with a pause in it, never Test-Logic-Reset again.
// No instruction is a JTAG-DP's DPACC, APACC or ABORT (low four bits 0xA,
// 0xB, 0x8), so the capture is timed as JTAG scans, not as ARM debug traffic.
void resetFree(Traffic &t)
{
    std::uint32_t round = 0;
    t.tms("111110");
    while (!t.full()) {
        ++round;
        t.tms("1100");
        std::uint32_t instruction = round * 2654435761u >> 24;
        if ((instruction & 0x0E) == 0x0A || (instruction & 0x0F) == 0x08)
            instruction ^= 0x04;
        for (int i = 0; i < 8; ++i)
            t.cycle(i == 7, (instruction >> i) & 1, (round >> (i % 5)) & 1);
        t.tms("1100");
        t.shift(32, round * 7); // data
        t.tms("10");            // Update-DR, Run-Test/Idle
        if (round % 16 == 0) {
            t.tms("100");
            t.shift(600, round);
            t.tms("010");       // Pause-DR, Exit2-DR, Shift-DR
            t.shift(400, round + 1);
            t.tms("10");
        }
    }
}

// One DR scan that never ends: TMS stays low in Shift-DR.
void endlessScan(Traffic &t)
{
    t.tms("111110100");
    std::uint32_t seed = 1;
    while (!t.full()) {
        seed = seed * 1664525u + 1013904223u;
        t.cycle(false, seed >> 31, (seed >> 30) & 1);
    }
}

// A DR scan as long as the capture through a known two-device chain (IR
// lengths 4 and 5), ended at the capture's end: an IR scan loads BYPASS
// into device 0 and 0x2, a register of unknown length, into device 1, which
// then takes every bit of the DR scan but the first.
void longScanPerDevice(Traffic &t)
{
    t.tms("1111101100");
    for (int i = 0; i < 9; ++i)
        t.cycle(i == 8, (0x2F >> i) & 1, i == 0);
    t.tms("1100");
    std::uint32_t seed = 3;
    while (t.left() > 6) {
        seed = seed * 1664525u + 1013904223u;
        t.cycle(false, seed >> 31, (seed >> 30) & 1);
    }
    t.cycle(true);
    t.tms("10");
}

// One DR scan right after reset that fills the capture and then ends: a
// chain read, as long as a scan can be, through one device without an
// IDCODE (its BYPASS bit), so TDO returns TDI one bit late and the whole
// scan is read to find where the chain ends.
void longChainRead(Traffic &t)
{
    t.tms("111110100");
    std::uint32_t seed = 5;
    bool previous = false;
    while (t.left() > 6) {
        seed = seed * 1664525u + 1013904223u;
        const bool tdi = (seed >> 31) != 0;
        t.cycle(false, tdi, previous);
        previous = tdi;
    }
    t.cycle(true);
    t.tms("10");
}

void randomBytes(Traffic &t)
{
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    while (!t.full()) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (int k = 0; k < 8; ++k)
            t.sample(std::uint8_t(x >> (8 * k)));
    }
}

// ARM debug traffic: a debugger reading and writing memory in blocks, as
// OpenOCD's mdw and mww do (SELECT, CSW and TAR once a block, then the data
// register over and over), for the decode down to memory transactions.
void swdPacket(Traffic &t, bool ap, bool read, int a, std::uint32_t data)
{
    const unsigned addr = unsigned(a >> 2) & 3;
    const unsigned parity = (unsigned(ap) ^ unsigned(read) ^ (addr & 1) ^ (addr >> 1)) & 1;
    const unsigned request = 1u | unsigned(ap) << 1 | unsigned(read) << 2 | addr << 3 | parity << 5 | 1u << 7;
    for (int i = 0; i < 8; ++i)
        t.cycle((request >> i) & 1);
    t.cycle(true);               // turnaround
    t.tms("100");                // ACK OK
    if (!read)
        t.cycle(true);           // turnaround
    for (int i = 0; i < 32; ++i)
        t.cycle((data >> i) & 1);
    t.cycle(__builtin_popcount(data) & 1);
    if (read)
        t.cycle(true);           // turnaround
    t.tms("00");
}

void swdMemory(Traffic &t)
{
    for (int i = 0; i < 56; ++i)
        t.cycle(true);
    t.tms("00");
    std::uint32_t address = 0x20000000, seed = 1;
    for (bool write = false; !t.full(); write = !write) {
        swdPacket(t, false, false, 0x8, 0);                 // SELECT
        swdPacket(t, true, false, 0x0, 0x23000012);         // CSW: 32 bits, increment
        swdPacket(t, true, false, 0x4, address);            // TAR
        for (int i = 0; i < 256; ++i)
            swdPacket(t, true, !write, 0xC, seed = seed * 1664525u + 1013904223u);
        if (!write)
            swdPacket(t, false, true, 0xC, seed);           // RDBUFF
        address = 0x20000000 + ((address + 1024) & 0xFFFF);
    }
}

// A JTAG-DP alone in the chain: each access a 35-bit DR scan from
// Run-Test/Idle, the ACK and the previous result coming back on TDO.
void jtagDpScan(Traffic &t, bool ir, std::uint64_t tdi, std::uint64_t tdo, int bits)
{
    t.tms(ir ? "1100" : "100");
    for (int i = 0; i < bits; ++i)
        t.cycle(i == bits - 1, (tdi >> i) & 1, (tdo >> i) & 1);
    t.tms("10");
}

void jtagDpMemory(Traffic &t)
{
    t.tms("111110");
    auto access = [&t](bool read, int a, std::uint32_t data, std::uint32_t result) {
        jtagDpScan(t, false, std::uint64_t(read) | std::uint64_t(a >> 2) << 1 | std::uint64_t(data) << 3,
                   0b010 | std::uint64_t(result) << 3, 35);
    };
    std::uint32_t address = 0x20000000, seed = 1;
    for (bool write = false; !t.full(); write = !write) {
        jtagDpScan(t, true, 0xA, 0x1, 4);                   // DPACC
        access(false, 0x8, 0, 0);                           // SELECT
        jtagDpScan(t, true, 0xB, 0x1, 4);                   // APACC
        access(false, 0x0, 0x23000012, 0);                  // CSW
        access(false, 0x4, address, 0);                     // TAR
        for (int i = 0; i < 256; ++i)
            access(!write, 0xC, seed, seed * 7u), seed = seed * 1664525u + 1013904223u;
        address = 0x20000000 + ((address + 1024) & 0xFFFF);
    }
}

struct Shape {
    const char *name;
    void (*make)(Traffic &);
};

constexpr Shape kShapes[] = {
    {"dense", dense}, {"reset-free", resetFree}, {"endless-scan", endlessScan}, {"random", randomBytes}};

bool writeCapture(const Shape &shape, const std::string &path, long long samples)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok;
    {
        Traffic t(file, samples);
        shape.make(t);
        ok = t.ok();
    }
    return std::fclose(file) == 0 && ok;
}

bool sameBytes(const std::string &a, const std::string &b)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> fa(std::fopen(a.c_str(), "rb"), std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> fb(std::fopen(b.c_str(), "rb"), std::fclose);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa.get());
        const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb.get());
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0)
            return false;
        if (na == 0)
            return true;
    }
}

Command analyze(const char *format, const std::string &input, const Processors &on)
{
    Command c;
    c.argv = {KX_ANALYZE_EXE, "--format", format, input};
    c.on = &on;
    return c;
}

// The runs of one capture: md5sum and both formats on one processor, both
// formats on two, in turns within each round.
void measureShape(const Shape &shape, const std::string &path, const Processors &one, const Processors &two,
                  kxbench::Verdicts &verdicts)
{
    std::printf("%s capture:\n", shape.name);
    enum { Md5, Text1, Jsonl1, Text2, Jsonl2, Runs };
    std::vector<Command> commands(Runs);
    commands[Md5].argv = {"md5sum", path};
    commands[Md5].on = &one;
    commands[Text1] = analyze("text", path, one);
    commands[Jsonl1] = analyze("jsonl", path, one);
    commands[Text2] = analyze("text", path, two);
    commands[Jsonl2] = analyze("jsonl", path, two);
    const auto runs = kxbench::interleavedRounds(commands, kRounds);

    long peakKiB = 0;
    bool allRan = true;
    RatioRange ratio[Runs], twoOverOne[2], cpuRatio[Runs];
    for (int r = 0; r < kRounds; ++r) {
        const double md5 = runs[Md5][std::size_t(r)].wallSeconds;
        const double md5Cpu = runs[Md5][std::size_t(r)].cpuSeconds;
        for (int c = 0; c < Runs; ++c) {
            const ProcessRun &run = runs[std::size_t(c)][std::size_t(r)];
            allRan = allRan && run.ok();
            if (c != Md5)
                peakKiB = std::max(peakKiB, run.peakKiB);
            ratio[c].add(run.wallSeconds / md5);
            if (md5Cpu > 0)
                cpuRatio[c].add(run.cpuSeconds / md5Cpu);
        }
        twoOverOne[0].add(runs[Text2][std::size_t(r)].wallSeconds / runs[Text1][std::size_t(r)].wallSeconds);
        twoOverOne[1].add(runs[Jsonl2][std::size_t(r)].wallSeconds / runs[Jsonl1][std::size_t(r)].wallSeconds);
    }
    double md5Seconds = 0;
    for (const ProcessRun &run : runs[Md5])
        md5Seconds += run.wallSeconds / kRounds;
    std::printf("  md5sum takes %.3f s on average; time over md5sum's in each round:\n", md5Seconds);
    const char *what[Runs] = {"", "text, 1 processor", "jsonl, 1 processor", "text, 2 processors",
                              "jsonl, 2 processors"};
    const std::string name = shape.name;
    if (!allRan) {
        verdicts.unmeasured(name + ": every run", "a run failed");
        return;
    }
    for (int c = Text1; c < Runs; ++c) {
        const double target = c <= Jsonl1 ? kOneProcessorTarget : kTwoProcessorTarget;
        verdicts.check(format("%s %s <= %.1fx md5sum", shape.name, what[c], target), ratio[c].text(),
                       ratio[c].median() <= target);
    }
    // On a machine busy with other work a process waits for its processor
    // too: the CPU time it took says what it costs, beside the wall time
    // the targets are held to.
    std::printf("  CPU time over md5sum's, 1 processor: text %s, jsonl %s\n", cpuRatio[Text1].text().c_str(),
                cpuRatio[Jsonl1].text().c_str());
    for (int f = 0; f < 2; ++f)
        verdicts.check(format("%s %s: 2 processors <= %.1fx 1 processor", shape.name, f ? "jsonl" : "text",
                              kMoreProcessorsTarget),
                       twoOverOne[f].text(), twoOverOne[f].median() <= kMoreProcessorsTarget);

    // Memory from standard input too, which is read once, and the lines on
    // two processors against those on one.
    Command fromInput = analyze("text", "-", one);
    fromInput.standardInput = path;
    const ProcessRun piped = kxbench::runProcess(fromInput);
    peakKiB = std::max(peakKiB, piped.peakKiB);
    verdicts.check(format("%s peak memory <= %ld KiB", shape.name, kMemoryTargetKiB),
                   format("%ld KiB", peakKiB), piped.ok() && peakKiB <= kMemoryTargetKiB);
    bool same = true;
    for (const char *f : {"text", "jsonl"}) {
        Command single = analyze(f, path, one), parted = analyze(f, path, two);
        single.standardOutput = path + ".one";
        parted.standardOutput = path + ".two";
        same = same && kxbench::runProcess(single).ok() && kxbench::runProcess(parted).ok() &&
               sameBytes(single.standardOutput, parted.standardOutput);
        std::remove(single.standardOutput.c_str());
        std::remove(parted.standardOutput.c_str());
    }
    verdicts.check(format("%s lines on 2 processors == on 1", shape.name), same ? "same bytes" : "DIFFERENT",
                   same);
}

// Scans as long as the capture, whose lines are written from their spill
// files: each format's peak memory, the chain given and not.
constexpr Shape kLongScanShapes[] = {
    {"endless-scan", endlessScan}, {"long-scan-per-device", longScanPerDevice}, {"long-chain-read", longChainRead}};

void measureLongScanMemory(const Shape &shape, const std::string &path, const Processors &one,
                           kxbench::Verdicts &verdicts)
{
    std::printf("%s capture, peak memory:\n", shape.name);
    for (const char *chain : {"", "4,5"})
        for (const char *f : {"text", "jsonl", "csv"}) {
            Command c = analyze(f, path, one);
            if (*chain)
                c.argv.insert(c.argv.end() - 1, {"--chain", chain});
            const ProcessRun run = kxbench::runProcess(c);
            verdicts.check(format("%s %s%s%s peak memory <= %ld KiB", shape.name, f, *chain ? " --chain " : "", chain,
                                  kMemoryTargetKiB),
                           run.ok() ? format("%ld KiB", run.peakKiB) : std::string("the run failed"),
                           run.ok() && run.peakKiB <= kMemoryTargetKiB);
        }
}

constexpr Shape kDebugShapes[] = {{"swd-memory", swdMemory}, {"jtag-dp-memory", jtagDpMemory}};
// The ARM debug layers decode on one thread; on two processors they keep
// up with md5sum on the same file.
constexpr double kDebugTarget = 1.0;

// The whole decode down to memory transactions beside md5sum, on two
// processors, and its memory.
void measureDebugShape(const Shape &shape, const std::string &path, const Processors &one, const Processors &two,
                       kxbench::Verdicts &verdicts)
{
    std::printf("%s capture:\n", shape.name);
    // md5sum and the decode on two processors, and both again on one (a
    // figure beside the target, for what the second processor gives).
    constexpr std::size_t kMd5Two = 0, kDecodeTwo = 1, kMd5One = 2, kDecodeOne = 3, kCommands = 4;
    std::vector<Command> commands(kCommands);
    for (std::size_t c = 0; c < kCommands; ++c) {
        commands[c].argv = c == kMd5Two || c == kMd5One
                               ? std::vector<std::string>{"md5sum", path}
                               : std::vector<std::string>{KX_ANALYZE_EXE, "--format", "jsonl", "--layer", "mem", path};
        commands[c].on = c == kMd5Two || c == kDecodeTwo ? &two : &one;
    }
    const auto runs = kxbench::interleavedRounds(commands, kRounds);
    RatioRange ratio, oneRatio;
    long peakKiB = 0;
    bool allRan = true;
    for (int r = 0; r < kRounds; ++r) {
        const auto at = std::size_t(r);
        for (std::size_t c = 0; c < kCommands; ++c)
            allRan = allRan && runs[c][at].ok();
        peakKiB = std::max(peakKiB, runs[kDecodeTwo][at].peakKiB);
        ratio.add(runs[kDecodeTwo][at].wallSeconds / runs[kMd5Two][at].wallSeconds);
        oneRatio.add(runs[kDecodeOne][at].wallSeconds / runs[kMd5One][at].wallSeconds);
    }
    const std::string name = shape.name;
    if (!allRan) {
        verdicts.unmeasured(name + ": every run", "a run failed");
        return;
    }
    std::printf("  jsonl --layer mem, 1 processor, over md5sum on it: %s\n", oneRatio.text().c_str());
    verdicts.check(format("%s jsonl --layer mem, 2 processors <= %.1fx md5sum", shape.name, kDebugTarget),
                   ratio.text(), ratio.median() <= kDebugTarget);
    verdicts.check(format("%s peak memory <= %ld KiB", shape.name, kMemoryTargetKiB), format("%ld KiB", peakKiB),
                   peakKiB <= kMemoryTargetKiB);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 3 && std::strcmp(argv[1], "--write") == 0) {
        const long long n = argc > 4 ? std::atoll(argv[4]) : kDefaultSamples;
        for (const Shape &shape : kShapes)
            if (std::strcmp(shape.name, argv[2]) == 0)
                return writeCapture(shape, argv[3], n) ? 0 : 1;
        for (const Shape &shape : kDebugShapes)
            if (std::strcmp(shape.name, argv[2]) == 0)
                return writeCapture(shape, argv[3], n) ? 0 : 1;
        for (const Shape &shape : kLongScanShapes)
            if (std::strcmp(shape.name, argv[2]) == 0)
                return writeCapture(shape, argv[3], n) ? 0 : 1;
        std::fprintf(stderr, "analyzer_bench: no capture called %s\n", argv[2]);
        return 1;
    }
    const long long samples = argc > 1 ? std::atoll(argv[1]) : kDefaultSamples;
    const Processors all = kxbench::allowedProcessors();
    const Processors one = kxbench::firstOf(all, 1);
    const Processors two = kxbench::firstOf(all, 2);
    std::printf("kestrix-analyze beside md5sum, %lld samples a capture, %d interleaved rounds; "
                "1 processor: %s, 2 processors: %s\n",
                samples, kRounds, kxbench::describe(one).c_str(), kxbench::describe(two).c_str());
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "analyzer_bench: no temporary folder\n");
        return 1;
    }
    kxbench::Verdicts verdicts("analyzer_bench");
    for (const Shape &shape : kShapes) {
        const std::string path = dir.filePath(QString::fromLatin1(shape.name) + ".jtg").toStdString();
        if (!writeCapture(shape, path, samples)) {
            std::fprintf(stderr, "analyzer_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        measureShape(shape, path, one, two, verdicts);
        std::remove(path.c_str());
    }
    for (const Shape &shape : kLongScanShapes) {
        const std::string path = dir.filePath(QString::fromLatin1(shape.name) + ".jtg").toStdString();
        if (!writeCapture(shape, path, samples)) {
            std::fprintf(stderr, "analyzer_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        measureLongScanMemory(shape, path, one, verdicts);
        std::remove(path.c_str());
    }
    for (const Shape &shape : kDebugShapes) {
        const std::string path = dir.filePath(QString::fromLatin1(shape.name) + ".jtg").toStdString();
        if (!writeCapture(shape, path, samples)) {
            std::fprintf(stderr, "analyzer_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        measureDebugShape(shape, path, one, two, verdicts);
        std::remove(path.c_str());
    }
    return verdicts.exitCode();
}
