#pragma once

#include <sched.h>

#include <string>
#include <vector>

namespace kxbench {

// One run of a program in a process of its own, measured from outside.
struct ProcessRun {
    int exitCode = -1; // -1: it did not start or did not exit normally
    double wallSeconds = 0;
    double cpuSeconds = 0; // user and system, its children's included
    long peakKiB = 0;      // the process's peak resident memory
    bool ok() const { return exitCode == 0; }
};

// A set of processors to pin a run to.
struct Processors {
    cpu_set_t set;
    int count = 0;
};

// The processors this process may run on (taskset, a container's cpuset).
Processors allowedProcessors();
// The first n of them, or all when there are fewer.
Processors firstOf(const Processors &all, int n);
std::string describe(const Processors &p); // "12,13"

struct Command {
    std::vector<std::string> argv;    // argv[0] is looked up in PATH
    std::string standardInput;        // a file to read standard input from; empty: /dev/null
    std::string standardOutput;       // a file to write standard output to; empty: /dev/null
    const Processors *on = nullptr;   // the processors to pin it to; null: this process's
};

// Spawned without a copy of this process's memory (posix_spawn), so the
// peak memory is the program's own.
ProcessRun runProcess(const Command &command);

// Ratios of a contestant's time to its reference's, one per round.
class RatioRange {
public:
    void add(double ratio) { m_ratios.push_back(ratio); }
    bool empty() const { return m_ratios.empty(); }
    double median() const;
    double lowest() const;
    double highest() const;
    // "0.74x (0.70-0.81 over 5 rounds)"
    std::string text() const;

private:
    std::vector<double> m_ratios;
};

// Runs every command once a round, for `rounds` rounds, starting each round
// with the next command so that none always runs first or last: a busy
// spell on the machine falls on all of them alike. runs[c][r] is command
// c's run in round r.
std::vector<std::vector<ProcessRun>> interleavedRounds(const std::vector<Command> &commands, int rounds);

// A private X server (Xvfb) for as long as this object lives; the children
// started meanwhile show their windows on it.
class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    // Starts it and sets DISPLAY and QT_QPA_PLATFORM=xcb for the children;
    // false with the reason when it cannot be started.
    bool start(std::string &why);
    // The server's CPU time so far (user and system, from /proc), so that
    // the drawing it does for a client can be counted with the client.
    double cpuSeconds() const;

private:
    int m_pid = -1;
    bool m_hadDisplay = false;
    bool m_hadPlatform = false;
    std::string m_display;
    std::string m_platform;
};

} // namespace kxbench
