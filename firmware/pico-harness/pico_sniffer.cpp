/*
 * Runs the emulator as a Node child process and joins its link to the master side of a
 * pseudo-terminal whose slave side a host opens. launch() writes the stimulus to a temporary file
 * and starts the child on three pipes: host bytes in, link bytes out, and reports on its stderr.
 * start() then leaves the traffic to bridge() on a thread, while runStepped() exchanges it on the
 * caller's thread. Both feed reports into m_figures under m_figuresLock, and stop() reaps the
 * child and removes the file.
 */
#include "pico_sniffer.h"

#include "line_io.h"
#include "pty_device.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kx::pico {

namespace {

// Also bounds how long bridge() takes to notice m_stop or to retry bytes the child's pipe refused.
constexpr int kPollMs = 20;
// A step of the harness's stepped run: its emulated time (a double), the
// bytes its link sent (then those bytes) and its flags.
constexpr size_t kStepHeaderBytes = 16;
// Bits of the flags word. runStepped() tests the settled bit first, so a step carrying both still
// sets m_settled.
constexpr quint32 kStepSettled = 1;
constexpr quint32 kStepRunMsReached = 2;
// Far more than one step's link carries (some tens of bytes).
constexpr quint32 kMostStepBytes = 1 << 20;
// Only an emulator that has hung takes this long over one step.
constexpr int kStepWaitMs = 60000;
// The longest silence on the report pipe that stop() sits through after a stepped run.
constexpr int kEndWaitMs = 2000;
// The host's bytes wait here while the emulator is busy; beyond this much
// the bridge stops reading the terminal, as a full buffer would.
constexpr size_t kHeldMax = 1 << 16;

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Writes what it can of *pending to fd without blocking.
void flushTo(int fd, QByteArray &pending)
{
    // A short write loops for the rest; a full pipe or an error leaves the unwritten bytes in
    // pending for the caller's next pass.
    while (!pending.isEmpty()) {
        const ssize_t n = ::write(fd, pending.constData(), size_t(pending.size()));
        if (n <= 0)
            return;
        pending.remove(0, int(n));
    }
}

// Five bytes per state: the state, then its hold in nanoseconds, low byte first. State 3 held for
// 1000 ns (0x3E8) becomes 03 E8 03 00 00.
QByteArray stimulusBytes(const kx::avr::Stimulus &stimulus)
{
    QByteArray out;
    out.reserve(int(stimulus.size() * 5));
    for (qint64 i = 0; i < stimulus.size(); ++i) {
        const quint32 hold = stimulus.holdNs[size_t(i)];
        out.append(stimulus.states[int(i)]);
        for (int b = 0; b < 4; ++b)
            out.append(char((hold >> (8 * b)) & 0xFF));
    }
    return out;
}

// A name under /proc/self (a file reached through a descriptor of ours) as
// node, another process, reaches the same file.
QByteArray nameForChild(const QString &path)
{
    const QString self = QStringLiteral("/proc/self/");
    // With process id 1234, /proc/self/fd/5 becomes /proc/1234/fd/5. The descriptor must stay open
    // here until node has opened that name.
    if (path.startsWith(self))
        return QFile::encodeName(QStringLiteral("/proc/%1/").arg(::getpid()) + path.mid(self.size()));
    return QFile::encodeName(path);
}

} // namespace

QString harnessScript() { return QStringLiteral(KX_PICO_HARNESS_DIR "/pico-harness.mjs"); }

// The terminal is opened before the object exists, so the other methods use m_pty without a null
// check.
std::unique_ptr<PicoSniffer> PicoSniffer::create(QString *error)
{
    auto pty = kx::sim::PtyDevice::open(error);
    if (!pty)
        return nullptr;
    std::unique_ptr<PicoSniffer> s(new PicoSniffer);
    s->m_pty = std::move(pty);
    return s;
}

// stop() joins the bridge thread; destroying a std::thread that is still joinable would terminate
// the program.
PicoSniffer::~PicoSniffer() { stop(); }

QString PicoSniffer::slavePath() const { return m_pty->slavePath(); }

bool PicoSniffer::start(const PicoSetup &setup, const kx::avr::Stimulus &stimulus, QString *error)
{
    if (!launch(setup, stimulus, false, error))
        return false;
    // The thread starts only after launch() has set the descriptors and m_running, so bridge()
    // finds them ready.
    m_thread = std::thread([this] { bridge(); });
    return true;
}

