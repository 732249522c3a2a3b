// End to end on a pseudo-terminal: the simulated sniffer on its own thread,
// Kestrix's serial component and receive path on this thread's event loop.
// Prints the highest lossless frame rate, the reply latency beside a bare
// QSerialPort echo loop, and the CPU share of the receiving thread.

#include "core/capture_file.h"
#include "core/globals.h"
#include "link/qt_serial_component.h"
#include "link/receive_path.h"
#include "sniffer_sim.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using kx::sim::RunSummary;
using kx::sim::SimOptions;

constexpr double kLineBaud = 256000;          // the fastest rate of the list
// A byte costs ten bits on the line (start, eight data, stop) and a frame is three bytes, so a
// frame takes 30 bits: 256000 / 30 = 8533.3 frames/s.
constexpr double kLineFrames = kLineBaud / 30; // 8 533 frames/s
// 30 bits / 256000 baud = 117.19 us, cut to whole microseconds.
constexpr qint64 kFrameTimeUs = 117;          // one frame of line time at 256000 baud
constexpr int kGuardMs = 120000;

// RUSAGE_THREAD counts the calling thread alone, so the simulator's thread stays out of the
// figure. Both readings of a difference must therefore be taken on the same thread.
double threadCpuSeconds()
{
    rusage ru {};
    getrusage(RUSAGE_THREAD, &ru);
    const auto secs = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

struct Measured {
    RunSummary sim;
    double cpuShare = 0; // of one core, for this thread, over the run
};

// Runs the simulator to its end while this thread's loop serves the port.
Measured serve(kx::sim::SnifferSim &sim, const SimOptions &options,
               std::unique_ptr<kx::sim::SampleSource> source)
{
    QEventLoop loop;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Bounds the run: if the simulator never reports its end, the loop still quits after 120 s and
    // the stop request below follows.
    guard.start(kGuardMs);
    const double cpu0 = threadCpuSeconds();
    const qint64 t0 = kx::sim::monotonicNs();
    // The callback comes from the simulator's thread, so quit is posted to this thread's queue
    // instead of being called directly. A run that ends before exec() is entered still stops the
    // loop, because the posted call waits in the queue; a direct quit() at that moment would be
    // lost.
    sim.start(options, std::move(source), [&loop] {
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // Wall and CPU time are both read before wait(), so the share covers the serving loop and not
    // the joining of the simulator.
    const double wall = double(kx::sim::monotonicNs() - t0) / 1e9;
    const double cpu = threadCpuSeconds() - cpu0;
    sim.requestStop();
    Measured m{sim.wait(), 0};
    m.cpuShare = wall > 0 ? cpu / wall : 0;
    return m;
}

// Kestrix's side, wired as the window wires it.
class KestrixSide {
public:
    explicit KestrixSide(const QString &device)
        : m_com(nullptr, [device](int) { return device; }), m_path(m_g, m_com)
    {
        m_g.strCaptureFile = m_dir.filePath(QStringLiteral("bench.jtg"));
        // Connected before the port opens, so the first receive event already has a handler. Each
        // event hands everything Input() returns to handleBatch() as one batch; other events are
        // ignored.
        QObject::connect(&m_com, &kx::SerialComponent::OnComm, &m_com, [this] {
            if (m_com.CommEvent() == kx::SerialComponent::kEvReceive)
                m_path.handleBatch(m_com.Input());
        });
        m_com.setInBufferSize(4096);
        m_com.setSettings(QStringLiteral("256000,n,8,1"));
        m_open = m_com.setPortOpen(true);
    }
    bool open() const { return m_open; }
    // Reads the whole capture file from offset 0. measure() calls it once serve() has returned and
    // compares the bytes with the simulator's goodSamples.
    QByteArray capture() const
    {
        return kx::capture::readRange(m_g.strCaptureFile, 0, kx::capture::length(m_g.strCaptureFile));
    }

private:
    // Declaration order matters here: m_path is constructed from m_g and m_com, so both must come
    // before it. The folder comes first and is thus destroyed last, after the port and the receive
    // path that use files in it.
    QTemporaryDir m_dir;
    kx::Globals m_g;
    kx::QtSerialComponent m_com;
    kx::ReceivePath m_path;
    bool m_open = false;
};

// The least a program can do: read, answer each frame, write.
class BareEcho {
public:
    explicit BareEcho(const QString &device) : m_port(device)
    {
        QObject::connect(&m_port, &QSerialPort::readyRead, &m_port, [this] { onRead(); });
        // The rate is set only on a port that did open; a failure of either step leaves open()
        // false.
        m_open = m_port.open(QIODevice::ReadWrite) && m_port.setBaudRate(256000);
    }
    bool open() const { return m_open; }

private:
    // Takes frames of 0xAA, data, inverted data byte by byte. The state lives in members because a
    // read may end in the middle of a frame. Replies to all frames completed in one read leave in
    // a single write.
    void onRead()
    {
        const QByteArray in = m_port.readAll();
        QByteArray out;
        for (const char c : in) {
            const auto b = static_cast<quint8>(c);
            if (m_state == 0) {
                // Between frames, bytes other than 0xAA are dropped until the next 0xAA.
                m_state = b == 0xAA ? 1 : 0;
            } else if (m_state == 1) {
                m_data = b;
                m_state = 2;
            } else {
                // For AA 5A A5, ~A5 is 5A, which equals the data, so AC 00 is sent; a mismatch
                // sends ED 00. The cast is needed because ~ works on int, and the explicit length
                // because the reply contains a zero byte.
                out.append(quint8(~b) == m_data ? "\xAC\x00" : "\xED\x00", 2);
                m_state = 0;
            }
        }
        m_port.write(out);
        // Tries to send at once instead of leaving the bytes buffered until the event loop runs
        // again, which would add to the measured latency.
        m_port.flush();
    }
    QSerialPort m_port;
    bool m_open = false;
    int m_state = 0;
    quint8 m_data = 0;
};

// The floor of the machine: poll, read and answer in plain C on the same
// terminal, with no event loop, optionally with the per-event append.
Measured rawFloor(const SimOptions &o, bool appendEachEvent)
{
    auto sim = kx::sim::SnifferSim::create();
    QTemporaryDir dir;
    const QByteArray file = QFile::encodeName(dir.filePath(QStringLiteral("raw.jtg")));
    const int fd = ::open(QFile::encodeName(sim->slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    std::atomic<bool> done{false};
    const double cpu0 = threadCpuSeconds();
    const qint64 t0 = kx::sim::monotonicNs();
    // The flag is atomic because the callback sets it from the simulator's thread while this
    // thread polls it.
    sim->start(o, std::make_unique<kx::sim::RandomSource>(1), [&done] { done = true; });
    int state = 0;
    quint8 data = 0;
    char in[4096];
    char out[4096];
    while (!done) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms limit lets the loop look at the done flag again when no more input comes.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::read(fd, in, sizeof in);
        ssize_t replies = 0;
        for (ssize_t i = 0; i < n; ++i) {
            const auto b = static_cast<quint8>(in[i]);
            if (state == 0) {
                state = b == 0xAA ? 1 : 0;
            } else if (state == 1) {
                data = b;
                state = 2;
            } else {
                // The replies fit: 4096 bytes plus two carried over from an earlier read complete
                // at most 1366 frames, which is 2732 reply bytes.
                out[replies++] = quint8(~b) == data ? char(0xAC) : char(0xED);
                out[replies++] = 0;
                state = 0;
            }
        }
        [[maybe_unused]] ssize_t w = ::write(fd, out, std::size_t(replies));
        if (appendEachEvent && n > 0) {
            const int f = ::open(file.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            // One byte per three-byte frame, the size a batch of samples would have. The bytes are
            // raw input, not decoded samples, since only the cost of the append is measured.
            w = ::write(f, in, std::size_t(n / 3));
            ::close(f);
        }
    }
    const double wall = double(kx::sim::monotonicNs() - t0) / 1e9;
    Measured m{sim->wait(), (threadCpuSeconds() - cpu0) / wall};
    ::close(fd);
    return m;
}

std::unique_ptr<kx::sim::SampleSource> randomSamples()
{
    return std::make_unique<kx::sim::RandomSource>(1);
}

// Side must be constructible from a device path and have open(). The simulator is created first
// because the side opens its terminal, and so it also outlives the side.
template<typename Side>
Measured measure(const SimOptions &o, bool checkCapture = false)
{
    auto sim = kx::sim::SnifferSim::create();
    Side side(sim->slavePath());
    if (!sim || !side.open()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        std::exit(1);
    }
    Measured m = serve(*sim, o, randomSamples());
    // Compiled only for KestrixSide, as BareEcho has no capture(). The -1 makes lossless() fail,
    // since that asks for exactly zero unanswered frames.
    if constexpr (std::is_same_v<Side, KestrixSide>) {
        if (checkCapture && side.capture() != m.sim.goodSamples)
            m.sim.unanswered = -1; // marks a capture that lost or changed samples
    }
    return m;
}

bool lossless(const Measured &m) { return m.sim.clean() && m.sim.unanswered == 0; }

void throughput()
{
    SimOptions o;
    o.frames = 2'000'000;
    o.framesPerWrite = 64;
    std::vector<double> rates;
    bool allClean = true;
    for (int i = 0; i < 3; ++i) {
        const Measured m = measure<KestrixSide>(o, true);
        allClean = allClean && lossless(m);
        rates.push_back(m.sim.framesPerSecond());
    }
    // Sorted ascending, so rates[1] is the median of the three; the runs are therefore printed
    // from slowest to fastest, not in the order they ran.
    std::sort(rates.begin(), rates.end());
    std::printf("throughput, 64 frames per write, as fast as the terminal takes them:\n"
                "  median %.0f frames/s (runs %.0f, %.0f, %.0f), %s (target >= 1000000)\n",
                rates[1], rates[0], rates[1], rates[2],
                allClean ? "no loss, no wrong reply, capture exact" : "LOSS OR WRONG REPLIES");

    SimOptions paced = o;
    // The rate is given in bits: 1 000 000 frames of 30 bits are 30 000 000 baud. At that pace 64
    // frames take 64 us, so one burst matches the 64 frames per write taken over from o.
    paced.baud = 1'000'000.0 * 30; // 1 000 000 frames/s
    paced.burstUs = 64;
    const Measured m = measure<KestrixSide>(paced, true);
    std::printf("  paced at 1000000 frames/s: %.0f frames/s delivered, %s\n",
                m.sim.framesPerSecond(),
                lossless(m) ? "no loss, no wrong reply, capture exact" : "LOSS OR WRONG REPLIES");
}

void latency()
{
    SimOptions o;
    o.baud = kLineBaud;
    o.burstUs = kFrameTimeUs;
    o.framesPerWrite = 1;
    o.frames = 20000;
    std::printf("reply latency, one frame per write at %.0f frames/s:\n", kLineFrames);
    std::vector<double> ratios;
    for (int round = 0; round < 3; ++round) {
        // The two sides run back to back in each round, so the ratio compares runs made close
        // together in time.
        const Measured k = measure<KestrixSide>(o);
        const Measured b = measure<BareEcho>(o);
        // A bare p99 of zero gives a ratio of 0 rather than a division by zero.
        const double ratio = b.sim.latencyP99Us > 0 ? k.sim.latencyP99Us / b.sim.latencyP99Us : 0;
        ratios.push_back(ratio);
        std::printf("  kestrix p50 %.1f us p99 %.1f us | bare QSerialPort p50 %.1f us p99 %.1f us"
                    " | p99 ratio %.2f%s\n",
                    k.sim.latencyP50Us, k.sim.latencyP99Us, b.sim.latencyP50Us, b.sim.latencyP99Us,
                    ratio, lossless(k) && lossless(b) ? "" : " (LOSS)");
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  p99 ratio median %.2f, worst %.2f (target <= 1.5)\n", ratios[1], ratios.back());
}

void cpuShare()
{
    SimOptions o;
    o.baud = kLineBaud;
    // 8533.3 * 5 is cut to 42666 frames.
    o.frames = qint64(kLineFrames * 5); // five seconds
    o.framesPerWrite = 64;
    // 1 ms of line time is about 8.5 frames, well under the 64 allowed per write.
    o.burstUs = 1000;
    const Measured bursts = measure<KestrixSide>(o, true);
    const Measured bareBursts = measure<BareEcho>(o);
    const Measured rawBursts = rawFloor(o, false);
    const Measured rawAppend = rawFloor(o, true);
    // Baud and frame count stay as they were, so this is the same load cut into single frames.
    o.framesPerWrite = 1;
    o.burstUs = kFrameTimeUs;
    const Measured single = measure<KestrixSide>(o, true);
    const Measured bareSingle = measure<BareEcho>(o);
    std::printf("CPU share of the receiving thread at %.0f frames/s (bare QSerialPort echo beside):\n"
                "  1 ms bursts: %.2f%% of one core%s (target <= 3%%), bare %.2f%%\n"
                "  one frame per write: %.2f%% of one core%s, bare %.2f%%\n",
                kLineFrames, bursts.cpuShare * 100, lossless(bursts) ? "" : " (LOSS)",
                bareBursts.cpuShare * 100, single.cpuShare * 100,
                lossless(single) ? "" : " (LOSS)", bareSingle.cpuShare * 100);
    std::printf("  floor of this machine, 1 ms bursts: plain C poll/read/write %.2f%%,"
                " with an open/append/close per event %.2f%%\n",
                rawBursts.cpuShare * 100, rawAppend.cpuShare * 100);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Without arguments all three parts run; otherwise just those named, and several may be named
    // together. Missed targets show only in the printed text: the exit code is 1 only when
    // measure() cannot open a terminal.
    const bool all = args.size() < 2;
    if (all || args.contains(QLatin1String("throughput")))
        throughput();
    if (all || args.contains(QLatin1String("latency")))
        latency();
    if (all || args.contains(QLatin1String("cpu")))
        cpuShare();
    return 0;
}
