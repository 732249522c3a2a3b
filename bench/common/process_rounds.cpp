/*
 * Runs programs as child processes and measures each from outside: wall time by a steady clock,
 * CPU time and peak memory from what the kernel reports when the child is reaped.
 * interleavedRounds calls runProcess for one command at a time and blocks until it ends, so its
 * runs never overlap, and RatioRange condenses the per-round ratios a caller takes from them.
 * Children get this process's environment as it stands at the spawn, which is how a started
 * XServer, by changing two variables here, reaches every later run until its destructor puts them
 * back.
 */
#include "process_rounds.h"

#include "verdicts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char **environ;

namespace kxbench {

Processors allowedProcessors()
{
    Processors p;
    CPU_ZERO(&p.set);
    // On failure count stays 0, which PinnedSpawn takes as no pinning.
    if (sched_getaffinity(0, sizeof p.set, &p.set) == 0)
        p.count = CPU_COUNT(&p.set);
    return p;
}

// Takes the lowest-numbered processors: from {4,5,9}, n = 2 gives {4,5}, and n = 5 gives all three
// with count 3, so count can be below n.
Processors firstOf(const Processors &all, int n)
{
    Processors p;
    CPU_ZERO(&p.set);
    for (int cpu = 0; cpu < CPU_SETSIZE && p.count < n; ++cpu)
        if (CPU_ISSET(cpu, &all.set)) {
            CPU_SET(cpu, &p.set);
            ++p.count;
        }
    return p;
}

std::string describe(const Processors &p)
{
    std::string text;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &p.set))
            text += (text.empty() ? "" : ",") + std::to_string(cpu);
    return text;
}

namespace {

double seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// The calling thread's affinity, set for a child to inherit and put back after.
class PinnedSpawn {
public:
    // A null or empty set leaves the affinity alone. m_before holds a valid mask whenever m_pinned
    // is true, and the destructor relies on that.
    explicit PinnedSpawn(const Processors *on)
    {
        if (on && on->count > 0 && sched_getaffinity(0, sizeof m_before, &m_before) == 0)
            m_pinned = sched_setaffinity(0, sizeof on->set, &on->set) == 0;
    }
    ~PinnedSpawn()
    {
        if (m_pinned)
            sched_setaffinity(0, sizeof m_before, &m_before);
    }

private:
    cpu_set_t m_before;
    bool m_pinned = false;
};

} // namespace

ProcessRun runProcess(const Command &command)
{
    ProcessRun run;
    // These pointers borrow the strings of command.argv, which have to stay unchanged until the
    // spawn has returned.
    std::vector<char *> argv;
    for (const std::string &a : command.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string input = command.standardInput.empty() ? "/dev/null" : command.standardInput;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    const std::string output = command.standardOutput.empty() ? "/dev/null" : command.standardOutput;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // The clock starts before pinning and spawning, so wallSeconds includes the cost of starting
    // the process.
    const auto start = std::chrono::steady_clock::now();
    int spawned;
    {
        // The child inherits the mask at its creation, so the scope ends right after the spawn and
        // this thread waits with its own affinity again.
        PinnedSpawn pin(command.on);
        spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    pid_t waited;
    // wait4 reports the usage of this one child, where getrusage would mix in earlier runs. A
    // signal may interrupt the wait, so it is repeated.
    do {
        waited = wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child killed by a signal keeps exitCode -1, so ok() is false although its times are filled
    // in.
    if (waited == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

// An even count averages the middle two: 0.7, 0.8, 0.9 and 1.0 give 0.85. No ratios give 0.
double RatioRange::median() const
{
    if (m_ratios.empty())
        return 0;
    std::vector<double> sorted = m_ratios;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double RatioRange::lowest() const
{
    return m_ratios.empty() ? 0 : *std::min_element(m_ratios.begin(), m_ratios.end());
}

double RatioRange::highest() const
{
    return m_ratios.empty() ? 0 : *std::max_element(m_ratios.begin(), m_ratios.end());
}

std::string RatioRange::text() const
{
    return format("%.2fx (%.2f-%.2f over %zu rounds)", median(), lowest(), highest(), m_ratios.size());
}

std::vector<std::vector<ProcessRun>> interleavedRounds(const std::vector<Command> &commands, int rounds)
{
    std::vector<std::vector<ProcessRun>> runs(commands.size(), std::vector<ProcessRun>(std::size_t(rounds)));
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < commands.size(); ++k) {
            // With 5 commands, round 2 runs them in the order 2, 3, 4, 0, 1. Results are stored
            // under c, not k, so runs[a][r] and runs[b][r] come from the same round.
            const std::size_t c = (k + std::size_t(r)) % commands.size();
            runs[c][std::size_t(r)] = runProcess(commands[c]);
        }
    return runs;
}

XServer::~XServer()
{
    // Without a running server the environment was never changed, and kill with pid -1 would
    // signal every process this user may signal.
    if (m_pid <= 0)
        return;
    if (m_hadDisplay)
        ::setenv("DISPLAY", m_display.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    if (m_hadPlatform)
        ::setenv("QT_QPA_PLATFORM", m_platform.c_str(), 1);
    else
        ::unsetenv("QT_QPA_PLATFORM");
    {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

double XServer::cpuSeconds() const
{
    if (m_pid <= 0)
        return 0;
    FILE *stat = std::fopen(("/proc/" + std::to_string(m_pid) + "/stat").c_str(), "r");
    if (!stat)
        return 0;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The command may hold spaces: the fields after it start past its ')'.
    const char *after = read ? std::strrchr(line, ')') : nullptr;
    unsigned long long user = 0, system = 0;
    // Starting two characters past the ')' skips it and the space; eleven fields are then passed
    // over to reach the user and system times. They count clock ticks: 250 in total at 100 a
    // second is 2.5 s.
    if (!after || std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return 0;
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

bool XServer::start(std::string &why)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return false;
    }
    // Xvfb writes the display number it took to the descriptor it is given.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy at descriptor 3 lacks the close-on-exec flag, so Xvfb keeps it while the pipe's own
    // ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1920x1080x24", nullptr};
    const int spawned =
        posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        // A failed spawn leaves the pid unspecified, and the destructor acts on any positive one.
        m_pid = -1;
        ::close(pipeFds[0]);
        why = std::string("cannot start Xvfb: ") + std::strerror(spawned);
        return false;
    }
    std::string display;
    pollfd waitFor{pipeFds[0], POLLIN, 0};
    char c;
    // Reads byte by byte up to the newline, allowing 20 s for each byte. If Xvfb exits early the
    // read returns 0, which works only because this process has closed its own write end.
    while (::poll(&waitFor, 1, 20000) > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n')
        display += c;
    ::close(pipeFds[0]);
    if (display.empty()) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        why = "Xvfb gave no display";
        return false;
    }
    // The old values are saved before being overwritten, with a flag each so that an unset
    // variable is later unset again, not set to an empty string.
    if (const char *d = std::getenv("DISPLAY"))
        m_hadDisplay = true, m_display = d;
    if (const char *p = std::getenv("QT_QPA_PLATFORM"))
        m_hadPlatform = true, m_platform = p;
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

} // namespace kxbench
