/*
 * A byte written by the handler wakes a notifier on the pipe's read end, and the event loop then
 * drains the pipe, emitting one Qt signal per byte. The pipe, the previous handlers and the
 * ownership flag are process-wide, because a handler is given no object. Set-up claims the flag,
 * opens the pipe, then installs handlers; tear-down restores them before closing it.
 */
#include "termination_watcher.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kx {

const int TerminationWatcher::kWatchedSignals[3] = {SIGTERM, SIGINT, SIGHUP};

namespace {

int s_pipe[2] = {-1, -1};
std::atomic<bool> s_taken{false};
struct sigaction s_previous[3];

// Only async-signal-safe calls here: write() and errno.
void onSignal(int signalNumber)
{
    // The interrupted code may be about to test errno, which a failing write() would change.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request; losing this one changes nothing.
    [[maybe_unused]] const ssize_t n = ::write(s_pipe[1], &byte, 1);
    errno = savedErrno;
}

void closePipe()
{
    for (int &fd : s_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

TerminationWatcher::TerminationWatcher(QObject *parent) : QObject(parent)
{
    // A second watcher leaves with m_notifier null, so its destructor keeps off the first one's
    // state.
    if (s_taken.exchange(true))
        return;
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        s_taken = false;
        return;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls elsewhere (the receive loop's reads) go on.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kWatchedSignals[i], &action, &s_previous[i]);
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationWatcher::readPipe);
}

TerminationWatcher::~TerminationWatcher()
{
    if (!m_notifier)
        return;
    // Handlers go first: a later signal would write to a closed or reused descriptor.
    restoreHandlers();
    m_notifier.reset();
    closePipe();
    s_taken = false;
}

void TerminationWatcher::restoreHandlers()
{
    for (int i = 0; i < 3; ++i)
        ::sigaction(kWatchedSignals[i], &s_previous[i], nullptr);
}

void TerminationWatcher::readPipe()
{
    unsigned char bytes[16];
    // Twenty waiting bytes take reads of 16 and 4; the next fails with EAGAIN and ends the loop.
    for (;;) {
        const ssize_t n = ::read(s_pipe[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            emit terminationRequested(bytes[i]);
    }
}

} // namespace kx
