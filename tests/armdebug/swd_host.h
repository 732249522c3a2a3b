#pragma once

#include "swd_wire.h"

#include <cstdint>

namespace kx::armdebug {

// A small SWD host of our own over the wire, for captures a real host
// would not make: bad parity, WAIT, packets right after switch sequences.
class SwdHost {
public:
    explicit SwdHost(SwdWire &wire) : m_wire(wire) {}

    void lineReset(int ones = 56);
    void jtagToSwd();
    void swdToJtag();
    void idle(int cycles) { m_wire.write(0, cycles); }
    // The ACK bits as read (OK = 0b001); a read's data in *value.
    unsigned read(bool ap, int address, std::uint32_t *value = nullptr);
    unsigned write(bool ap, int address, std::uint32_t value, bool badParity = false);

private:
    void request(bool ap, bool read, int address);
    SwdWire &m_wire;
};

} // namespace kx::armdebug
