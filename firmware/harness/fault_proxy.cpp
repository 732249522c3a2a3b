/*
 * Relays bytes between two pseudo-terminals, flipping bits in three-byte frames on the way to the
 * host and dropping two-byte replies or adding noise on the way to the device. open() prepares
 * both ends; then either run() on its own thread or step() in the caller's moves the data through
 * damage() and filterReplies(). Those two keep the position, the random generator and the counts
 * in members, so a read may end in the middle of a frame or reply. No lock guards that state:
 * stop() joins the thread before it copies the counts.
 */
#include "fault_proxy.h"

#include "line_io.h"
#include "pty_device.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace kx::avr {

namespace {

// Writes all of data to a non-blocking descriptor, waiting while it is full;
// false when the descriptor has gone or stop was asked.
bool writeAll(int fd, const quint8 *data, size_t len, const std::atomic<bool> &stop)
{
    // stop is looked at each round and a wait lasts 5 ms at most, so a terminal nobody reads
    // cannot hold up the join in stop().
    while (len > 0 && !stop.load()) {
        const ssize_t n = ::write(fd, data, len);
        if (n > 0) {
            data += n;
            len -= size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 5);
    }
    // Judged by what is left, not by stop: a stop that comes after the last byte still counts as
    // written.
    return len == 0;
}

// In a stepped run every byte is already written when it is asked for: a
// terminal that keeps one back this long is broken.
constexpr int kStepWaitMs = 10000;

} // namespace

