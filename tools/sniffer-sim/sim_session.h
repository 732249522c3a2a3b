#pragma once

#include "frame_builder.h"
#include "reply_checker.h"
#include "sniffer_sim.h"

#include <atomic>
#include <deque>
#include <vector>

namespace kx::sim {

// One run of the device: builds writes as the pace allows, writes them in
// pieces, reads the replies and checks them, until the run has nothing left
// to wait for.
class SimSession {
public:
    SimSession(PtyDevice &pty, int wakeFd, const std::atomic<bool> &stop,
               const SimOptions &options, SampleSource &source);
    RunSummary run();

private:
    enum class WriteState { Idle, Blocked, Paused, Closed };
    struct FrameMark {
        qsizetype end; // offset in m_out just past its check byte
        bool good;
        quint8 sample;
    };

    bool waitForListener();
    void listenerLost();
    bool finished(qint64 now) const;
    bool sourcing() const;   // the source may give more frames
    bool moreToSend() const; // ... or one is built and waits for its turn
    bool mayBuild(qint64 now);
    bool stageFrame();
    void buildWrite(qint64 now);
    WriteState writeOut(qint64 now);
    void frameWritten(const FrameMark &mark, qint64 now);
    void readReplies(qint64 now);
    qint64 timeoutNs(qint64 now, WriteState state) const;
    bool pollOnce(qint64 timeoutNs, bool wantWrite);
    double lineCredit(qint64 now) const;
    RunSummary summary() const;

    PtyDevice &m_pty;
    int m_wakeFd;
    const std::atomic<bool> &m_stop;
    SimOptions m_opt;
    SampleSource &m_source;
    FrameBuilder m_builder;
    ReplyChecker m_checker;

    QByteArray m_out; // the write in progress
    qsizetype m_outPos = 0;
    std::vector<qsizetype> m_pieceEnds;
    std::size_t m_piece = 0;
    std::deque<FrameMark> m_marks;
    qint64 m_notBeforeNs = 0;

    QByteArray m_staged; // the next frame, built but not yet due
    bool m_stagedGood = true;
    quint8 m_stagedSample = 0;
    bool m_sourceDone = false;
    qint64 m_built = 0;
    qint64 m_sent = 0;
    QByteArray m_goodSamples;

    double m_bytesPerNs = 0; // 0: as fast as possible
    qint64 m_burstNs = 0;
    qint64 m_t0 = -1;
    double m_lineBytes = 0; // bytes the pace has accounted for since m_t0
    qint64 m_nextTickNs = 0;

    bool m_listening = false;
    bool m_stopping = false;
    bool m_closed = false;
    qint64 m_stopDeadlineNs = 0;
    qint64 m_firstWriteNs = -1;
    qint64 m_lastWriteNs = 0;
};

} // namespace kx::sim
