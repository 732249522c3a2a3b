#include "fault_proxy.h"

#include "pty_device.h"

#include <QFile>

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
    return len == 0;
}

} // namespace

std::unique_ptr<FaultProxy> FaultProxy::create(const QString &deviceSlave, const Faults &faults,
                                               QString *error)
{
    std::unique_ptr<FaultProxy> p(new FaultProxy);
    p->m_faults = faults;
    const QByteArray path = QFile::encodeName(deviceSlave);
    p->m_device = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->m_device < 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(deviceSlave, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    termios tio{};
    if (::tcgetattr(p->m_device, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(p->m_device, TCSANOW, &tio);
    }
    p->m_host = kx::sim::PtyDevice::open(error);
    if (!p->m_host)
        return nullptr;
    p->m_thread = std::thread([raw = p.get()] { raw->run(); });
    return p;
}

FaultProxy::~FaultProxy()
{
    stop();
    if (m_device >= 0)
        ::close(m_device);
}

QString FaultProxy::slavePath() const { return m_host->slavePath(); }

FaultCounts FaultProxy::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    return m_counts;
}

void FaultProxy::run()
{
    std::mt19937_64 rng(m_faults.seed);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    const int host = m_host->masterFd();
    int framePos = 0; // of the byte the device sends next
    bool flipThisFrame = false;
    bool sameBitThisFrame = false;
    int flipByte = 0;
    quint8 flipMask = 0;
    std::vector<quint8> reply;
    quint8 buf[512];
    int turns = 0;
    bool listener = false;
    while (!m_stop.load()) {
        // Until a host opens its side the device's bytes go nowhere, as on
        // a wire with nothing at its end (and none wait there to arrive stale).
        if (!listener || turns++ % 64 == 0)
            listener = m_host->hasListener();
        if (!listener) {
            while (::read(m_device, buf, sizeof buf) > 0) {
            }
            ::usleep(2000);
            continue;
        }
        pollfd fds[2] = {{m_device, POLLIN, 0}, {host, POLLIN, 0}};
        ::poll(fds, 2, 5);
        const ssize_t fromDevice = ::read(m_device, buf, sizeof buf);
        for (ssize_t i = 0; i < fromDevice; ++i) {
            if (framePos == 0) {
                ++m_counts.frames;
                flipMask = quint8(1u << std::uniform_int_distribution<int>(0, 7)(rng));
                sameBitThisFrame = share(rng) < m_faults.sameBitShare;
                flipThisFrame = !sameBitThisFrame && share(rng) < m_faults.frameShare;
                flipByte = std::uniform_int_distribution<int>(m_faults.headersToo ? 0 : 1, 2)(rng);
                m_counts.framesFlipped += flipThisFrame;
                m_counts.headersFlipped += flipThisFrame && flipByte == 0;
                m_counts.sameBitFlipped += sameBitThisFrame;
            }
            if ((flipThisFrame && framePos == flipByte) || (sameBitThisFrame && framePos > 0))
                buf[i] ^= flipMask;
            framePos = (framePos + 1) % 3;
        }
        if (fromDevice > 0 && !writeAll(host, buf, size_t(fromDevice), m_stop))
            continue;
        const ssize_t fromHost = ::read(host, buf, sizeof buf);
        std::vector<quint8> pass;
        for (ssize_t i = 0; i < fromHost; ++i) {
            reply.push_back(buf[i]);
            if (reply.size() < 2)
                continue;
            ++m_counts.replies;
            if (share(rng) < m_faults.replyDropShare)
                ++m_counts.repliesDropped;
            else
                pass.insert(pass.end(), reply.begin(), reply.end());
            reply.clear();
            if (share(rng) < m_faults.noiseShare) {
                for (int n = std::uniform_int_distribution<int>(1, 3)(rng); n > 0; --n) {
                    auto b = quint8(rng());
                    if (b == 0xAC || b == 0xED)
                        b ^= 0x01; // a reply's first byte would make noise a reply
                    pass.push_back(b);
                    ++m_counts.noiseBytes;
                }
            }
        }
        if (!pass.empty())
            writeAll(m_device, pass.data(), pass.size(), m_stop);
    }
}

} // namespace kx::avr
