/*
 * Runs the shared line cycle by cycle: the targets see the level before each edge, then the level
 * after it is resolved and recorded.
 */
#include "swd_wire.h"

namespace kx::armdebug {

namespace {

constexpr std::uint8_t kClock = 0x08;
constexpr std::uint8_t kSwdio = 0x01;

} // namespace

bool SwdWire::cycle(std::optional<bool> host)
{
    m_host = host;
    // Read before the reset below, since what a target drove after the last edge holds until this
    // one. A target's drive wins over the host's, and the last driving target over the others.
    const bool before = level();
    m_targetDrive.reset();
    for (SwdTarget *target : m_targets)
        if (const std::optional<bool> drive = target->edge(before))
            m_targetDrive = drive;
    const bool after = level();
    std::lock_guard<std::mutex> hold(m_lock);
    m_samples.push_back(before ? kSwdio : 0);
    m_samples.push_back(static_cast<std::uint8_t>(kClock | (after ? kSwdio : 0)));
    return after;
}

void SwdWire::write(std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        cycle(((value >> i) & 1) != 0);
}

std::uint64_t SwdWire::read(int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= static_cast<std::uint64_t>(cycle(std::nullopt)) << i;
    return value;
}

std::vector<std::uint8_t> SwdWire::samples() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_samples;
}

} // namespace kx::armdebug
