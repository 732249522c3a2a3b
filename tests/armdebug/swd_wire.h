#pragma once

#include "swd_target.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace kx::armdebug {

// SWCLK and SWDIO between a host and the SW-DP model. Every cycle becomes
// two samples of a capture (SWCLK low, then high; SWDIO on the TMS bit,
// SWCLK on TCK): the high sample already shows what the target drives
// after the edge, as a real line does.
class SwdWire {
public:
    explicit SwdWire(SwdTarget &target) : m_targets{&target} {}
    // Another target on the same wire (multi-drop): whichever drives the
    // line after an edge is heard.
    void addTarget(SwdTarget &target) { m_targets.push_back(&target); }

    // One cycle with the host driving `host` (nothing: the pull-up, or the
    // target); returns the line after the edge, which a host read takes.
    bool cycle(std::optional<bool> host);
    // Bits least significant first.
    void write(std::uint64_t value, int count);
    std::uint64_t read(int count);
    // The level a host reads now without a clock.
    bool level() const { return m_targetDrive.value_or(m_host.value_or(true)); }
    const std::optional<bool> &hostDrive() const { return m_host; }

    std::vector<std::uint8_t> samples() const;

private:
    std::vector<SwdTarget *> m_targets;
    std::optional<bool> m_host;
    std::optional<bool> m_targetDrive;
    mutable std::mutex m_lock; // the samples are taken from another thread
    std::vector<std::uint8_t> m_samples;
};

} // namespace kx::armdebug
