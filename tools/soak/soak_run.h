#pragma once

#include "sniffer_sim.h"

#include <QString>
#include <QtGlobal>

namespace kxsoak {

// A long capture through the whole program: a real main window on the
// offscreen platform, the real serial component on a pseudo-terminal, the echo
// on and the wave view refreshing, with the simulated sniffer in a child
// process so that the program's memory and CPU figures are its own.
struct SoakOptions {
    qint64 seconds = 600;
    double framesPerSecond = 256000.0 / 10 / 3; // the fastest baud rate's frame rate
    double badShare = 0.01;
    double noise = 0.01;
    quint64 seed = 1;
    bool echo = true; // the received-data box shows every byte
    // When the first memory figure is taken; the second at the end.
    qint64 earlyMarkSeconds = 60;
};

struct SoakReport {
    kx::sim::RunSummary device; // what the simulated sniffer sent and heard back
    qint64 framesPlanned = 0;
    qint64 captureLength = 0;
    bool captureMatches = false; // the capture file is exactly the good samples, in order
    qint64 pendingSamples = 0;   // accepted but still waiting for the file
    bool portStayedOpen = false;
    QString linkPanel;           // panel 2 at the end
    qint64 rssEarlyKb = 0;
    qint64 rssEndKb = 0;
    double earlySeconds = 0;
    double endSeconds = 0;
    double cpuShare = 0; // CPU time of this process over wall time, 1.0 = one core
    qint64 refreshTicks = 0;
    double refreshP50Ms = 0;
    double refreshP99Ms = 0;
    double refreshMaxMs = 0;
    QString error; // the run could not be made at all

    bool lossless() const;
    QString text() const;
};

SoakReport runSoak(const SoakOptions &options);

} // namespace kxsoak
