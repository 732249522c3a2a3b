/*
 * Carries the frame position between calls, so a frame may arrive in pieces.
 */
#include "frame_receiver.h"

namespace kx {

FrameReceiver::Result FrameReceiver::feed(quint8 byte)
{
    switch (m_state) {
    case State::Header:
        if (byte == kHeader)
            m_state = State::Data;
        return Result::Pending;
    case State::Data:
        m_data = byte;
        m_state = State::Check;
        return Result::Pending;
    case State::Check:
        m_state = State::Header;
        // ~ widens to int, hence the cast: check 0xC3 matches data 0x3C.
        return m_data == quint8(~byte) ? Result::Good : Result::Bad;
    }
    return Result::Pending;
}

} // namespace kx
