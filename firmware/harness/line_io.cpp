#include "line_io.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace kx::sim {

namespace {
bool waitFor(int fd, short event, int waitMs)
{
    pollfd p{fd, event, 0};
    for (;;) {
        const int n = ::poll(&p, 1, waitMs);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && (p.revents & (event | POLLHUP)) != 0;
    }
}
} // namespace

bool readFully(int fd, void *data, size_t length, int waitMs)
{
    auto *at = static_cast<char *>(data);
    while (length > 0) {
        const ssize_t n = ::read(fd, at, length);
        if (n > 0) {
            at += n;
            length -= size_t(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
        if (errno == EAGAIN && !waitFor(fd, POLLIN, waitMs))
            return false;
    }
    return true;
}

bool writeFully(int fd, const void *data, size_t length, int waitMs)
{
    const auto *at = static_cast<const char *>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, at, length);
        if (n > 0) {
            at += n;
            length -= size_t(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
        if (errno == EAGAIN && !waitFor(fd, POLLOUT, waitMs))
            return false;
    }
    return true;
}

} // namespace kx::sim
