/*
 * Prints each target's verdict, counts the missed ones and, when KX_BENCH_TABLE names a file,
 * appends the same result to it as a tab-separated row.
 */
#include "verdicts.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <algorithm>

namespace kxbench {

bool Verdicts::check(const std::string &target, const std::string &figure, bool met)
{
    const char *verdict = met ? "met" : "MISSED";
    std::printf("  [%s] %s: %s\n", verdict, target.c_str(), figure.c_str());
    // Flushed so that each verdict shows at once during a long bench, even when output goes to a
    // pipe.
    std::fflush(stdout);
    if (!met)
        ++m_missed;
    append(target, figure, verdict);
    return met;
}

void Verdicts::unmeasured(const std::string &target, const std::string &why)
{
    // Counts as missed, so a failed run cannot pass for a met target.
    check(target, "not measured: " + why, false);
}

void Verdicts::append(const std::string &target, const std::string &figure, const char *verdict)
{
    const char *table = std::getenv("KX_BENCH_TABLE");
    if (!table || !*table)
        return;
    if (std::FILE *f = std::fopen(table, "a")) {
        std::fprintf(f, "%s\t%s\t%s\t%s\n", m_bench.c_str(), target.c_str(), figure.c_str(), verdict);
        std::fclose(f);
    }
}

std::string format(const char *pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    char buffer[512];
    const int n = std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    // vsnprintf returns the full length even when it cuts the text: 600 characters yield the first
    // 511, and an error yields an empty string.
    return std::string(buffer, n < 0 ? 0 : std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
}

} // namespace kxbench
