#pragma once

#include "adi_target.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kx::armdebug {

// The SW-DP's wire end over the model: it reads the line at every rising
// SWCLK edge and says what it drives after it (nothing, or a level).
// AP reads are posted: an AP read returns the previous one's result, RDBUFF
// the last one's. With ORUNDETECT, WAIT and FAULT still clock a data phase.
class SwdTarget {
public:
    explicit SwdTarget(AdiTarget &target) : m_target(target) {}

    // `line`: SWDIO just before the edge.
    std::optional<bool> edge(bool line);
    // A multi-drop target (ADIv5.2): after a line reset it answers only
    // once a TARGETSEL write names it, and is silent until the next line
    // reset when one names another.
    void setTargetId(std::uint32_t id) { m_targetId = id; }

private:
    enum class Phase { Idle, Request, Answer, Turn, WriteData, Lockout };
    void answer();

    AdiTarget &m_target;
    Phase m_phase = Phase::Idle;
    int m_ones = 0;
    unsigned m_request = 0;
    int m_count = 0;
    std::vector<int> m_out; // after each coming edge: 0 or 1 driven, -1 released
    std::size_t m_outAt = 0;
    bool m_takeWrite = false; // after the answer: a data phase to take and perform
    bool m_writeData = false; // ... whose data is written (false: clocked and dropped)
    int m_turn = 0;
    std::uint64_t m_data = 0;
    std::optional<std::uint32_t> m_targetId;
    bool m_afterReset = false; // the first packet after a line reset may select
};

} // namespace kx::armdebug
