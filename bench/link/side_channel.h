#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The few words the bench's parent and its two measured children exchange.
// Each side runs in a process of its own, so getrusage(RUSAGE_SELF) there
// counts every thread of that side and nothing of the simulated devices,
// which stay in the parent.
namespace kxbench {

// In a child: commands arrive on this descriptor, answers leave on the next.
constexpr int kCommandFd = 3;
constexpr int kAnswerFd = 4;

// Process CPU time (user + system, all threads) in seconds, and a monotonic
// wall clock in seconds.
double processCpuSeconds();
double wallSeconds();

// CPU and wall time since the last mark(): a side's answer to "mark" and
// "report", the same on both sides.
class Stopwatch {
public:
    Stopwatch() { mark(); }
    void mark();
    // "cpu <seconds> wall <seconds>"
    std::string report() const;

private:
    double m_cpu = 0;
    double m_wall = 0;
};

// One whole line, written at once.
void answer(const std::string &line);

// Collects command lines from a descriptor as bytes come.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}
    // Reads what is there; false at end of input or on an error.
    bool readAvailable();
    // The next whole line without its newline; false when none is complete.
    bool next(std::string &line);

private:
    int m_fd;
    std::string m_buffer;
};

// A measured side, started as this same program with the role's arguments.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool start(const std::vector<std::string> &args, std::string *error);
    bool send(const std::string &command);
    // The next line within timeoutMs; false on time-out or when the child ended.
    bool receive(std::string &line, int timeoutMs);
    // Waits for the child to end, killing it after graceMs.
    int finish(int graceMs);
    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    std::string m_buffer;
};

} // namespace kxbench
