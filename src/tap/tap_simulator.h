#pragma once

#include "tap_table.h"

#include <QtGlobal>

namespace kx {

// One step of the TAP controller: where it was, where it went, and the line
// the action log gains for it.
struct TapStep {
    qint16 from;
    qint16 to;
    const char *message;
};

// The hand-stepped TAP controller. It starts in Test-Logic-Reset and only a
// step moves it; clearing the log or anything else leaves it where it is.
class TapSimulator {
public:
    qint16 state() const { return m_state; }
    TapStep step(bool tmsHigh);

private:
    qint16 m_state = tap::TestLogicReset;
};

} // namespace kx
