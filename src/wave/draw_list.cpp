/*
 * Hands out the pending ops only if they differ from the list last laid, emptying them either way.
 */
#include "draw_list.h"

namespace kx::wave {

const std::vector<DrawList::Op> &DrawList::take()
{
    if (m_pending.empty() || (m_laidValid && m_pending == m_laid)) {
        m_pending.clear();
        return m_none;
    }
    m_laid.swap(m_pending);
    m_pending.clear();
    m_laidValid = true;
    return m_laid;
}

} // namespace kx::wave