bool PicoSniffer::launch(const PicoSetup &setup, const kx::avr::Stimulus &stimulus, bool stepped, QString *error)
{
    // One child at a time: stop() must reap the last one before another can start.
    if (m_child > 0)
        return false;
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        return fail(QStringLiteral("node is not installed (scripts/install-deps)"));
    if (!QFile::exists(QStringLiteral(KX_PICO_HARNESS_DIR "/node_modules/rp2040js/package.json")))
        return fail(QStringLiteral("rp2040js is not installed in %1 (scripts/install-deps)")
                        .arg(QStringLiteral(KX_PICO_HARNESS_DIR)));
    if (!QFile::exists(setup.image))
        return fail(QStringLiteral("%1: no such file").arg(setup.image));
    if (stimulus.size() == 0)
        return fail(QStringLiteral("the stimulus is empty"));

    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/kestrix-pico-stimulus-XXXXXX"));
    // The file has to outlive this function because node opens it by name later; stop() removes
    // it.
    file.setAutoRemove(false);
    if (!file.open() || file.write(stimulusBytes(stimulus)) < 0 || !file.flush())
        return fail(QStringLiteral("cannot write the stimulus: %1").arg(file.errorString()));
    m_stimulusPath = file.fileName();
    file.close();

    QList<QByteArray> args{QFile::encodeName(node),
                           QFile::encodeName(harnessScript()),
                           "--image",
                           nameForChild(setup.image),
                           "--stimulus",
                           QFile::encodeName(m_stimulusPath),
                           "--mode",
                           setup.mode == SampleMode::TckEdges ? "edges" : "change",
                           "--link",
                           setup.link == PicoLink::Usb ? "usb" : "uart"};
    if (setup.loop)
        args.append("--loop");
    if (setup.runMs > 0)
        args << "--run-ms" << QByteArray::number(setup.runMs, 'f', 3);
    if (stepped)
        args.append("--stepped");
    // Zero is passed on as a real latency; only a negative value leaves the harness its own
    // default.
    if (setup.usbHostLatencyUs >= 0)
        args << "--usb-host-latency-us" << QByteArray::number(setup.usbHostLatencyUs, 'f', 3);
    // argv points into the arrays held by args, so args must stay unchanged from here until the
    // spawn.
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // O_CLOEXEC keeps these descriptors out of node, while the dup2 copies at 0, 1 and 2 lose the
    // flag. If node inherited in[1], closing m_toChild would not end its stdin; likewise the
    // parent closes its copies of the child's ends so that reads can reach end of file.
    int in[2], out[2], rep[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return fail(systemError("pipe"));
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(rep, O_CLOEXEC) != 0)
        return fail(systemError("pipe"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, rep[1], 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(rep[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(rep[0]);
        // posix_spawn returns its error code instead of setting errno, which systemError() reads.
        errno = rc;
        return fail(systemError("cannot start node"));
    }
    m_child = pid;
    m_toChild = in[1];
    m_fromChild = out[0];
    m_reports = rep[0];
    // readReports() reads until the pipe is empty and bridge() serves several descriptors in turn,
    // so a blocking call on one would hold up the rest.
    for (int fd : {m_toChild, m_fromChild, m_reports})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_running = true;
    m_stop = false;
    m_settled = false;
    return true;
}

// One round per step: read the header and link bytes, pass them to the terminal, call the host,
// then send its reply as a length and bytes. The emulator stands still until that reply arrives.
// Every return after a successful launch() leaves the child for stop() to end.
bool PicoSniffer::runStepped(const PicoSetup &setup, const kx::avr::Stimulus &stimulus,
                             const kx::sim::HostStep &host, double maxEmulatedMs, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!launch(setup, stimulus, true, error))
        return false;
    const int master = m_pty->masterFd();
    QByteArray bytes;
    QByteArray answer;
    for (;;) {
        char header[kStepHeaderBytes];
        if (!kx::sim::readFully(m_fromChild, header, sizeof header, kStepWaitMs)) {
            // The child may have reported why it died, so its reports are read before the error
            // text is chosen.
            readReports();
            return fail(figures().why.isEmpty() ? QStringLiteral("the emulator stopped") : figures().why);
        }
        double nowNs = 0;
        quint32 count = 0, flags = 0;
        // The header holds the time at offset 0, the count at 8 and the flags at 12, in this
        // machine's byte order.
        std::memcpy(&nowNs, header, 8);
        std::memcpy(&count, header + 8, 4);
        std::memcpy(&flags, header + 12, 4);
        // Checked before the resize, so a garbled count cannot ask for a huge buffer.
        if (count > kMostStepBytes)
            return fail(QStringLiteral("the emulator's step says it carries %1 bytes").arg(count));
        bytes.resize(int(count));
        if (!kx::sim::readFully(m_fromChild, bytes.data(), count, kStepWaitMs))
            return fail(QStringLiteral("the emulator stopped in the middle of a step"));
        readReports();
        if (!kx::sim::writeFully(master, bytes.constData(), count, kStepWaitMs))
            return fail(systemError("the sniffer's terminal"));
        // The host returns how many bytes it wrote to the terminal, and exactly that many are read
        // back below.
        const qint64 owed = host(quint64(nowNs), qint64(count));
        if (owed < 0)
            return fail(QStringLiteral("the host's terminal failed"));
        // Three bytes owed make a 7-byte answer: 03 00 00 00 and the three. With none owed the
        // zero length still goes out, since the emulator waits for it.
        answer.resize(4 + int(owed));
        const auto owedWord = quint32(owed);
        std::memcpy(answer.data(), &owedWord, 4);
        if (!kx::sim::readFully(master, answer.data() + 4, size_t(owed), kStepWaitMs))
            return fail(QStringLiteral("the host's reply never came through the terminal"));
        // Both end flags come before the time limit, so a run that settles on its last permitted
        // step still returns true.
        if (flags & kStepSettled) {
            m_settled = true;
            return true;
        }
        if (flags & kStepRunMsReached)
            return true;
        // Milliseconds to nanoseconds: a limit of 250 gives 250,000,000. Running out of time
        // leaves *error untouched, unlike a failure.
        if (nowNs >= maxEmulatedMs * 1e6)
            return false;
        if (!kx::sim::writeFully(m_toChild, answer.constData(), size_t(answer.size()), kStepWaitMs))
            return fail(QStringLiteral("the emulator stopped taking the host's bytes"));
    }
}

void PicoSniffer::bridge()
{
    const int master = m_pty->masterFd();
    QByteArray toHost, toDevice;
    char buf[4096];
    bool childOpen = true;
    while (!m_stop.load() && childOpen) {
        // POLLOUT is asked for only with bytes to write; an idle terminal is nearly always
        // writable and would make poll return at once on every pass.
        pollfd fds[3] = {{master, short(POLLIN | (toHost.isEmpty() ? 0 : POLLOUT)), 0},
                         {m_fromChild, POLLIN, 0},
                         {m_reports, POLLIN, 0}};
        // The limit is tested before a read of up to 4096 bytes, so toDevice can reach 65535 +
        // 4096 = 69631 bytes.
        if (toDevice.size() >= int(kHeldMax))
            fds[0].events &= ~POLLIN;
        ::poll(fds, 3, kPollMs);
        const bool listener = m_pty->hasListener();
        // A closed pipe with no data left may report only POLLHUP; the read then returns 0 and
        // ends the loop.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(m_fromChild, buf, sizeof buf);
            if (n > 0 && listener)
                toHost.append(buf, int(n)); // nobody on the line: the bytes go nowhere, as on a wire
            if (n == 0)
                childOpen = false;
        }
        // Bytes held for a listener that has gone are dropped, so the next one does not start with
        // stale frames.
        if (listener)
            flushTo(master, toHost);
        else
            toHost.clear();
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                toDevice.append(buf, int(n));
        }
        // Tried on every pass because m_toChild is not among the polled descriptors.
        flushTo(m_toChild, toDevice);
        if (fds[2].revents & (POLLIN | POLLHUP))
            readReports();
    }
    if (m_pty->hasListener())
        flushTo(master, toHost);
    m_running = false;
}

