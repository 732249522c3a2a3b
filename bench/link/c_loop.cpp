/*
 * Receives three-byte frames from a terminal device, answers each with two bytes and appends the
 * good samples to a capture file, all in one thread around one poll(). The device and the command
 * descriptor are polled together, so the parent's mark, report, quit and exit lines are served
 * between reads. A small state machine carries a half-received frame from one read to the next.
 * "ready" goes out only once both files are open.
 */
#include "c_loop.h"

#include "side_channel.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kxbench {

namespace {

constexpr unsigned char kHeader = 0xAA;
constexpr unsigned char kAccept[2] = {0xAC, 0x00};
constexpr unsigned char kReject[2] = {0xED, 0x00};
constexpr int kReadChunk = 4096;

void writeFully(int fd, const void *data, size_t len)
{
    const auto *p = static_cast<const unsigned char *>(data);
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        // The device is non-blocking, so a full output queue gives EAGAIN; the wait for room is
        // capped at 100 ms and the write is then tried again whatever poll() returned.
        if (n < 0 && errno == EAGAIN) {
            pollfd w{fd, POLLOUT, 0};
            ::poll(&w, 1, 100);
            continue;
        }
        if (n <= 0)
            return;
        p += n;
        len -= size_t(n);
    }
}

} // namespace

// The yardstick: what a careful program in plain C costs for the same work.
// It polls, reads, answers every frame with its own 2-byte write (or, with
// repliesPerRead, all of a read's replies in one write) and appends each
// read's samples with one write to a file it keeps open.
int runCLoop(const char *device, const char *capturePath, bool repliesPerRead)
{
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        answer("fail cannot open the device");
        return 1;
    }
    // Raw mode passes every byte value through unchanged and without waiting for a line end; a
    // device without terminal settings is used as it is.
    termios t {};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    const int out = ::open(capturePath, O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        answer("fail cannot open the capture");
        return 1;
    }
    answer("ready");

    LineReader commands(kCommandFd);
    unsigned char buf[kReadChunk];
    unsigned char samples[kReadChunk];
    // Wide enough for any read: 4096 bytes complete at most 1366 frames (one begun earlier, then
    // 1365 whole ones), which makes 2732 reply bytes.
    unsigned char replies[2 * kReadChunk];
    enum { Header, Data, Check } state = Header;
    unsigned char data = 0;
    long long stored = 0;
    Stopwatch stopwatch;
    bool deviceGone = false;

    for (;;) {
        // poll() skips a negative descriptor, so once the device is gone it can no longer wake the
        // loop over and over, while commands are still answered.
        pollfd fds[2] = {{kCommandFd, POLLIN, 0}, {deviceGone ? -1 : fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (fds[1].revents) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                int kept = 0;
                int answered = 0;
                for (ssize_t i = 0; i < n; ++i) {
                    const unsigned char b = buf[i];
                    switch (state) {
                    case Header:
                        if (b == kHeader)
                            state = Data;
                        break;
                    case Data:
                        data = b;
                        state = Check;
                        break;
                    case Check:
                        state = Header;
                        // The third byte is the complement of the second: AA 41 BE is good, since
                        // ~BE is 41. The cast drops the high bits that ~ sets after promotion to
                        // int; without it no pair would match.
                        const bool good = data == static_cast<unsigned char>(~b);
                        if (good)
                            samples[kept++] = data;
                        const unsigned char *reply = good ? kAccept : kReject;
                        if (repliesPerRead) {
                            replies[answered++] = reply[0];
                            replies[answered++] = reply[1];
                        } else {
                            writeFully(fd, reply, 2);
                        }
                        break;
                    }
                }
                if (answered > 0)
                    writeFully(fd, replies, size_t(answered));
                if (kept > 0) {
                    writeFully(out, samples, size_t(kept));
                    stored += kept;
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                deviceGone = true;
            }
        }
        if (fds[0].revents) {
            const bool open = commands.readAvailable();
            std::string line;
            while (commands.next(line)) {
                if (line == "mark") {
                    stopwatch.mark();
                } else if (line == "report") {
                    answer(stopwatch.report());
                } else if (line == "quit") {
                    char text[64];
                    // Samples stored, then 0 held; with no path after them the parent keeps the
                    // one it passed in.
                    std::snprintf(text, sizeof text, "done %lld 0", stored);
                    answer(text);
                } else if (line == "exit") {
                    ::close(out);
                    ::close(fd);
                    return 0;
                }
            }
            if (!open)
                return 0;
        }
    }
}

} // namespace kxbench
