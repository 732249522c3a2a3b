/*
 * Runs the simulated device as a loop on one thread: build a write, send it piece by piece, then
 * sleep in ppoll until a reply, a wake byte or the next due time. A frame passes from the source
 * through m_staged into m_out, and joins the checker's queue once its last byte is written. A new
 * write is built only when m_out is empty, and m_marks tells where the frames in m_out end. When
 * the listener goes away, the write in progress is dropped and the loop waits for the next
 * listener.
 */
#include "sim_session.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

namespace kx::sim {

namespace {
constexpr qint64 kNsPerUs = 1000;
constexpr qint64 kNsPerMs = 1000 * 1000;
constexpr qint64 kListenerPollNs = 10 * kNsPerMs;
constexpr qint64 kMaxWaitNs = 100 * kNsPerMs;
constexpr qint64 kStopDrainNs = 200 * kNsPerMs;
constexpr double kMaxLagBursts = 4; // a pace held up longer than this does not catch up
constexpr qsizetype kReadChunk = 64 * 1024;
} // namespace

qint64 monotonicNs()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 * kNsPerMs + ts.tv_nsec;
}

SimSession::SimSession(PtyDevice &pty, int wakeFd, const std::atomic<bool> &stop,
                       const SimOptions &options, SampleSource &source)
    : m_pty(pty), m_wakeFd(wakeFd), m_stop(stop), m_opt(options), m_source(source),
      m_builder(options.faults, options.seed)
{
    if (m_opt.baud > 0) {
        const double bitsPerByte = m_opt.stopBits == 2 ? 11.0 : 10.0;
        // For example 115200 baud with one stop bit is 11520 bytes per second, or 0.00001152 bytes
        // per nanosecond.
        m_bytesPerNs = m_opt.baud / bitsPerByte / 1e9;
        m_burstNs = std::max<qint64>(1, m_opt.burstUs * kNsPerUs);
    }
    m_opt.framesPerWrite = std::max(1, m_opt.framesPerWrite);
}

RunSummary SimSession::run()
{
    // The line pace needs waits of tens of microseconds, not the default slack of fifty.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    while (!m_closed) {
        qint64 now = monotonicNs();
        // From here on nothing more is built or written, even the rest of a write in progress; the
        // loop only collects replies until none is pending or the deadline passes.
        if (m_stop.load() && !m_stopping) {
            m_stopping = true;
            m_stopDeadlineNs = now + kStopDrainNs;
        }
        if (!m_listening) {
            if (!waitForListener())
                break;
            // The wait may have been long, so the loop starts over with a fresh clock reading and
            // a fresh look at m_stop.
            continue;
        }
        if (finished(now))
            break;
        if (m_out.isEmpty() && !m_stopping && mayBuild(now))
            buildWrite(now);
        WriteState state = WriteState::Idle;
        if (!m_out.isEmpty() && !m_stopping)
            state = now >= m_notBeforeNs ? writeOut(now) : WriteState::Paused;
        if (state == WriteState::Closed)
            break;
        now = monotonicNs();
        if (!pollOnce(timeoutNs(now, state), state == WriteState::Blocked))
            listenerLost();
    }
    return summary();
}

bool SimSession::waitForListener()
{
    // Asked again every 10 ms, or at once when requestStop puts a byte in the wake pipe.
    while (!m_pty.hasListener()) {
        if (m_stop.load() || !m_pty.isOpen())
            return false;
        pollfd wake{m_wakeFd, POLLIN, 0};
        const timespec ts{0, long(kListenerPollNs)};
        ::ppoll(&wake, 1, &ts, nullptr);
    }
    m_listening = true;
    const qint64 now = monotonicNs();
    // The origin is set once. For a later listener m_lineBytes is moved instead, which brings the
    // credit back to zero.
    if (m_t0 < 0)
        m_t0 = now;
    // A pace that was held up by nobody listening starts afresh.
    m_lineBytes = double(now - m_t0) * m_bytesPerNs;
    m_nextTickNs = now;
    return true;
}

void SimSession::listenerLost()
{
    // Frames not yet answered never will be; a write cut off is dropped.
    m_listening = false;
    m_checker.abandonPending();
    m_out.clear();
    m_marks.clear();
    m_outPos = 0;
}

bool SimSession::sourcing() const
{
    return !m_sourceDone && (m_opt.frames < 0 || m_built < m_opt.frames);
}

bool SimSession::moreToSend() const { return sourcing() || !m_staged.isEmpty(); }