// A line cut by a read stays in m_reportLine until a later call brings its newline. True means the
// pipe is merely empty for now; end of file and other errors give false.
bool PicoSniffer::readReports()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_reports, buf, sizeof buf);
        if (n == 0)
            return false;
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                m_reportLine.append(buf[i]);
                continue;
            }
            takeReport(m_reportLine);
            m_reportLine.clear();
        }
    }
}

void PicoSniffer::takeReport(const QByteArray &line)
{
    // Text that is not a JSON object parses to an empty one, which is how plain messages are
    // recognised below.
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    std::lock_guard<std::mutex> lock(m_figuresLock);
    const QString event = o.value(QStringLiteral("event")).toString();
    if (o.isEmpty()) {
        // Not ours: a message from node itself, kept for the report.
        if (!line.trimmed().isEmpty())
            m_figures.why = QString::fromLocal8Bit(line.trimmed());
        return;
    }
    if (event == QLatin1String("usb-connected")) {
        m_figures.usbConnected = true;
        return;
    }
    if (event == QLatin1String("crashed")) {
        m_figures.crashed = true;
        m_figures.why = o.value(QStringLiteral("why")).toString();
        return;
    }
    if (!o.contains(QStringLiteral("cycles")))
        return;
    PicoFigures &f = m_figures;
    // JSON numbers arrive as doubles, exact for whole numbers up to 2^53; a missing key gives 0.
    f.cycles = quint64(o.value(QStringLiteral("cycles")).toDouble());
    f.emulatedMs = o.value(QStringLiteral("emulatedMs")).toDouble();
    f.statesPlayed = qint64(o.value(QStringLiteral("statesPlayed")).toDouble());
    f.bytesSent = quint64(o.value(QStringLiteral("bytesSent")).toDouble());
    f.bytesReceived = quint64(o.value(QStringLiteral("bytesReceived")).toDouble());
    f.ledFlashes = o.value(QStringLiteral("ledFlashes")).toInt();
    f.overflows = o.value(QStringLiteral("overflows")).toInt();
    f.rejects = o.value(QStringLiteral("rejects")).toInt();
    f.quietWaits = o.value(QStringLiteral("quietWaits")).toInt();
    // Set while the lock is held and after the figures are stored, so a thread that sees this
    // store and then calls figures() gets the settled run's values.
    if (event == QLatin1String("settled"))
        m_settled = true;
}

