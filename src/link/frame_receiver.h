#pragma once

#include <QtGlobal>

namespace kx {

// Finds the three-byte frames (0xAA, data, ~data) in the received stream.
// Plain logic: the caller feeds it bytes and decides what to answer.
class FrameReceiver {
public:
    static constexpr quint8 kHeader = 0xAA;
    static constexpr quint8 kAccept = 0xAC;
    static constexpr quint8 kReject = 0xED;

    enum class Result { Pending, Good, Bad };

    // One received byte. Good or Bad when it was the check byte of a frame;
    // after Good, data() is the frame's sample.
    Result feed(quint8 byte);
    quint8 data() const { return m_data; }

    // Whether a frame has begun and not yet ended: the time-out watches it.
    bool inFrame() const { return m_state != State::Header; }
    // Drops the frame in progress, without a reply, and hunts for a header.
    void abandonFrame() { m_state = State::Header; }

private:
    enum class State { Header, Data, Check };
    State m_state = State::Header;
    quint8 m_data = 0;
};

} // namespace kx
