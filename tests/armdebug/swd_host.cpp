#include "swd_host.h"

namespace kx::armdebug {

void SwdHost::lineReset(int ones)
{
    m_wire.write(~0ull, ones);
    idle(2);
}

void SwdHost::jtagToSwd()
{
    m_wire.write(~0ull, 56);
    m_wire.write(0xE79E, 16);
    lineReset();
}

void SwdHost::swdToJtag()
{
    m_wire.write(~0ull, 56);
    m_wire.write(0xE73C, 16);
    m_wire.write(~0ull, 8);
}

void SwdHost::request(bool ap, bool read, int address)
{
    const unsigned a = static_cast<unsigned>(address >> 2) & 3;
    const unsigned parity = (ap ^ read ^ (a & 1) ^ (a >> 1)) & 1;
    const unsigned bits = 1u | unsigned(ap) << 1 | unsigned(read) << 2 | a << 3 | parity << 5 | 1u << 7;
    m_wire.write(bits, 8);
}

unsigned SwdHost::read(bool ap, int address, std::uint32_t *value)
{
    // A read takes the line just after each edge, where the target has
    // put its next bit: three edges give the ACK, 33 more the data and
    // parity, then the parity's edge and the turnaround.
    request(ap, true, address);
    const auto ack = static_cast<unsigned>(m_wire.read(3));
    const std::uint64_t data = m_wire.read(33);
    if (value)
        *value = static_cast<std::uint32_t>(data);
    m_wire.cycle(std::nullopt);
    m_wire.cycle(std::nullopt);
    idle(2);
    return ack;
}

unsigned SwdHost::write(bool ap, int address, std::uint32_t value, bool badParity)
{
    request(ap, false, address);
    const auto ack = static_cast<unsigned>(m_wire.read(3));
    m_wire.cycle(std::nullopt); // the ACK's last edge
    m_wire.cycle(std::nullopt); // turnaround
    const unsigned parity = (__builtin_popcount(value) & 1) ^ (badParity ? 1u : 0u);
    m_wire.write(value | std::uint64_t(parity) << 32, 33);
    idle(2);
    return ack;
}

} // namespace kx::armdebug
