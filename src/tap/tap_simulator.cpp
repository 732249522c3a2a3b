#include "tap_simulator.h"

namespace kx {

TapStep TapSimulator::step(bool bIfHigh)
{
    const tap::Transition &t = tap::transition(m_nTAPState, bIfHigh);
    const TapStep taken{m_nTAPState, t.next, t.message};
    m_nTAPState = t.next;
    return taken;
}

} // namespace kx
