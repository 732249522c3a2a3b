/*
 * Opens a numbered COM port as a raw terminal held by one user at a time, and runs a thread that
 * feeds its bytes to the receive road and writes back the replies. open() resolves the number to a
 * device path, checks and sets up the line, and starts the thread last. close() wakes that thread
 * through a pipe, joins it and then closes the descriptors. A thread that loses its device cannot
 * join itself, so it queues the close for the thread this object lives in.
 */
#include "serial_link.h"

#include "core/capture_sink.h"
#include "port_naming.h"
#include "receive_road.h"
#include "tty_setup.h"

#include <QFile>
#include <QMetaObject>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kx {

namespace {

constexpr int kReadChunk = 4096;
constexpr int kHeldRetryMs = 100;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

LinkFailure failureOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return LinkFailure::NoSuchDevice;
    case EACCES:
    case EPERM:
        return LinkFailure::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return LinkFailure::Busy;
    default:
        return LinkFailure::Other;
    }
}

// The steady clock keeps a change of the system time from stretching or cutting the frame
// time-out.
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Writes every byte; a full output queue is waited out briefly, never for long.
bool writeAll(int fd, const char *data, qint64 len)
{
    qint64 done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, data + done, std::size_t(len - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The descriptor is non-blocking, so a full queue shows as EAGAIN. Each wait for room
        // lasts at most 100 ms; after that the rest is given up, though the bytes already written
        // stay sent.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

QString describeFailure(LinkFailure failure, const QString &device, const QString &systemText)
{
    const QString dev = device.isEmpty() ? QStringLiteral("?") : device;
    switch (failure) {
    case LinkFailure::None:
        return {};
    case LinkFailure::NoSuchDevice:
        return QStringLiteral("无此设备：%1").arg(dev);
    case LinkFailure::PermissionDenied:
        return QStringLiteral("无权访问 %1：请把用户加入 dialout 组并重新登录").arg(dev);
    case LinkFailure::Busy:
        return QStringLiteral("设备忙：%1 已被其他程序打开").arg(dev);
    case LinkFailure::BadValue:
        return QStringLiteral("参数无效：%1").arg(systemText);
    case LinkFailure::NotATerminal:
        return QStringLiteral("%1 不是串口设备：%2").arg(dev, systemText);
    case LinkFailure::Other:
        break;
    }
    return QStringLiteral("%1：%2").arg(dev, systemText);
}

SerialLink::SerialLink(ReceiveRoad &road, QObject *parent, Resolver resolver)
    : Link(road, parent), m_resolver(std::move(resolver))
{
    if (!m_resolver) {
        m_resolver = [](int port) {
            return resolveComPort(port, explicitPortEntries(), availableSerialDevices());
        };
    }
}

SerialLink::~SerialLink() { close(); }

// A frame counts as three bytes, its time rounded up to whole milliseconds. At 9600 baud and 10
// bits that is 30000/9600, so 4 ms, and four frames make 16, which the floor lifts to 100. At 300
// baud a frame takes 100 ms and the result is 400.
int SerialLink::frameTimeOutMs(int baud, int bitsPerByte)
{
    constexpr int kTicksMs = 2 * 50;
    constexpr int kFrames = 4;
    const qint64 frameMs = baud > 0 ? (qint64(3) * bitsPerByte * 1000 + baud - 1) / baud : 1000;
    return int(std::max<qint64>(kTicksMs, kFrames * frameMs));
}

LinkResult SerialLink::open(const PortConfig &config)
{
    // A link that is already open stays on its present port, whatever config asks for.
    if (isOpen())
        return {};
    if (config.port < 1 || config.port > 99)
        return {LinkFailure::BadValue, describeFailure(LinkFailure::BadValue, {},
                                                       QStringLiteral("端口号 %1 不在 1..99 之内").arg(config.port))};
    // The range of dataBits matters beyond the message: setUpTerminal() uses dataBits - 5 as an
    // index into a table of four sizes.
    if (config.dataBits < 5 || config.dataBits > 8 || (config.stopBits != 1 && config.stopBits != 2) ||
        config.baud <= 0)
        return {LinkFailure::BadValue,
                describeFailure(LinkFailure::BadValue, {},
                                QStringLiteral("%1,n,%2,%3").arg(config.baud).arg(config.dataBits).arg(config.stopBits))};
    const QString device = m_resolver(config.port);
    if (device.isEmpty())
        return {LinkFailure::NoSuchDevice,
                describeFailure(LinkFailure::NoSuchDevice, QStringLiteral("com%1").arg(config.port), {})};

    // O_NONBLOCK keeps the open from waiting for a carrier and later reads from blocking the
    // thread; O_NOCTTY keeps the line from becoming the controlling terminal.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        const LinkFailure f = failureOf(e);
        return {f, describeFailure(f, device, systemText(e))};
    }
    // One holder at a time, whichever process or component it is.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before the descriptor is closed, as that call may change errno.
        const int e = errno;
        ::close(fd);
        const LinkFailure f = e == EWOULDBLOCK ? LinkFailure::Busy : failureOf(e);
        return {f, describeFailure(f, device, systemText(e))};
    }
    // /dev/zero, a regular file or a pipe opens, but is no serial line; the
    // user hears which, in the system's own words.
    if (!::isatty(fd)) {
        const int e = errno;
        ::close(fd);
        return {LinkFailure::NotATerminal, describeFailure(LinkFailure::NotATerminal, device, systemText(e))};
    }
    QString why;
    if (!setUpTerminal(fd, config.baud, config.dataBits, config.stopBits, &why)) {
        ::close(fd);
        return {LinkFailure::Other, describeFailure(LinkFailure::Other, device, why)};
    }
    ::ioctl(fd, TIOCEXCL);
    raiseRts(fd);
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(fd);
        return {LinkFailure::Other, describeFailure(LinkFailure::Other, device, systemText(e))};
    }
    // run() reads these members without a lock, so they are set before the thread exists. m_stop
    // needs clearing because an earlier close() leaves it true.
    m_fd = fd;
    m_device = device;
    m_port = config.port;
    // The added 1 is the start bit: 8 data bits and 1 stop bit make 10 bits a byte.
    m_timeOutMs = frameTimeOutMs(config.baud, 1 + config.dataBits + config.stopBits);
    m_stop.store(false);
    m_thread = std::thread([this] { run(); });
    return {};
}

