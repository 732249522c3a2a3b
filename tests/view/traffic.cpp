/*
 * Makes sample bytes for the tests, either at random or as scripted JTAG clocks. reset(), idle()
 * and scan() are all built on clock(), which appends two samples, and the last of them leaves the
 * TAP in Run-Test/Idle, so calls can be chained.
 */
#include "traffic.h"

#include <random>

namespace kxtest {

QByteArray randomSamples(std::int64_t count, std::uint32_t seed, std::uint8_t mask)
{
    QByteArray out(static_cast<int>(count), Qt::Uninitialized);
    std::mt19937 rng(seed);
    for (std::int64_t i = 0; i < count; ++i)
        out[static_cast<int>(i)] = static_cast<char>(rng() & mask);
    return out;
}

QByteArray randomJtagSamples(std::int64_t count, std::uint32_t seed)
{
    QByteArray out = randomSamples(count, seed);
    for (qsizetype i = 1; i < out.size(); ++i) {
        // Going forward, out[i - 1] is already corrected, so one TMS level is carried through a
        // whole stretch of high TCK.
        if (out[i] & 0x08)
            out[i] = static_cast<char>((out[i] & ~0x01) | (out[i - 1] & 0x01));
    }
    return out;
}

JtagScript &JtagScript::clock(bool tms, bool tdi, bool tdo)
{
    const char levels = static_cast<char>((tms ? 1 : 0) | (tdo ? 2 : 0) | (tdi ? 4 : 0));
    samples.append(levels);
    samples.append(static_cast<char>(levels | 8));
    return *this;
}

JtagScript &JtagScript::reset()
{
    // Five clocks with TMS high reach Test-Logic-Reset from any TAP state.
    for (int i = 0; i < 5; ++i)
        clock(true);
    return clock(false);
}

JtagScript &JtagScript::idle(int clocks)
{
    for (int i = 0; i < clocks; ++i)
        clock(false);
    return *this;
}

JtagScript &JtagScript::scan(bool ir, std::uint64_t tdi, int bits, std::uint64_t tdo)
{
    clock(true); // Select-DR
    if (ir)
        clock(true); // Select-IR
    clock(false);    // Capture
    if (bits > 0)
        clock(false); // Shift
    else
        clock(true); // Exit1 without shifting
    for (int i = 0; i < bits; ++i) {
        const bool last = i + 1 == bits;
        // Shifting a 64-bit value by 64 or more is undefined, so later bits are sent as 0.
        const auto bit = [i](std::uint64_t v) { return i < 64 && ((v >> i) & 1) != 0; };
        clock(last, bit(tdi), bit(tdo)); // the last bit leaves for Exit1
    }
    clock(true);     // Update
    return clock(false);
}

} // namespace kxtest
