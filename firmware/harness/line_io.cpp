/*
 * Moves an exact number of bytes through a descriptor, going on after partial reads and writes and
 * waiting in poll() when it would block. Both public functions are thin covers over transfer().
 */
#include "line_io.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace kx::sim {

namespace {
enum class Way { In, Out };

// waitMs starts anew after each part, so a slow line may take longer in all. A length of 0
// succeeds without touching the descriptor.
bool transfer(int fd, Way way, char *at, size_t length, int waitMs)
{
    while (length > 0) {
        const ssize_t n = way == Way::In ? ::read(fd, at, length) : ::write(fd, at, length);
        if (n > 0) {
            at += n;
            length -= size_t(n);
            continue;
        }
        // n == 0 is tested first because errno means something only after -1.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
        if (errno == EINTR)
            continue;
        pollfd p{fd, short(way == Way::In ? POLLIN : POLLOUT), 0};
        int ready;
        while ((ready = ::poll(&p, 1, waitMs)) < 0 && errno == EINTR) {
        }
        // 0 is a wait that ran out, below 0 a failed poll().
        if (ready <= 0)
            return false;
    }
    return true;
}
} // namespace

bool readFully(int fd, void *data, size_t length, int waitMs)
{
    return transfer(fd, Way::In, static_cast<char *>(data), length, waitMs);
}

bool writeFully(int fd, const void *data, size_t length, int waitMs)
{
    // write() only reads the bytes.
    return transfer(fd, Way::Out, const_cast<char *>(static_cast<const char *>(data)), length, waitMs);
}

} // namespace kx::sim