std::unique_ptr<FaultProxy> FaultProxy::open(const QString &deviceSlave, const Faults &faults, QString *error)
{
    std::unique_ptr<FaultProxy> p(new FaultProxy);
    p->m_faults = faults;
    p->m_rng.seed(faults.seed);
    const QByteArray path = QFile::encodeName(deviceSlave);
    // O_NOCTTY keeps the terminal from becoming this process's controlling one, and O_NONBLOCK
    // lets the draining loop in run() end when nothing is left to read.
    p->m_device = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->m_device < 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(deviceSlave, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    termios tio{};
    // Raw mode passes binary data unchanged; otherwise the terminal could echo it, translate line
    // ends or take some bytes as control characters.
    if (::tcgetattr(p->m_device, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(p->m_device, TCSANOW, &tio);
    }
    p->m_host = kx::sim::PtyDevice::open(error);
    if (!p->m_host)
        return nullptr;
    return p;
}

std::unique_ptr<FaultProxy> FaultProxy::create(const QString &deviceSlave, const Faults &faults,
                                               QString *error)
{
    auto p = open(deviceSlave, faults, error);
    // The thread starts only once both ends are open. It holds the bare pointer, which stays good
    // when the unique_ptr is moved, and the destructor joins the thread before the members go.
    if (p)
        p->m_thread = std::thread([raw = p.get()] { raw->run(); });
    return p;
}

std::unique_ptr<FaultProxy> FaultProxy::createStepped(const QString &deviceSlave, const Faults &faults,
                                                      QString *error)
{
    return open(deviceSlave, faults, error);
}

FaultProxy::~FaultProxy()
{
    // The thread must have ended before the descriptor is closed, or run() could go on reading a
    // number that the system has given to another file.
    stop();
    if (m_device >= 0)
        ::close(m_device);
}

QString FaultProxy::slavePath() const { return m_host->slavePath(); }

FaultCounts FaultProxy::stop()
{
    m_stop = true;
    // Not joinable in a stepped proxy or on a second call, so stop() may be called again, as the
    // destructor does.
    if (m_thread.joinable())
        m_thread.join();
    return m_counts;
}

void FaultProxy::damage(quint8 *bytes, qint64 count)
{
    std::uniform_real_distribution<double> share(0.0, 1.0);
    for (qint64 i = 0; i < count; ++i) {
        // A frame's fate is drawn at its first byte and kept in members, so a frame split over two
        // reads is still damaged as one. With mask 0x08 and m_flipByte 2, bytes 0 and 1 pass and
        // byte 2 has bit 3 flipped.
        if (m_framePos == 0) {
            ++m_counts.frames;
            m_flipMask = quint8(1u << std::uniform_int_distribution<int>(0, 7)(m_rng));
            m_sameBitThisFrame = share(m_rng) < m_faults.sameBitShare;
            // The two kinds of damage exclude each other: with sameBitShare 0.1 and frameShare
            // 0.5, about 0.9 * 0.5 = 45% of the frames get the single flip. The second draw is
            // skipped after a same-bit hit, so the order of these lines shapes every later draw
            // from the seed.
            m_flipThisFrame = !m_sameBitThisFrame && share(m_rng) < m_faults.frameShare;
            m_flipByte = std::uniform_int_distribution<int>(m_faults.headersToo ? 0 : 1, 2)(m_rng);
            m_counts.framesFlipped += m_flipThisFrame;
            m_counts.headersFlipped += m_flipThisFrame && m_flipByte == 0;
            m_counts.sameBitFlipped += m_sameBitThisFrame;
        }
        // In the same-bit case bytes 1 and 2 take the same mask, so an exclusive-or of the two
        // comes out as before.
        if ((m_flipThisFrame && m_framePos == m_flipByte) || (m_sameBitThisFrame && m_framePos > 0))
            bytes[i] ^= m_flipMask;
        m_framePos = (m_framePos + 1) % 3;
    }
}

void FaultProxy::filterReplies(const quint8 *bytes, qint64 count, std::vector<quint8> &pass)
{
    std::uniform_real_distribution<double> share(0.0, 1.0);
    for (qint64 i = 0; i < count; ++i) {
        m_reply.push_back(bytes[i]);
        // An odd byte waits in m_reply for its partner, which may come only in a later call.
        if (m_reply.size() < 2)
            continue;
        ++m_counts.replies;
        // Draws lie in [0, 1), so a share of 0 never drops and a share of 1 always does.
        if (share(m_rng) < m_faults.replyDropShare)
            ++m_counts.repliesDropped;
        else
            pass.insert(pass.end(), m_reply.begin(), m_reply.end());
        m_reply.clear();
        // Noise goes in only after a complete reply, passed or dropped, so it never splits one.
        if (share(m_rng) < m_faults.noiseShare) {
            for (int n = std::uniform_int_distribution<int>(1, 3)(m_rng); n > 0; --n) {
                auto b = quint8(m_rng());
                // 0xAC becomes 0xAD and 0xED becomes 0xEC, neither of which is one of the two
                // values avoided.
                if (b == 0xAC || b == 0xED)
                    b ^= 0x01; // a reply's first byte would make noise a reply
                pass.push_back(b);
                ++m_counts.noiseBytes;
            }
        }
    }
}

qint64 FaultProxy::step(quint64 nowNs, qint64 bytesSent, const HostStep &host)
{
    const int hostFd = m_host->masterFd();
    std::vector<quint8> bytes(size_t(std::max<qint64>(bytesSent, 0)));
    if (!kx::sim::readFully(m_device, bytes.data(), bytes.size(), kStepWaitMs))
        return -1;
    damage(bytes.data(), bytesSent);
    if (!kx::sim::writeFully(hostFd, bytes.data(), bytes.size(), kStepWaitMs))
        return -1;
    // The damaged bytes must be in the host's terminal before its turn, and its replies are read
    // back only afterwards: this fixed order, not the clock, decides what each side sees.
    const qint64 replies = host(nowNs, bytesSent);
    if (replies < 0)
        return -1;
    bytes.resize(size_t(replies));
    if (!kx::sim::readFully(hostFd, bytes.data(), bytes.size(), kStepWaitMs))
        return -1;
    std::vector<quint8> pass;
    filterReplies(bytes.data(), replies, pass);
    if (!kx::sim::writeFully(m_device, pass.data(), pass.size(), kStepWaitMs))
        return -1;
    // May be less or more than the host wrote: of two replies (4 bytes), one dropped and the other
    // followed by 3 noise bytes gives 5.
    return qint64(pass.size());
}

void FaultProxy::run()
{
    const int host = m_host->masterFd();
    quint8 buf[512];
    int turns = 0;
    bool listener = false;
    while (!m_stop.load()) {
        // Until a host opens its side the device's bytes go nowhere, as on
        // a wire with nothing at its end (and none wait there to arrive stale).
        if (!listener || turns++ % 64 == 0)
            listener = m_host->hasListener();
        if (!listener) {
            // Bytes thrown away here do not go through damage(), so they count as no frames.
            while (::read(m_device, buf, sizeof buf) > 0) {
            }
            ::usleep(2000);
            continue;
        }
        // Wakes for either side; the 5 ms limit lets a quiet line still notice m_stop.
        pollfd fds[2] = {{m_device, POLLIN, 0}, {host, POLLIN, 0}};
        ::poll(fds, 2, 5);
        const ssize_t fromDevice = ::read(m_device, buf, sizeof buf);
        if (fromDevice > 0) {
            damage(buf, fromDevice);
            if (!writeAll(host, buf, size_t(fromDevice), m_stop))
                continue;
        }
        const ssize_t fromHost = ::read(host, buf, sizeof buf);
        std::vector<quint8> pass;
        if (fromHost > 0)
            filterReplies(buf, fromHost, pass);
        if (!pass.empty())
            writeAll(m_device, pass.data(), pass.size(), m_stop);
    }
}

} // namespace kx::avr