bool SimSession::finished(qint64 now) const
{
    if (m_stopping)
        return m_checker.pending() == 0 || now >= m_stopDeadlineNs;
    if (moreToSend() || !m_out.isEmpty())
        return false;
    // A write or a reply starts the drain time anew, so a listener that answers slowly but
    // steadily is not cut off.
    const qint64 lastProgress = std::max(m_lastWriteNs, m_checker.lastReplyNs());
    return m_checker.pending() == 0 || now - lastProgress >= m_opt.drainMs * kNsPerMs;
}

double SimSession::lineCredit(qint64 now) const
{
    // Bytes the line could have carried since m_t0, less those already handed to a write.
    return double(now - m_t0) * m_bytesPerNs - m_lineBytes;
}

bool SimSession::mayBuild(qint64 now)
{
    if (!moreToSend())
        return false;
    if (m_opt.maxInFlight > 0 && m_checker.pending() >= m_opt.maxInFlight)
        return false;
    if (m_bytesPerNs <= 0)
        return true;
    if (now < m_nextTickNs)
        return false;
    const double burstBytes = double(m_burstNs) * m_bytesPerNs;
    // At 115200 baud and 1000 us bursts, one burst is 11.52 bytes and the limit 46.08. After a
    // hold-up of 10 ms the credit is 115.2, so it is cut back to one burst, 11.52, instead of
    // flooding the terminal.
    if (lineCredit(now) > burstBytes * kMaxLagBursts)
        m_lineBytes = double(now - m_t0) * m_bytesPerNs - burstBytes;
    return true;
}

bool SimSession::stageFrame()
{
    // A frame left over from an earlier call goes first: its sample is already taken from the
    // source and counted in m_built, so dropping it would lose it.
    if (!m_staged.isEmpty())
        return true;
    if (!sourcing())
        return false;
    quint8 sample = 0;
    if (!m_source.next(sample)) {
        m_sourceDone = true;
        return false;
    }
    m_stagedGood = m_builder.append(m_staged, sample);
    m_stagedSample = sample;
    ++m_built;
    return true;
}

void SimSession::buildWrite(qint64 now)
{
    // mayBuild has already seen that fewer than maxInFlight frames are pending, so the room is at
    // least 1 when there is a limit.
    const qint64 room = m_opt.maxInFlight > 0 ? m_opt.maxInFlight - m_checker.pending()
                                              : m_opt.framesPerWrite;
    qint64 count = std::min<qint64>(m_opt.framesPerWrite, room);
    // The device vanishes right after its last frame: no byte beyond it may
    // already sit in the terminal when it goes.
    if (m_opt.closeAfterFrames >= 0)
        count = std::min<qint64>(count, m_opt.closeAfterFrames - m_sent);
    for (qint64 i = 0; i < count && stageFrame(); ++i) {
        // Only a whole frame that the line has earned is taken. With a credit of 11.52 and frames
        // of 3 bytes, three go out, 2.52 is left, and the fourth stays in m_staged for a later
        // call.
        if (m_bytesPerNs > 0 && double(m_staged.size()) > lineCredit(now))
            break;
        m_out.append(m_staged);
        m_lineBytes += double(m_staged.size());
        m_marks.push_back({m_out.size(), m_stagedGood, m_stagedSample});
        m_staged.clear();
    }
    if (m_out.isEmpty()) {
        // Nothing is due before the next burst.
        const qint64 bursts = (now - m_t0) / m_burstNs + 1;
        m_nextTickNs = m_t0 + bursts * m_burstNs;
        return;
    }
    m_outPos = 0;
    m_piece = 0;
    m_pieceEnds = m_builder.pieceEnds(m_out.size());
    m_notBeforeNs = now;
}

SimSession::WriteState SimSession::writeOut(qint64 now)
{
    while (m_piece < m_pieceEnds.size()) {
        const qsizetype end = m_pieceEnds[m_piece];
        const ssize_t n = ::write(m_pty.masterFd(), m_out.constData() + m_outPos,
                                  std::size_t(end - m_outPos));
        // An interrupted write is tried again on a later pass. After other errors the loop waits
        // for POLLOUT, and pollOnce reports a hangup if there is one.
        if (n < 0)
            return errno == EINTR ? WriteState::Idle : WriteState::Blocked;
        now = monotonicNs();
        if (m_firstWriteNs < 0)
            m_firstWriteNs = now;
        m_lastWriteNs = now;
        m_outPos += n;
        // A short write can end inside a frame. Only frames whose end has been passed count as
        // sent, so the checker expects no reply to a frame cut in half.
        while (!m_marks.empty() && m_marks.front().end <= m_outPos) {
            frameWritten(m_marks.front(), now);
            m_marks.pop_front();
            if (m_opt.closeAfterFrames >= 0 && m_sent >= m_opt.closeAfterFrames) {
                m_pty.close();
                m_closed = true;
                return WriteState::Closed;
            }
        }
        if (m_outPos < end)
            return WriteState::Blocked;
        if (++m_piece < m_pieceEnds.size()) {
            // The pause runs from the end of this piece. run() does not call writeOut again before
            // then, and the next call goes on at m_piece.
            m_notBeforeNs = now + m_opt.splitPauseUs * kNsPerUs;
            return WriteState::Paused;
        }
    }
    m_out.clear();
    return WriteState::Idle;
}

