#pragma once

#include <QByteArray>

#include <cstdint>

namespace kxtest {

// Random sample bytes: every bit toggles at random, so TCK has an edge on a
// quarter of the samples and the TAP wanders through all its states.
QByteArray randomSamples(std::int64_t count, std::uint32_t seed, std::uint8_t mask = 0x0F);
// The same, but TMS holds while TCK is high: wandering traffic that stays
// 4-wire JTAG (free TMS edges while TCK is high read as a cJTAG escape).
QByteArray randomJtagSamples(std::int64_t count, std::uint32_t seed);

// Builds captures the way a probe drives JTAG: TMS and TDI set with TCK low,
// taken on the rising edge.
class JtagScript {
public:
    // One TCK period: a low sample then a high one.
    JtagScript &clock(bool tms, bool tdi = false, bool tdo = false);
    JtagScript &reset();                                // five TMS-high clocks, then Run-Test/Idle
    JtagScript &scan(bool ir, std::uint64_t tdi, int bits, std::uint64_t tdo = 0); // from and back to Idle
    JtagScript &idle(int clocks);
    QByteArray samples;
};

} // namespace kxtest