qint64 PicoSniffer::hostBytesWaiting() const
{
    int waiting = 0;
    return ::ioctl(m_pty->masterFd(), FIONREAD, &waiting) == 0 ? waiting : 0;
}

PicoFigures PicoSniffer::figures() const
{
    std::lock_guard<std::mutex> lock(m_figuresLock);
    return m_figures;
}

PicoFigures PicoSniffer::stop()
{
    // Skipped when no child was started or it is already reaped, so the destructor may follow an
    // explicit stop().
    if (m_child > 0) {
        // stdin closing ends the harness with its last figures.
        ::close(m_toChild);
        m_toChild = -1;
        if (m_thread.joinable()) {
            // Gives bridge() about 200 x 10 ms = 2 s to reach the end of the child's output before
            // m_stop cuts it short.
            for (int i = 0; i < 200 && m_running.load(); ++i)
                ::usleep(10000);
            m_stop = true;
            m_thread.join();
        } else {
            // A stepped run: its last figures, up to the end of the pipe.
            pollfd p{m_reports, POLLIN, 0};
            while (::poll(&p, 1, kEndWaitMs) > 0 && readReports()) {
            }
            m_running = false;
        }
        int status = 0;
        if (::waitpid(pid_t(m_child), &status, WNOHANG) == 0) {
            ::kill(pid_t(m_child), SIGKILL);
            ::waitpid(pid_t(m_child), &status, 0);
        }
        {
            std::lock_guard<std::mutex> lock(m_figuresLock);
            // Only exit code 0 counts as a normal end. A crash the child reported itself keeps its
            // own reason.
            if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !m_figures.crashed) {
                m_figures.crashed = true;
                if (m_figures.why.isEmpty())
                    m_figures.why = QStringLiteral("the emulator ended abnormally");
            }
        }
        ::close(m_fromChild);
        ::close(m_reports);
        m_child = -1;
    }
    // Outside the child's block because launch() can fail after writing the file but before a
    // child exists.
    if (!m_stimulusPath.isEmpty()) {
        QFile::remove(m_stimulusPath);
        m_stimulusPath.clear();
    }
    return figures();
}

} // namespace kx::pico
