#include "capture_rig.h"

#include "core/capture_file.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace kxtest {

CaptureRig::CaptureRig()
    : m_sim(kx::sim::SnifferSim::create()),
      m_com(nullptr, [this](int) { return m_sim ? m_sim->slavePath() : QString(); }),
      m_path(m_g, m_com, &m_status)
{
    m_g.strCaptureFile = m_dir.filePath(QStringLiteral("capture.jtg"));
    QObject::connect(&m_com, &kx::SerialComponent::OnComm, &m_com, [this] { onComm(); });
}

CaptureRig::~CaptureRig()
{
    if (m_sim) {
        m_sim->requestStop();
        m_sim->wait();
    }
}

bool CaptureRig::openPort(const QString &settings)
{
    return m_com.setCommPort(m_g.nComPort) && m_com.setRThreshold(1) && m_com.setSThreshold(1) &&
           m_com.setInBufferSize(4096) && m_com.setInputLen(0) && m_com.setRTSEnable(true) &&
           m_com.setInputMode(1) && m_com.setSettings(settings) && m_com.setPortOpen(true);
}

void CaptureRig::onComm()
{
    if (m_lostEvents > 0)
        ++m_eventsAfterLost;
    if (m_com.CommEvent() == kx::SerialComponent::kEvReceive) {
        ++m_receiveEvents;
        m_path.handleBatch(m_com.Input());
    } else if (m_com.CommEvent() == kx::SerialComponent::kEvDeviceLost) {
        ++m_lostEvents;
        if (m_onLost)
            m_onLost();
    }
}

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
    guard.start(kRunTimeoutMs);
    if (untilLost)
        m_onLost = [&loop] { loop.quit(); };
    m_sim->start(options, std::move(source), [&loop, untilLost] {
        if (!untilLost)
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    m_onLost = nullptr;
    // The run has ended (or is told to) before the loop goes, so nothing
    // posts to it afterwards.
    m_sim->requestStop();
    const kx::sim::RunSummary summary = m_sim->wait();
    QCoreApplication::removePostedEvents(&loop);
    return summary;
}

QByteArray CaptureRig::capture() const
{
    const qint64 n = kx::capture::length(m_g.strCaptureFile);
    return n > 0 ? kx::capture::readRange(m_g.strCaptureFile, 0, n) : QByteArray();
}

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
