/*
 * Serves one remote_bitbang client on a Unix socket: each byte sets pins, sets resets or asks for
 * TDO, and pin changes drive the JTAG chain while being logged as samples. The constructor listens
 * before it starts the thread, so a client may connect as soon as it returns. The thread changes
 * the pin state, the capture and the chain without a lock, so they are to be read only once wait()
 * has joined it.
 */
#include "bitbang_server.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kxtest::jtag {

namespace {
constexpr std::uint8_t kTms = 0x01, kTdo = 0x02, kTdi = 0x04, kTck = 0x08;
constexpr std::uint8_t kTrstHigh = 0x20, kSrstHigh = 0x40;
constexpr int kSliceMs = 100;
constexpr int kIdleLimitMs = 60000; // OpenOCD never stays silent this long

bool writeAll(int fd, const char *data, std::size_t length)
{
    // A stream socket may take only part of the data, so the rest is offered again from where it
    // stopped.
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

BitbangServer::BitbangServer(JtagChain &chain, const QString &socketPath, bool recordResets)
    : m_chain(chain), m_path(socketPath), m_recordResets(recordResets)
{
    const QByteArray name = QFile::encodeName(socketPath);
    sockaddr_un address{};
    // >= keeps room for the terminating zero that `address{}` put there. A longer path leaves
    // m_listenFd at -1, so listening() is false and no thread starts.
    if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ::unlink(name.constData());
    // bind() fails on a path that already exists, hence the unlink before it.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return;
    }
    // Set before the thread starts, because serve() reads it.
    m_listenFd = fd;
    m_thread = std::thread([this] { serve(); });
}

BitbangServer::~BitbangServer()
{
    // Must come before the join: readable() checks it between slices, so the thread ends within
    // about 100 ms instead of waiting out the minute.
    m_done = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(QFile::encodeName(m_path).constData());
    }
}

void BitbangServer::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

// Polls in short slices, so that a server nobody connected to ends soon
// after its owner does.
bool BitbangServer::readable(int fd)
{
    // The count starts anew with each call, so the limit is on silence, not on the whole session:
    // 600 slices of 100 ms.
    for (int waited = 0; waited < kIdleLimitMs && !m_done; waited += kSliceMs) {
        pollfd ready{fd, POLLIN, 0};
        const int n = ::poll(&ready, 1, kSliceMs);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
    return false;
}

void BitbangServer::serve()
{
    if (!readable(m_listenFd))
        return;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[4096];
    std::string replies;
    bool open = true;
    while (open && !m_done) {
        if (!readable(fd))
            break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        replies.clear();
        // One read can hold many commands. Each 'R' samples TDO at its place among the pin writes,
        // and the replies go out together after the loop, also those gathered before a 'Q'.
        for (ssize_t i = 0; i < n && open; ++i) {
            if (buffer[i] == 'R')
                replies += m_chain.tdo() ? '1' : '0';
            else
                open = handle(buffer[i]);
        }
        if (!replies.empty() && !writeAll(fd, replies.data(), replies.size()))
            break;
    }
    ::close(fd);
}

bool BitbangServer::handle(char command)
{
    if (command >= '0' && command <= '7') {
        // Bit 2 is TCK, bit 1 TMS, bit 0 TDI: '2' then '6' holds TMS high and TDI low while TCK
        // rises.
        const int pins = command - '0';
        const bool tck = (pins & 4) != 0;
        m_tms = (pins & 2) != 0;
        m_tdi = (pins & 1) != 0;
        const bool rising = tck && !m_tck;
        m_tck = tck;
        // Before risingEdge(), which shifts TDO on. It also makes capture.size() the edge's own
        // sample number, counted from 1: if '2' and '6' come first, the edge is sample 2.
        record();
        if (rising)
            m_chain.risingEdge(m_tms, m_tdi, static_cast<std::int64_t>(m_capture.size()));
        return true;
    }
    if (command >= 'r' && command <= 'u') {
        // 'r' releases both, 's' asserts SRST, 't' TRST, 'u' both. SRST reaches only the capture,
        // not the chain.
        const int resets = command - 'r';
        m_trst = (resets & 2) != 0;
        m_srst = (resets & 1) != 0;
        record();
        m_chain.setTrst(m_trst, static_cast<std::int64_t>(m_capture.size()));
        return true;
    }
    switch (command) {
    case 'Q':
        return false;
    case 'B':
    case 'b':
    case '\n':
    case '\r':
        return true;
    default:
        ++m_unknown;
        return true;
    }
}

// The pins as they are after the write; TDO as the chain drives it before
// the edge the write may make, which is what the edge samples.
void BitbangServer::record()
{
    std::uint8_t sample = 0;
    sample |= m_tms ? kTms : 0;
    sample |= m_chain.tdo() ? kTdo : 0;
    sample |= m_tdi ? kTdi : 0;
    sample |= m_tck ? kTck : 0;
    if (m_recordResets) {
        // The fields say "asserted" but the capture holds levels, so a released line sets its bit:
        // TMS and TDO high with both resets released gives 0x63.
        sample |= m_trst ? 0 : kTrstHigh;
        sample |= m_srst ? 0 : kSrstHigh;
    }
    m_capture.push_back(sample);
}

} // namespace kxtest::jtag
