#include "frame_receiver.h"

#include "serial_component.h"

namespace kx {

FrameReceiver::FrameReceiver(ByteOutput &replies, Listener *listener)
    : m_replies(replies), m_listener(listener)
{
}

bool FrameReceiver::FrameCheckStatueMachineEngine(quint8 chInData, quint8 &chOutData)
{
    // The time-out stays armed once it has fired, so every byte until the next
    // header passes this test again.
    if (m_bTimeOutEnable && m_nTimeOutCounter == 0) {
        m_nFrameState = 0;
        if (m_listener)
            m_listener->timeOutOccurred();
    }
    if (m_nFrameState == 0)
        m_nFrameState = 1;

    switch (m_nFrameState) {
    case 1:
        if (chInData == kHeader) {
            m_nFrameState = 2;
            m_nTimeOutCounter = kTimeOutTicks;
            m_bTimeOutEnable = true;
        }
        return false;
    case 2:
        m_chFrameData = chInData;
        m_nFrameState = 3;
        return false;
    default: {
        const bool good = m_chFrameData == quint8(~chInData);
        if (good)
            chOutData = m_chFrameData;
        const char reply[2] = {char(good ? kAccept : kReject), 0};
        m_replies.Output(reply, 2); // a reply that cannot be sent is passed over
        m_bTimeOutEnable = false;
        m_nFrameState = 1;
        return good;
    }
    }
}

void FrameReceiver::abandonFrame()
{
    m_nFrameState = 0;
    m_bTimeOutEnable = false;
}

void FrameReceiver::SystemTimerTick()
{
    if (m_nTimeOutCounter > 0 && m_bTimeOutEnable)
        --m_nTimeOutCounter;
}

} // namespace kx