void SerialLink::close()
{
    // The flag alone would not end a poll() that waits without limit, so a byte in the pipe wakes
    // it. The join comes before any descriptor is closed, or the thread could poll a number
    // already reused. A thread that ended by itself is still joinable and is collected here too.
    if (m_thread.joinable()) {
        m_stop.store(true);
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &b, 1);
        m_thread.join();
    }
    for (int &fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_device.clear();
}

QString SerialLink::describePort(int port) const
{
    const QString name = QStringLiteral("com%1").arg(port);
    // For the open port this names the device in use, since resolving again could give another by
    // now.
    const QString device = port == m_port && isOpen() ? m_device : m_resolver(port);
    return device.isEmpty() ? name + QStringLiteral(" → 无设备") : name + QStringLiteral(" → ") + device;
}

// Called on the reader thread, which must return right afterwards: the queued close() joins it.
void SerialLink::lose(const QString &reason)
{
    road().deviceLost();
    // The thread ends itself; the GUI thread closes and tells the window.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            // If close() ran before this queued call, there is nothing left to close and no loss
            // to report.
            if (!isOpen())
                return;
            close();
            Q_EMIT deviceLost(reason);
        },
        Qt::QueuedConnection);
}

void SerialLink::run()
{
    char buffer[kReadChunk];
    QByteArray replies;
    replies.reserve(2 * kReadChunk);
    qint64 lastByte = nowMs();
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    while (!m_stop.load()) {
        int wait = -1;
        // Within a frame the wait is what remains of the time-out: last byte at 1000, time-out
        // 100, now 1030 gives 70 ms. Otherwise -1 waits without limit.
        if (road().inFrame())
            wait = int(std::max<qint64>(0, lastByte + m_timeOutMs - nowMs()));
        const auto sink = road().heldSink();
        // A held sink caps the wait at 100 ms, so it is retried even while the line is silent.
        if (sink && (wait < 0 || wait > kHeldRetryMs))
            wait = kHeldRetryMs;
        const int ready = ::poll(fds, 2, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            lose(QStringLiteral("设备已断开：%1（%2）").arg(m_device, systemText(errno)));
            return;
        }
        if (fds[1].revents)
            return;
        if (sink)
            sink->retryHeld();
        if (ready == 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            // The wait may have ended early for the held sink's sake, so the silence is measured
            // again before the frame is abandoned.
            if (road().inFrame() && nowMs() - lastByte >= m_timeOutMs)
                road().timeOut();
            continue;
        }
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            lastByte = nowMs();
            replies.resize(0);
            road().feed(buffer, n, replies);
            if (!replies.isEmpty())
                writeAll(m_fd, replies.constData(), replies.size()); // a lost reply is passed over
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // A read of 0 bytes means the line has ended and sets no errno, so EIO supplies the text.
        const int e = n < 0 ? errno : EIO;
        lose(QStringLiteral("设备已断开：%1（%2）").arg(m_device, systemText(e)));
        return;
    }
}

} // namespace kx
