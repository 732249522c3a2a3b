/*
 * Starts this same program again as a child process and exchanges text lines with it over two
 * pipes, one each way. Child::start() puts the child's ends on the fixed descriptors kCommandFd
 * and kAnswerFd; send() and receive() are the parent's half, LineReader and answer() the child's.
 * Stopwatch formats the CPU and wall time since its last mark as one such line. finish() closes
 * the command pipe before it waits, so a child reading commands sees end of input and can leave by
 * itself.
 */
#include "side_channel.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace kxbench {

double processCpuSeconds()
{
    rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wallSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void Stopwatch::mark()
{
    m_cpu = processCpuSeconds();
    m_wall = wallSeconds();
}

std::string Stopwatch::report() const
{
    char text[128];
    std::snprintf(text, sizeof text, "cpu %.6f wall %.6f", processCpuSeconds() - m_cpu, wallSeconds() - m_wall);
    return text;
}

void answer(const std::string &line)
{
    const std::string text = line + '\n';
    std::size_t done = 0;
    // A write may take only part of the text, so the rest is sent in further rounds. An
    // interrupted write is retried; any other failure drops the remainder silently.
    while (done < text.size()) {
        const ssize_t n = ::write(kAnswerFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

bool LineReader::readAvailable()
{
    char buf[256];
    const ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n > 0) {
        m_buffer.append(buf, std::size_t(n));
        return true;
    }
    // An empty non-blocking descriptor or an interrupted read also counts as true, so true does
    // not promise new bytes.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
}

bool LineReader::next(std::string &line)
{
    const std::size_t end = m_buffer.find('\n');
    if (end == std::string::npos)
        return false;
    // Text after the newline stays buffered: from "mark\nrep" the caller gets "mark", and "rep"
    // waits for its end.
    line = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 1);
    return true;
}

Child::~Child()
{
    if (m_pid > 0)
        finish(0);
}

bool Child::start(const std::vector<std::string> &args, std::string *error)
{
    int down[2];
    int up[2];
    // Close-on-exec keeps these ends out of other children started later; a copy of the write end
    // held there would keep this child from seeing end of input.
    if (::pipe2(down, O_CLOEXEC) != 0)
        return *error = std::strerror(errno), false;
    if (::pipe2(up, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        ::close(down[0]);
        ::close(down[1]);
        return false;
    }
    // Everything the child needs is made before fork: the parent has threads.
    std::vector<char *> argv;
    // execv wants writable strings, and argv points into this copy, so it must not change once the
    // pointers are taken.
    std::vector<std::string> copy = args;
    static char self[] = "/proc/self/exe";
    argv.push_back(self);
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::strerror(errno);
        for (int fd : {down[0], down[1], up[0], up[1]})
            ::close(fd);
        return false;
    }
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies only.
        if (::dup2(down[0], kCommandFd) < 0 || ::dup2(up[1], kAnswerFd) < 0)
            ::_exit(127);
        ::execv(self, argv.data());
        ::_exit(127);
    }
    ::close(down[0]);
    ::close(up[1]);
    m_pid = pid;
    m_toChild = down[1];
    m_fromChild = up[0];
    return true;
}

bool Child::send(const std::string &command)
{
    if (m_toChild < 0)
        return false;
    const std::string text = command + '\n';
    return ::write(m_toChild, text.data(), text.size()) == ssize_t(text.size());
}

bool Child::receive(std::string &line, int timeoutMs)
{
    // The deadline is fixed once, so a line arriving in pieces cannot stretch the wait.
    const double deadline = wallSeconds() + timeoutMs / 1000.0;
    for (;;) {
        // The buffer is searched before the time is checked, so a line already received is
        // returned even with a timeout of 0.
        const std::size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        const int left = int((deadline - wallSeconds()) * 1000);
        if (left <= 0 || m_fromChild < 0)
            return false;
        pollfd p{m_fromChild, POLLIN, 0};
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char buf[512];
        const ssize_t n = ::read(m_fromChild, buf, sizeof buf);
        if (n <= 0)
            return false;
        m_buffer.append(buf, std::size_t(n));
    }
}

int Child::finish(int graceMs)
{
    if (m_toChild >= 0) {
        ::close(m_toChild);
        m_toChild = -1;
    }
    int status = 0;
    const double deadline = wallSeconds() + graceMs / 1000.0;
    pid_t done = 0;
    // Checks every 10 ms without blocking. With a grace of 0, as from the destructor, a child
    // still running at the first check is killed.
    while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 && wallSeconds() < deadline)
        ::usleep(10 * 1000);
    if (done == 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        status = -1;
    }
    if (m_fromChild >= 0) {
        ::close(m_fromChild);
        m_fromChild = -1;
    }
    m_pid = -1;
    // Exit code 3 gives 3, an end by signal 11 gives 139, and a child killed here gives -1.
    return status == -1 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

} // namespace kxbench
