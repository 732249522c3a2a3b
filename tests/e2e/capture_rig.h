#pragma once

#include "core/globals.h"
#include "fakes.h"
#include "link/qt_serial_component.h"
#include "link/receive_path.h"
#include "sniffer_sim.h"

#include <QTemporaryDir>
#include <memory>

namespace kxtest {

// Kestrix's capture road as the window wires it: the real serial component
// on the slave side of the simulator's pseudo-terminal, its receive event
// feeding the receive path, on this thread's event loop.
class CaptureRig {
public:
    static constexpr int kRunTimeoutMs = 50000;

    CaptureRig();
    ~CaptureRig();

    bool ready() const { return m_sim != nullptr; }
    // The port set-up's steps, in its order.
    bool openPort(const QString &settings = QStringLiteral("256000,n,8,1"));

    // Runs the simulator on its thread while this thread's loop serves the
    // port, until the run ends.
    kx::sim::RunSummary run(const kx::sim::SimOptions &options,
                            std::unique_ptr<kx::sim::SampleSource> source);
    // The same, until the component reports the device lost.
    kx::sim::RunSummary runUntilLost(const kx::sim::SimOptions &options,
                                     std::unique_ptr<kx::sim::SampleSource> source);

    QByteArray capture() const;

    kx::QtSerialComponent &com() { return m_com; }
    kx::Globals &globals() { return m_g; }
    FakeStatusPanels &status() { return m_status; }
    int receiveEvents() const { return m_receiveEvents; }
    int lostEvents() const { return m_lostEvents; }
    int eventsAfterLost() const { return m_eventsAfterLost; }

private:
    void onComm();
    kx::sim::RunSummary runWhile(const kx::sim::SimOptions &options,
                                 std::unique_ptr<kx::sim::SampleSource> source, bool untilLost);

    QTemporaryDir m_dir;
    std::unique_ptr<kx::sim::SnifferSim> m_sim;
    kx::Globals m_g;
    FakeStatusPanels m_status;
    kx::QtSerialComponent m_com;
    kx::ReceivePath m_path;
    int m_receiveEvents = 0;
    int m_lostEvents = 0;
    int m_eventsAfterLost = 0;
    std::function<void()> m_onLost;
};

// Frames of random samples at full speed, with some bad frames, noise and
// split writes: the fault mix every capture test runs.
kx::sim::SimOptions faultyFrames(qint64 frames, quint64 seed);

} // namespace kxtest
