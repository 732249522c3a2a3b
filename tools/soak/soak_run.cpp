/*
 * Forks the simulated sniffer into a child process, lets the program's main window capture from it
 * over a pseudo-terminal, and compares what the two sides saw. The child leaves its counts and
 * good samples in two files in a temporary folder, and its exit status tells whether it had a
 * source to play. Meanwhile the parent's event loop serves the window and takes the memory and
 * refresh figures. The order matters: fork before the window is built, and read the files only
 * after the child has ended.
 */
#include "soak_run.h"

#include "core/status_panels.h"
#include "core/capture_file.h"
#include "core/dialogs.h"
#include "headless_seams.h"
#include "core/program.h"
#include "core/scratch_folder.h"
#include "core/settings_store.h"
#include "core/tick_source.h"
#include "link/serial_link.h"
#include "link/receive_road.h"
#include "sample_source.h"
#include "ui/main_window.h"
#include "ui/status_bar_panels.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kxsoak {

namespace {

constexpr int kChildPollMs = 100;
// Time allowed beyond the planned length before the child is taken to hang.
constexpr qint64 kGuardExtraMs = 120 * 1000;
constexpr int kSettleMs = 200;
// The middle of 1 to kMaxNoiseRun, which is the mean when the lengths are equally likely; a
// maximum of 8 would give 4.5.
constexpr double kMeanNoiseRun = (1 + kx::sim::FrameBuilder::kMaxNoiseRun) / 2.0;
constexpr double kBitsPerByte = 10;
constexpr int kHighestBaudIndex = 15;

using kx::headless::MemoryStore;
using kx::headless::QuietDialogs;

qint64 residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // The line reads like "VmRSS:   81234 kB": the label is cut off, the blanks trimmed, and
        // the first word is the number.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double cpuSeconds()
{
    // User and system time of this process alone; the work of the simulated device in the child is
    // not in it.
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank: with 5 values, 0.50 gives ceil(2.5) - 1 = 2, the middle one, and 0.99 gives
    // ceil(4.95) - 1 = 4, the largest.
    const auto i = std::size_t(std::ceil(p * double(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

kx::sim::SimOptions deviceOptions(const SoakOptions &o)
{
    kx::sim::SimOptions s;
    // Noise takes line time too; the line runs a little faster so that the
    // frames still come at the frame rate asked for.
    const double bytesPerFrame = 3 + o.noise * kMeanNoiseRun;
    // For example, with noise 0.01 and a mean run of 4.5 a frame takes 3.045 bytes, so 1000
    // frames/s needs 30450 baud.
    s.baud = o.framesPerSecond * bytesPerFrame * kBitsPerByte;
    // A fixed count lets the child end by itself and gives lossless() an exact number to compare
    // with.
    s.frames = qint64(std::llround(o.framesPerSecond * double(o.seconds)));
    s.faults.badShare = o.badShare;
    s.faults.noise = o.noise;
    s.seed = o.seed;
    return s;
}

// The child's side: the device runs, then leaves its figures in files.
[[noreturn]] void runDevice(kx::sim::SnifferSim &sim, const kx::sim::SimOptions &options,
                            quint64 seed, const QString &dir)
{
    QString error;
    auto source = kx::sim::makeSource(QStringLiteral("jtag"), seed, false, &error);
    kx::sim::RunSummary s;
    if (source)
        s = sim.run(options, *source);
    QFile counts(dir + QStringLiteral("/device.txt"));
    if (counts.open(QIODevice::WriteOnly)) {
        // readDevice splits this line at single blanks and takes the nine fields by position, so
        // their order must be the same in both places.
        counts.write(QByteArray::number(s.framesSent) + ' ' + QByteArray::number(s.accepted) + ' ' +
                     QByteArray::number(s.rejected) + ' ' + QByteArray::number(s.unanswered) + ' ' +
                     QByteArray::number(s.wrongReplies) + ' ' + QByteArray::number(s.latencyP50Us) +
                     ' ' + QByteArray::number(s.latencyP99Us) + ' ' + QByteArray::number(s.seconds) +
                     ' ' + QByteArray::number(int(s.deviceClosed)));
        counts.close();
    }
    QFile good(dir + QStringLiteral("/good.bin"));
    if (good.open(QIODevice::WriteOnly)) {
        good.write(s.goodSamples);
        // The files are closed by hand because _exit runs no destructors and would lose buffered
        // bytes. It also keeps the child from destroying its copies of the parent's objects, such
        // as the QTemporaryDir, which would remove the folder the parent still has to read.
        good.close();
    }
    ::_exit(source ? 0 : 2);
}

bool readDevice(const QString &dir, kx::sim::RunSummary &s)
{
    QFile counts(dir + QStringLiteral("/device.txt"));
    QFile good(dir + QStringLiteral("/good.bin"));
    if (!counts.open(QIODevice::ReadOnly) || !good.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> f = counts.readAll().split(' ');
    // A line cut short has fewer fields and is refused before it is indexed.
    if (f.size() < 9)
        return false;
    s.framesSent = f[0].toLongLong();
    s.accepted = f[1].toLongLong();
    s.rejected = f[2].toLongLong();
    s.unanswered = f[3].toLongLong();
    s.wrongReplies = f[4].toLongLong();
    s.latencyP50Us = f[5].toDouble();
    s.latencyP99Us = f[6].toDouble();
    s.seconds = f[7].toDouble();
    s.deviceClosed = f[8].toInt() != 0;
    s.goodSamples = good.readAll();
    return true;
}

// The program's side: the window captures until the device has finished.
class ProgramSide {
public:
    ProgramSide(const QString &dir, const QString &slave)
        : m_scratch(dir + QStringLiteral("/TempData"), dir + QStringLiteral("/cache")),
          m_program(m_store, m_ticks, m_scratch)
    {
        m_scratch.prepare();
        m_program.initialise();
        m_program.settings.baudIndex = kHighestBaudIndex;
        // The pointer is kept so that start() and stop() can ask the link for its state. Port 1
        // leads to the simulated device; other numbers get an empty path.
        auto makeLink = [this, slave](kx::ReceiveRoad &road, QObject *parent) {
            m_link = new kx::SerialLink(road, parent, [slave](int port) { return port == 1 ? slave : QString(); });
            return m_link;
        };
        m_window = std::make_unique<kx::MainWindow>(m_program, kx::WindowSeams{&m_dialogs, nullptr, makeLink});
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            qWarning("the window was not exposed");
    }

    bool start(bool echo)
    {
        // The controls are found by object name, so these names must match those set in the
        // window. click() flips the box, so echo comes on only if the box starts clear.
        if (echo)
            m_window->findChild<QCheckBox *>(QStringLiteral("chkIfShowRxData"))->click();
        m_window->findChild<QPushButton *>(QStringLiteral("cmdOpenCom"))->click();
        if (auto *timer = m_window->findChild<QTimer *>(QStringLiteral("ReadTimer"))) {
            // Room for 65536 ticks is set aside at once, so the vector does not move during the
            // run until that many have come.
            m_intervals.reserve(1 << 16);
            m_sinceTick.start();
            QObject::connect(timer, &QTimer::timeout, m_window.get(), [this] {
                // The first interval runs from this set-up to the first tick; later ones run from
                // tick to tick.
                m_intervals.push_back(double(m_sinceTick.nsecsElapsed()) / 1e6);
                m_sinceTick.restart();
            });
        }
        return m_link->isOpen();
    }

    QString reason() const
    {
        return m_dialogs.shown.join(u' ') + u' ' + m_window->status().panelText(kx::kLinkPanel);
    }
    kx::MainWindow &window() { return *m_window; }
    kx::Program &program() { return m_program; }
    const std::vector<double> &intervals() const { return m_intervals; }

    void stop()
    {
        // The same button opens and closes the port, so a click on a closed port would open it.
        if (m_link->isOpen())
            m_window->findChild<QPushButton *>(QStringLiteral("cmdOpenCom"))->click();
    }

private:
    // The order of these members matters: m_program is built from the three before it, and
    // m_window, which uses m_program and m_dialogs, comes after both and so is destroyed before
    // them.
    MemoryStore m_store;
    kx::SystemTickSource m_ticks;
    kx::ScratchFolder m_scratch;
    kx::Program m_program;
    QuietDialogs m_dialogs;
    // Set by makeLink; this class does not delete it.
    kx::Link *m_link = nullptr;
    std::unique_ptr<kx::MainWindow> m_window;
    std::vector<double> m_intervals;
    QElapsedTimer m_sinceTick;
};

// Serves the window's events until the child has ended; takes the early
// memory figure on the way.
bool waitForDevice(pid_t child, const SoakOptions &o, SoakReport &r, QElapsedTimer &clock)
{
    QEventLoop loop;
    bool ended = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        int status = 0;
        // WNOHANG keeps the event loop free to serve the window. Only a normal exit with status 0
        // counts as ended; runDevice gives 2 when it had no source.
        if (::waitpid(child, &status, WNOHANG) == child) {
            ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            loop.quit();
        }
    });
    poll.start(kChildPollMs);
    // The mark never lies beyond half the run: with a mark of 60 s, a run of 20 s is measured at
    // 10 s. A run of 1 s gives 1 / 2 = 0, which is raised to 1 ms below.
    const qint64 early = std::min<qint64>(o.earlyMarkSeconds, o.seconds / 2) * 1000;
    QTimer::singleShot(std::max<qint64>(early, 1), &loop, [&] {
        r.rssEarlyKb = residentKb();
        r.earlySeconds = double(clock.elapsed()) / 1000;
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        loop.quit();
    });
    // A run of 600 s is cut off after 720 s. The handler kills and reaps the child and leaves
    // ended false, which runSoak reports as an error.
    guard.start(o.seconds * 1000 + kGuardExtraMs);
    loop.exec();
    return ended;
}

void fillRefresh(const std::vector<double> &intervals, SoakReport &r)
{
    r.refreshTicks = qint64(intervals.size());
    r.refreshP50Ms = percentile(intervals, 0.50);
    r.refreshP99Ms = percentile(intervals, 0.99);
    // max_element on an empty vector returns end(), which must not be read.
    r.refreshMaxMs = intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end());
}

} // namespace

bool SoakReport::lossless() const
{
    // The checks cover each other's gaps. The sums show that each planned frame was sent and
    // answered, accepted against goodSamples shows that no good frame was refused, and
    // captureMatches compares the bytes themselves, which equal counts cannot vouch for.
    return error.isEmpty() && device.unanswered == 0 && device.wrongReplies == 0 &&
           device.framesSent == framesPlanned &&
           device.accepted + device.rejected == device.framesSent &&
           device.accepted == device.goodSamples.size() && captureMatches && pendingSamples == 0 &&
           portStayedOpen;
}

QString SoakReport::text() const
{
    QString t;
    if (!error.isEmpty())
        t += QStringLiteral("ERROR: %1\n").arg(error);
    t += QStringLiteral("frames planned:   %1\n").arg(framesPlanned);
    t += device.text();
    t += QStringLiteral("device seconds:   %1 (%2 frames/s)\n")
             .arg(device.seconds, 0, 'f', 1)
             .arg(device.framesPerSecond(), 0, 'f', 0);
    t += QStringLiteral("capture file:     %1 samples, %2 the accepted samples\n")
             .arg(captureLength)
             .arg(captureMatches ? QStringLiteral("equal to") : QStringLiteral("NOT equal to"));
    t += QStringLiteral("pending samples:  %1; port open to the end: %2\n")
             .arg(pendingSamples)
             .arg(portStayedOpen ? QStringLiteral("yes") : QStringLiteral("no"));
    t += QStringLiteral("panel 2:          \"%1\"\n").arg(linkPanel);
    t += QStringLiteral("RSS:              %1 KiB at %2 s, %3 KiB at %4 s (growth %5 KiB)\n")
             .arg(rssEarlyKb)
             .arg(earlySeconds, 0, 'f', 0)
             .arg(rssEndKb)
             .arg(endSeconds, 0, 'f', 0)
             .arg(rssEndKb - rssEarlyKb);
    t += QStringLiteral("CPU share:        %1 % of one core\n").arg(cpuShare * 100, 0, 'f', 2);
    t += QStringLiteral("refresh interval: %1 ticks, p50 %2 ms, p99 %3 ms, max %4 ms\n")
             .arg(refreshTicks)
             .arg(refreshP50Ms, 0, 'f', 1)
             .arg(refreshP99Ms, 0, 'f', 1)
             .arg(refreshMaxMs, 0, 'f', 1);
    return t;
}

SoakReport runSoak(const SoakOptions &o)
{
    SoakReport r;
    QTemporaryDir dir;
    QString error;
    auto sim = kx::sim::SnifferSim::create(&error);
    if (!sim || !dir.isValid()) {
        r.error = QStringLiteral("no pseudo-terminal: %1").arg(error);
        return r;
    }
    const kx::sim::SimOptions device = deviceOptions(o);
    r.framesPlanned = device.frames;

    // The child only runs the device's plain code; it touches nothing of Qt's GUI.
    const pid_t child = ::fork();
    if (child < 0) {
        r.error = QStringLiteral("fork failed");
        return r;
    }
    // runDevice does not return, so only the parent goes on below.
    if (child == 0)
        runDevice(*sim, device, o.seed, dir.path());

    // The parent still holds its own copy of the terminal's master end through sim, so the child's
    // exit does not hang up the port.
    ProgramSide side(dir.path(), sim->slavePath());
    // The child sends nothing until a listener holds the terminal open, so no frames are lost
    // while the window is being built.
    if (!side.start(o.echo)) {
        // With no listener the child would wait on, so it is killed and reaped before returning.
        r.error = QStringLiteral("the port did not open: %1").arg(side.reason());
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return r;
    }
    QElapsedTimer clock;
    clock.start();
    // Taken once the port is open, so the cost of building the window stays out of the CPU share.
    const double cpu0 = cpuSeconds();
    const bool ended = waitForDevice(child, o, r, clock);
    // Lets the window handle what it still has queued before the final figures are taken.
    QTest::qWait(kSettleMs);

    r.endSeconds = double(clock.elapsed()) / 1000;
    // For example 30 s of CPU time over 600.2 s is a share just under 0.05.
    r.cpuShare = (cpuSeconds() - cpu0) / r.endSeconds;
    r.rssEndKb = residentKb();
    fillRefresh(side.intervals(), r);
    // The port state has to be read before stop(), which closes the port.
    r.portStayedOpen = side.window().link().isOpen();
    r.pendingSamples = side.program().capture.heldSamples();
    r.linkPanel = side.window().status().panelText(kx::kLinkPanel);
    side.stop();

    if (!ended || !readDevice(dir.path(), r.device)) {
        r.error = QStringLiteral("the simulated device did not finish its run");
        return r;
    }
    const QString capture = side.program().capture.path();
    r.captureLength = kx::capture::length(capture);
    // The lengths are compared first, so the file is read back only when they agree.
    r.captureMatches = r.captureLength == r.device.goodSamples.size() &&
                       kx::capture::readRange(capture, 0, r.captureLength) == r.device.goodSamples;
    return r;
}

} // namespace kxsoak
