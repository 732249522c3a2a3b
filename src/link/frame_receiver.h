#pragma once

#include <QtGlobal>

namespace kx {

class ByteOutput;

// Finds the three-byte frames (0xAA, data, ~data) in the received stream,
// answers each completed frame with a two-byte reply and hands back the data
// of the good ones. Plain logic: the caller feeds it bytes and timer ticks.
class FrameReceiver {
public:
    static constexpr quint8 kHeader = 0xAA;
    static constexpr quint8 kAccept = 0xAC;
    static constexpr quint8 kReject = 0xED;
    static constexpr qint16 kTimeOutTicks = 2;

    // Told when a frame in progress has been abandoned by the time-out.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void timeOutOccurred() = 0;
    };

    explicit FrameReceiver(ByteOutput &replies, Listener *listener = nullptr);

    // One received byte. True exactly when it was the check byte of a frame and
    // matched; only then chOutData receives the frame's data byte.
    bool FrameCheckStatueMachineEngine(quint8 chInData, quint8 &chOutData);

    // One tick of the link timer: counts an armed time-out down.
    void SystemTimerTick();

    // Drops the frame in progress, without a reply, and hunts for a header.
    void abandonFrame();

    qint16 nFrameState() const { return m_nFrameState; }
    quint8 chFrameData() const { return m_chFrameData; }
    qint16 nTimeOutCounter() const { return m_nTimeOutCounter; }
    bool bTimeOutEnable() const { return m_bTimeOutEnable; }

private:
    ByteOutput &m_replies;
    Listener *m_listener;
    qint16 m_nFrameState = 0;
    quint8 m_chFrameData = 0;
    qint16 m_nTimeOutCounter = 0;
    bool m_bTimeOutEnable = false;
};

} // namespace kx
