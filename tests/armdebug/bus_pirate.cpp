/*
 * Plays the adapter's side of a serial conversation: bytes written to a pseudo-terminal become
 * clocks and bits on the SWD wire, and replies go back the same way. start() opens the terminal
 * and puts run() on its own thread; run() reads what has arrived, feeds it to handle() byte by
 * byte and writes the collected replies. handle() keeps its place in members, so a command and its
 * data may come in separate reads. The thread uses the wire without a lock, so take results from
 * it after stop() has joined.
 */
#include "bus_pirate.h"

#include "pty_device.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace kx::armdebug {

namespace {

constexpr std::uint8_t kDone = 0x01;
constexpr int kPollMs = 20;

} // namespace

BusPirate::BusPirate(SwdWire &wire) : m_wire(wire) {}

BusPirate::~BusPirate() { stop(); }

bool BusPirate::start(QString *error)
{
    m_pty = kx::sim::PtyDevice::open(error);
    if (!m_pty)
        return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void BusPirate::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

QString BusPirate::port() const { return m_pty ? m_pty->slavePath() : QString(); }

void BusPirate::run()
{
    std::vector<std::uint8_t> reply;
    std::uint8_t buffer[4096];
    while (!m_stop) {
        pollfd p{m_pty->masterFd(), POLLIN, 0};
        // The timeout bounds how long stop() waits for an idle loop: with no input, m_stop is
        // looked at again after 20 ms. On a hang-up poll() returns at once, so the sleep below
        // keeps the loop from spinning.
        if (::poll(&p, 1, kPollMs) <= 0 || !(p.revents & POLLIN)) {
            if (p.revents & POLLHUP)
                ::usleep(kPollMs * 1000); // nobody holds the port yet, or any more
            continue;
        }
        const ssize_t n = ::read(m_pty->masterFd(), buffer, sizeof buffer);
        if (n <= 0)
            continue;
        reply.clear();
        for (ssize_t i = 0; i < n; ++i)
            handle(buffer[i], reply);
        // write() may take part of the replies, so at marks how far it got. A full terminal is
        // retried after a millisecond; another error drops the rest of this batch.
        std::size_t at = 0;
        while (at < reply.size() && !m_stop) {
            const ssize_t w = ::write(m_pty->masterFd(), reply.data() + at, reply.size() - at);
            if (w > 0)
                at += static_cast<std::size_t>(w);
            else if (w < 0 && errno != EAGAIN && errno != EINTR)
                break;
            else
                ::usleep(1000);
        }
    }
}

void BusPirate::handle(std::uint8_t byte, std::vector<std::uint8_t> &reply)
{
    // Data comes before command decoding, or a data byte that looks like a command would be run as
    // one. After 0x13, m_bulkLeft is 3 + 1 = 4, and the next four bytes go to the wire whatever
    // they hold.
    if (m_bulkLeft > 0) {
        --m_bulkLeft;
        m_wire.write(byte, 8); // least significant bit first, as OpenOCD configures it
        reply.push_back(kDone);
        return;
    }
    if (m_bitsNext) {
        m_bitsNext = false;
        m_wire.write(byte, m_bitsCount);
        reply.push_back(kDone);
        return;
    }
    auto text = [&reply](const char *s) {
        while (*s)
            reply.push_back(static_cast<std::uint8_t>(*s++));
    };
    if (m_mode == Mode::BitBang) {
        if (byte == 0x00)
            text("BBIO1");
        else if (byte == 0x05)
            m_mode = Mode::RawWire, text("RAW1");
        else if (byte == 0x0F)
            reply.push_back(kDone); // back to the terminal: nothing more to do here
        else
            ++m_unknown;
        return;
    }
    switch (byte >> 4) {
    case 0x0:
        switch (byte) {
        case 0x00: m_mode = Mode::BitBang, text("BBIO1"); return;
        case 0x01: text("RAW1"); return;
        case 0x06: reply.push_back(static_cast<std::uint8_t>(m_wire.read(8))); return;
        case 0x07: reply.push_back(static_cast<std::uint8_t>(m_wire.read(1))); return;
        case 0x08: reply.push_back(m_wire.level() ? 1 : 0); return;
        case 0x09: m_wire.cycle(m_wire.hostDrive()); reply.push_back(kDone); return;
        default: reply.push_back(kDone); return; // pin levels and chip select: no wire of ours
        }
    case 0x1:
        m_bulkLeft = (byte & 0x0F) + 1;
        reply.push_back(kDone);
        return;
    case 0x2:
        for (int i = 0; i <= (byte & 0x0F); ++i)
            m_wire.cycle(m_wire.hostDrive());
        reply.push_back(kDone);
        return;
    case 0x3:
        m_bitsNext = true;
        // The low three bits hold the count less one: 0x30 announces one bit, 0x37 eight.
        m_bitsCount = (byte & 0x07) + 1;
        reply.push_back(kDone);
        return;
    case 0x4: case 0x6: case 0x8: case 0x9: case 0xA: case 0xB:
        reply.push_back(kDone); // peripherals, speed, configuration
        return;
    default:
        ++m_unknown;
        return;
    }
}

} // namespace kx::armdebug
