#pragma once

#include "core/working_capture.h"
#include "fakes.h"
#include "link/receive_road.h"
#include "link/serial_link.h"
#include "sniffer_sim.h"

#include <QTemporaryDir>
#include <memory>

namespace kxtest {

// Kestrix's capture road as the window wires it: the real serial link on the
// slave side of the simulator's pseudo-terminal, its receive thread feeding
// the receive road and the working capture.
class CaptureRig {
public:
    static constexpr int kRunTimeoutMs = 50000;

    CaptureRig();
    ~CaptureRig();

    bool ready() const { return m_sim != nullptr; }
    kx::LinkResult openPort(int baud = 256000);

    // Runs the simulator on its thread while this thread's loop serves the
    // port, until the run ends.
    kx::sim::RunSummary run(const kx::sim::SimOptions &options,
                            std::unique_ptr<kx::sim::SampleSource> source);
    // The same, until the component reports the device lost.
    kx::sim::RunSummary runUntilLost(const kx::sim::SimOptions &options,
                                     std::unique_ptr<kx::sim::SampleSource> source);

    QByteArray capture() const;

    kx::SerialLink &link() { return m_link; }
    kx::WorkingCapture &workingCapture() { return m_capture; }
    kx::ReceiveRoad &road() { return m_road; }
    int lostEvents() const { return m_lostEvents; }
    QString lostReason() const { return m_lostReason; }

private:
    kx::sim::RunSummary runWhile(const kx::sim::SimOptions &options,
                                 std::unique_ptr<kx::sim::SampleSource> source, bool untilLost);

    QTemporaryDir m_dir;
    std::unique_ptr<kx::sim::SnifferSim> m_sim;
    kx::WorkingCapture m_capture;
    kx::ReceiveRoad m_road{m_capture};
    kx::SerialLink m_link;
    int m_lostEvents = 0;
    QString m_lostReason;
    std::function<void()> m_onLost;
};

// Frames of random samples at full speed, with some bad frames, noise and
// split writes: the fault mix every capture test runs.
kx::sim::SimOptions faultyFrames(qint64 frames, quint64 seed);

} // namespace kxtest
