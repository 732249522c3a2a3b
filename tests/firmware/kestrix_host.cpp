/*
 * Feeds a serial device's bytes into a receive road that stores samples in a capture in a
 * temporary folder. One host opens a serial link and serves the road from a Qt event loop on real
 * time; the other reads and writes the terminal itself, on the time each step hands it. Both run a
 * tick that calls take() and then poll(), and both need a successful open() first.
 */
#include "kestrix_host.h"

#include "core/working_capture.h"
#include "link/receive_road.h"
#include "link/serial_link.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kxtest {

namespace {
constexpr int kDoneCheckMs = 5;
// The window's tick, and the frame time-out of two ticks without a byte.
constexpr quint64 kTickNs = 50000000;
constexpr quint64 kFrameTimeOutNs = 2 * kTickNs;
// Real milliseconds, unlike the emulated times above: it only bounds the wait for bytes already
// reported as sent.
constexpr int kByteWaitMs = 10000;
} // namespace

// Member order matters: destruction runs backwards, so the link goes before the road and capture
// it works on, and the folder goes last.
struct KestrixHost::Road {
    QTemporaryDir dir;
    QString device;
    kx::WorkingCapture capture;
    kx::ReceiveRoad road{capture};
    kx::SerialLink link{road, nullptr, [this](int) { return device; }};

    Road() { capture.startFresh(dir.filePath(QStringLiteral("capture.jtg"))); }
};

KestrixHost::KestrixHost() : m_road(std::make_unique<Road>()) {}

KestrixHost::~KestrixHost() = default;

bool KestrixHost::open(const QString &devicePath, int baud)
{
    Road &r = *m_road;
    r.device = devicePath;
    // The link's resolver ignores port number 1 and returns r.device, which must therefore be set
    // first.
    const kx::LinkResult opened = r.link.open({1, baud, 8, 1});
    m_error = opened.reason;
    return opened.ok();
}

bool KestrixHost::run(const std::function<bool()> &done, int timeoutMs)
{
    m_stopAsked = false;
    QEventLoop loop;
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    QTimer check;
    check.setInterval(kDoneCheckMs);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        // What the window's ticks do: the mailbox emptied, the file looked at.
        m_road->road.take();
        m_road->capture.poll();
        if (m_stopAsked.load() || (done && done()))
            loop.quit();
    });
    guard.start(timeoutMs);
    check.start();
    loop.exec();
    return !timedOut;
}

QByteArray KestrixHost::capture() const { return m_road->capture.readRange(0, m_road->capture.length()); }

qint64 KestrixHost::captureLength() const { return m_road->capture.length(); }

struct SteppedKestrixHost::Road {
    QTemporaryDir dir;
    kx::WorkingCapture capture;
    kx::ReceiveRoad road{capture};

    Road() { capture.startFresh(dir.filePath(QStringLiteral("capture.jtg"))); }
};

SteppedKestrixHost::SteppedKestrixHost() : m_road(std::make_unique<Road>()) {}

SteppedKestrixHost::~SteppedKestrixHost()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SteppedKestrixHost::open(const QString &devicePath)
{
    m_fd = ::open(QFile::encodeName(devicePath).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (m_fd < 0 || ::tcgetattr(m_fd, &raw) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(m_fd, TCSANOW, &raw);
    return true;
}

qint64 SteppedKestrixHost::step(quint64 nowNs, qint64 bytesSent)
{
    QByteArray bytes;
    // Reads stop at exactly bytesSent: 700 bytes take at least two reads, the first of at most
    // 512.
    while (bytes.size() < bytesSent) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, kByteWaitMs) <= 0)
            return -1;
        char buf[512];
        const ssize_t n = ::read(m_fd, buf, size_t(std::min<qint64>(bytesSent - bytes.size(), qint64(sizeof buf))));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        bytes.append(buf, n);
    }
    QByteArray replies;
    if (!bytes.isEmpty()) {
        m_road->road.feed(bytes.constData(), bytes.size(), replies);
        m_lastByteNs = nowNs;
    } else if (m_road->road.inFrame() && nowNs - m_lastByteNs >= kFrameTimeOutNs) {
        // With the last byte at 120 ms, a step at 219 ms leaves the frame open and one at 220 ms
        // times it out.
        m_road->road.timeOut();
    }
    if (nowNs >= m_nextTickNs) {
        m_road->road.take();
        m_road->capture.poll();
        // Counted from this step, not the old due time: a tick due at 100 ms but run at 130 ms
        // puts the next at 180 ms, so a long gap gives one tick.
        m_nextTickNs = nowNs + kTickNs;
    }
    qint64 at = 0;
    while (at < replies.size()) {
        const ssize_t n = ::write(m_fd, replies.constData() + at, size_t(replies.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        at += n;
    }
    return replies.size();
}

QByteArray SteppedKestrixHost::capture() const
{
    // Samples fed since the last tick may still be in the mailbox.
    m_road->road.take();
    return m_road->capture.readRange(0, m_road->capture.length());
}

} // namespace kxtest
