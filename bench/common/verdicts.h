#pragma once

#include <string>
#include <vector>

namespace kxbench {

// The targets a benchmark checks, each met or missed. Every one is printed
// as it is decided and, when KX_BENCH_TABLE names a file, appended to it as
// one tab-separated line (bench, target, figure, met), from which `make
// bench` prints the table of all benchmarks. A bench exits with
// exitCode(): non-zero when any target was missed.
class Verdicts {
public:
    explicit Verdicts(std::string bench) : m_bench(std::move(bench)) {}

    // figure: what was measured, as it reads in the table ("0.74x (0.70-0.81)").
    bool check(const std::string &target, const std::string &figure, bool met);
    // A target that could not be measured at all counts as missed.
    void unmeasured(const std::string &target, const std::string &why);

    int missed() const { return m_missed; }
    // 0 when every target was met, 3 when one was missed (1 and 2 stay the
    // benches' own codes for a run that could not be made).
    int exitCode() const { return m_missed ? 3 : 0; }

private:
    void append(const std::string &target, const std::string &figure, const char *verdict);

    std::string m_bench;
    int m_missed = 0;
};

// printf into a std::string.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));

} // namespace kxbench
