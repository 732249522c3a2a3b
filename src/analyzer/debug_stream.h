#pragma once

#include "debug_analysis.h"
#include "jtag_decoder.h"
#include "swd_decoder.h"

#include <cstddef>
#include <cstdint>

// The pieces of the ARM debug decode for a reader that feeds the samples
// itself (the analyzer window follows a growing capture): the protocol
// probe and the JTAG events' split, the same as analyzeDebugCapture()'s.
namespace kx::analyzer {

// Enough of a capture to see how it is framed; SWD is taken as soon as
// it is plain.
constexpr std::size_t kProtocolDetectBytes = 4 << 20;
// Packets that frame well before SWD is taken: JTAG's TMS rarely forms
// three valid requests with OK and a good parity by chance.
constexpr std::int64_t kFramedPackets = 3;

// Counts what shows SWD: line resets or switch sequences, and packets
// framed with an OK and a good parity.
class SwdFramingProbe : public SwdListener {
public:
    void onSwdEvent(const SwdEvent &event) override
    {
        if (event.kind == SwdEventKind::LineReset || event.kind == SwdEventKind::JtagToSwd ||
            event.kind == SwdEventKind::Activation)
            ++starts;
    }
    void onSwdPacket(const SwdPacket &packet) override
    {
        if (packet.ackBits == 0b001 && (!packet.hasData || packet.parityOk))
            ++framed;
    }
    DebugProtocol protocol() const
    {
        return starts > 0 && framed >= kFramedPackets ? DebugProtocol::Swd : DebugProtocol::Jtag;
    }
    std::int64_t starts = 0;
    std::int64_t framed = 0;
};

// Whether an SWD line event leaves the SW-DP's multi-drop selection and a
// posted read's data (AdiDecoder::swdLineReset).
constexpr bool resetsSwdLine(SwdEventKind kind)
{
    return kind == SwdEventKind::LineReset || kind == SwdEventKind::JtagToSwd || kind == SwdEventKind::SwdToJtag
           || kind == SwdEventKind::Dormant;
}

// A JTAG decoder's events to the scans' writer and to the JTAG-DP.
class JtagTee : public DecoderListener {
public:
    JtagTee(DecoderListener *scans, DecoderListener &dp) : m_scans(scans), m_dp(dp) {}
    void onStateChange(std::int64_t sample, int state) override
    {
        if (m_scans)
            m_scans->onStateChange(sample, state);
    }
    void onScan(const ScanView &scan) override
    {
        if (m_scans)
            m_scans->onScan(scan);
        m_dp.onScan(scan);
    }
    void onReset(std::int64_t sample) override
    {
        if (m_scans)
            m_scans->onReset(sample);
        m_dp.onReset(sample);
    }
    void onUnfinished(const ScanView &scan) override
    {
        if (m_scans)
            m_scans->onUnfinished(scan);
    }
    void onStateKnown(std::int64_t sample, int state) override
    {
        if (m_scans)
            m_scans->onStateKnown(sample, state);
    }
    void onResetEnd(std::int64_t first, std::int64_t last) override
    {
        if (m_scans)
            m_scans->onResetEnd(first, last);
    }
    void onGap(std::int64_t sample) override
    {
        if (m_scans)
            m_scans->onGap(sample);
        m_dp.onGap(sample);
    }
    void onStateAssumed(std::int64_t sample, int state) override
    {
        if (m_scans)
            m_scans->onStateAssumed(sample, state);
    }
    void onTrst(std::int64_t sample) override
    {
        if (m_scans)
            m_scans->onTrst(sample);
        m_dp.onReset(sample);
    }
    void onSrst(std::int64_t sample, bool asserted) override
    {
        if (m_scans)
            m_scans->onSrst(sample, asserted);
    }

private:
    DecoderListener *m_scans;
    DecoderListener &m_dp;
};

} // namespace kx::analyzer
