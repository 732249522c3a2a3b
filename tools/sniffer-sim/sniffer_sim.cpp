/*
 * Owns the pseudo-terminal and a wake pipe and runs sessions on them, on the caller's thread or on
 * m_thread. A stop has two halves: m_stop tells the session to end, and a byte in the pipe breaks
 * its sleep. The thread is joined before its source is replaced or its result is handed out.
 */
#include "sniffer_sim.h"

#include "sim_session.h"

#include <fcntl.h>
#include <unistd.h>

namespace kx::sim {

QString RunSummary::text() const
{
    return QStringLiteral("frames sent:   %1\n"
                          "accepted:      %2\n"
                          "rejected:      %3\n"
                          "unanswered:    %4\n"
                          "wrong replies: %5\n"
                          "reply latency: p50 %6 us, p99 %7 us\n")
        .arg(framesSent)
        .arg(accepted)
        .arg(rejected)
        .arg(unanswered)
        .arg(wrongReplies)
        .arg(latencyP50Us, 0, 'f', 1)
        .arg(latencyP99Us, 0, 'f', 1);
}

std::unique_ptr<SnifferSim> SnifferSim::create(QString *error)
{
    auto pty = PtyDevice::open(error);
    if (!pty)
        return nullptr;
    int wake[2];
    // Non-blocking at both ends: requestStop must not hang on a full pipe, and drainWake reads
    // until the pipe is empty.
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        if (error)
            *error = QStringLiteral("pipe2 failed");
        return nullptr;
    }
    return std::unique_ptr<SnifferSim>(new SnifferSim(std::move(pty), wake[0], wake[1]));
}

SnifferSim::SnifferSim(std::unique_ptr<PtyDevice> pty, int wakeRead, int wakeWrite)
    : m_pty(std::move(pty)), m_wakeRead(wakeRead), m_wakeWrite(wakeWrite)
{
}

SnifferSim::~SnifferSim()
{
    // The thread uses the pipe and the terminal, so it has to end before they are closed.
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

RunSummary SnifferSim::run(const SimOptions &options, SampleSource &source)
{
    SimSession session(*m_pty, m_wakeRead, m_stop, options, source);
    return session.run();
}

void SnifferSim::start(const SimOptions &options, std::unique_ptr<SampleSource> source,
                       std::function<void()> onFinished)
{
    if (m_thread.joinable())
        m_thread.join();
    // A stop or wake byte left from an earlier run would end this one at once.
    m_stop = false;
    drainWake();
    m_source = std::move(source);
    m_running = true;
    m_thread = std::thread([this, options, onFinished = std::move(onFinished)] {
        m_result = run(options, *m_source);
        // The result is stored before m_running falls. onFinished runs on m_thread itself, so it
        // must not call wait() or start(), which would join the thread from within.
        m_running = false;
        if (onFinished)
            onFinished();
    });
}

RunSummary SnifferSim::wait()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_result;
}

void SnifferSim::requestStop()
{
    m_stop.store(true);
    const char byte = 1;
    // Only wakes the run; a full pipe already does.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite, &byte, 1);
}

void SnifferSim::drainWake()
{
    char buf[64];
    while (::read(m_wakeRead, buf, sizeof buf) > 0) {
    }
}

} // namespace kx::sim
