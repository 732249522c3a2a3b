/*
 * Advances the TAP state by one lookup in the shared transition table.
 */
#include "tap_simulator.h"

namespace kx {

TapStep TapSimulator::step(bool tmsHigh)
{
    const tap::Transition &t = tap::transition(m_state, tmsHigh);
    // Built before m_state changes, so that from keeps the state being left.
    const TapStep taken{m_state, t.next, t.message};
    m_state = t.next;
    return taken;
}

} // namespace kx
