/*
 * Joins a simulated sniffer to a real kx::Link, so that a test can send a stream and read back
 * what reached the capture file. The port has to be opened before a run. Both kinds of run share
 * one function, which starts the simulator, spins a local event loop until the awaited end, then
 * stops the simulator and returns its summary.
 */
#include "capture_rig.h"


#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace kxtest {

CaptureRig::CaptureRig()
    : m_sim(kx::sim::SnifferSim::create()),
      m_link(m_road, nullptr, [this](int) { return m_sim ? m_sim->slavePath() : QString(); })
{
    m_capture.startFresh(m_dir.filePath(QStringLiteral("capture.jtg")));
    QObject::connect(&m_link, &kx::Link::deviceLost, &m_link, [this](const QString &reason) {
        ++m_lostEvents;
        m_lostReason = reason;
        if (m_onLost)
            m_onLost();
    });
}

CaptureRig::~CaptureRig()
{
    // The port closes before the simulator stops, so that the simulator's end does not reach an
    // open link as a lost device.
    m_link.close();
    if (m_sim) {
        m_sim->requestStop();
        m_sim->wait();
    }
}

kx::LinkResult CaptureRig::openPort(int baud) { return m_link.open({1, baud, 8, 1}); }

kx::sim::RunSummary CaptureRig::run(const kx::sim::SimOptions &options,
                                    std::unique_ptr<kx::sim::SampleSource> source)
{
    return runWhile(options, std::move(source), false);
}

kx::sim::RunSummary CaptureRig::runUntilLost(const kx::sim::SimOptions &options,
                                             std::unique_ptr<kx::sim::SampleSource> source)
{
    return runWhile(options, std::move(source), true);
}

kx::sim::RunSummary CaptureRig::runWhile(const kx::sim::SimOptions &options,
                                         std::unique_ptr<kx::sim::SampleSource> source,
                                         bool untilLost)
{
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A timeout only ends the loop and the summary is returned as usual, so callers must check its
    // counts.
    guard.start(kRunTimeoutMs);
    if (untilLost)
        m_onLost = [&loop] { loop.quit(); };
    // The quit is queued, so it still takes effect if the run finishes before exec() has begun.
    // When waiting for a loss, the simulator's end is not enough: the link has yet to notice it.
    m_sim->start(options, std::move(source), [&loop, untilLost] {
        if (!untilLost)
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The callback refers to the local loop and must not outlive it.
    m_onLost = nullptr;
    // The run has ended (or is told to) before the loop goes, so nothing
    // posts to it afterwards.
    m_sim->requestStop();
    const kx::sim::RunSummary summary = m_sim->wait();
    QCoreApplication::removePostedEvents(&loop);
    return summary;
}

QByteArray CaptureRig::capture() const { return m_capture.readRange(0, m_capture.length()); }

kx::sim::SimOptions faultyFrames(qint64 frames, quint64 seed)
{
    kx::sim::SimOptions o;
    o.frames = frames;
    o.framesPerWrite = 16;
    o.faults.badShare = 0.05;
    o.faults.noise = 0.1;
    o.faults.split = true;
    o.seed = seed;
    return o;
}

} // namespace kxtest