void SimSession::frameWritten(const FrameMark &mark, qint64 now)
{
    // Replies are read on this same thread, so the frame is in the queue before its answer can
    // reach the checker, however fast the listener is.
    m_checker.expect(mark.good, now);
    ++m_sent;
    if (mark.good && m_opt.recordSamples)
        m_goodSamples.append(char(mark.sample));
}

qint64 SimSession::timeoutNs(qint64 now, WriteState state) const
{
    qint64 wait = kMaxWaitNs;
    if (m_stopping)
        return std::clamp<qint64>(m_stopDeadlineNs - now, 0, wait);
    if (state == WriteState::Paused)
        return std::max<qint64>(0, m_notBeforeNs - now);
    // pollOnce then watches POLLOUT as well, so the sleep ends as soon as there is room.
    if (state == WriteState::Blocked)
        return wait; // until the terminal takes bytes again
    const bool inFlightFull = m_opt.maxInFlight > 0 && m_checker.pending() >= m_opt.maxInFlight;
    // Just after a paced write the tick already lies in the past, so this gives 0; the loop goes
    // round once, and buildWrite sets the next tick when no further frame is due.
    if (moreToSend() && !inFlightFull)
        return m_bytesPerNs > 0 ? std::max<qint64>(0, m_nextTickNs - now) : 0;
    if (!moreToSend() && m_out.isEmpty()) {
        const qint64 lastProgress = std::max(m_lastWriteNs, m_checker.lastReplyNs());
        // Sleep no longer than what is left of the drain time, so that finished() is asked when it
        // runs out.
        wait = std::min(wait, lastProgress + m_opt.drainMs * kNsPerMs - now);
    }
    return std::max<qint64>(0, wait);
}

bool SimSession::pollOnce(qint64 timeoutNs, bool wantWrite)
{
    pollfd fds[2] = {{m_pty.masterFd(), short(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                     {m_wakeFd, POLLIN, 0}};
    const timespec ts{time_t(timeoutNs / (1000 * kNsPerMs)), long(timeoutNs % (1000 * kNsPerMs))};
    // A timeout or a signal is no hangup; the loop just goes round again.
    if (::ppoll(fds, 2, &ts, nullptr) <= 0)
        return true;
    if (fds[1].revents & POLLIN) {
        char drain[64];
        // Bytes left in the pipe would make each later ppoll return at once.
        while (::read(m_wakeFd, drain, sizeof drain) > 0) {
        }
    }
    if (fds[0].revents & POLLIN)
        readReplies(monotonicNs());
    // Replies are read before the hangup is reported, since listenerLost gives up on the frames
    // still pending.
    return (fds[0].revents & POLLHUP) == 0;
}

void SimSession::readReplies(qint64 now)
{
    char buf[kReadChunk];
    for (;;) {
        // Reads until nothing is left. Replies taken in one call share one arrival time, so
        // latency includes the time they waited in the terminal.
        const ssize_t n = ::read(m_pty.masterFd(), buf, sizeof buf);
        if (n <= 0)
            return;
        m_checker.feed(buf, n, now);
    }
}

RunSummary SimSession::summary() const
{
    RunSummary s;
    s.framesSent = m_sent;
    s.accepted = m_checker.accepted();
    s.rejected = m_checker.rejected();
    s.unanswered = m_checker.pending() + m_checker.abandoned();
    s.wrongReplies = m_checker.wrong();
    s.latencyP50Us = m_checker.latencyUs(0.50);
    s.latencyP99Us = m_checker.latencyUs(0.99);
    if (m_firstWriteNs >= 0)
        s.seconds = double(std::max(m_lastWriteNs, m_checker.lastReplyNs()) - m_firstWriteNs) / 1e9;
    s.deviceClosed = m_closed;
    s.goodSamples = m_goodSamples;
    return s;
}

} // namespace kx::sim
