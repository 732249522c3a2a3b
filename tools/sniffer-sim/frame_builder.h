#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <random>
#include <vector>

namespace kx::sim {

struct FaultOptions {
    double badShare = 0; // share of frames sent with a wrong check byte
    double noise = 0;    // share of frames preceded by a run of noise bytes
    bool split = false;  // each write goes out in pieces cut at random points
};

// Builds the bytes the device puts on the line, faults included.
class FrameBuilder {
public:
    static constexpr quint8 kHeader = 0xAA;
    static constexpr int kMaxNoiseRun = 4;
    static constexpr int kMaxCuts = 2;

    FrameBuilder(const FaultOptions &faults, quint64 seed) : m_faults(faults), m_rng(seed) {}

    // Appends one frame of sample, preceded by noise on request. True when
    // its check byte is right.
    bool append(QByteArray &out, quint8 sample);

    // Where the pieces of a write of len bytes end, in order; the last is len.
    // Without splitting the write is one piece.
    std::vector<qsizetype> pieceEnds(qsizetype len);

private:
    bool chance(double share);
    // Any byte but the header: noise must not start a frame, or the expected
    // replies would depend on the receiver under test.
    quint8 noiseByte();

    FaultOptions m_faults;
    std::mt19937_64 m_rng;
};

} // namespace kx::sim
