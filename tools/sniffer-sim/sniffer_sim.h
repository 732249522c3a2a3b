#pragma once

#include "frame_builder.h"
#include "pty_device.h"
#include "sample_source.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace kx::sim {

// The clock every time of the simulator is read on, in nanoseconds.
qint64 monotonicNs();

struct SimOptions {
    double baud = 0;           // line pace; 0 sends as fast as the terminal takes bytes
    int stopBits = 1;          // 10 bits per byte on the line, 11 with two
    qint64 burstUs = 1000;     // paced: what is due goes out every burst, as from a USB adapter
    qint64 frames = -1;        // frames to send; -1 until stopped or the source ends
    int framesPerWrite = 64;   // at most this many frames in one write
    qint64 maxInFlight = 0;    // frames sent but not yet answered; 0 for no limit
    FaultOptions faults;
    quint64 seed = 1;          // faults and split points repeat for the same seed
    bool recordSamples = true; // keep the good samples sent, to check a capture against
    qint64 closeAfterFrames = -1; // the device vanishes right after this many frames
    qint64 drainMs = 2000;     // after the last frame, how long to wait for a late reply
    qint64 splitPauseUs = 50;  // between the pieces of a split write, so they arrive apart
};

struct RunSummary {
    qint64 framesSent = 0;
    qint64 accepted = 0;
    qint64 rejected = 0;
    qint64 unanswered = 0;
    qint64 wrongReplies = 0;
    double latencyP50Us = 0;
    double latencyP99Us = 0;
    double seconds = 0; // from the first write to the last reply
    bool deviceClosed = false;
    QByteArray goodSamples; // the samples of the frames sent with a right check byte, in order

    bool clean() const { return unanswered == 0 && wrongReplies == 0; }
    double framesPerSecond() const { return seconds > 0 ? double(framesSent) / seconds : 0; }
    QString text() const;
};

// The simulated sniffer on its pseudo-terminal. A run sends frames, checks
// every reply and sums up; runs follow each other on the same terminal, so a
// test can run a clean session and then let the device vanish.
class SnifferSim {
public:
    static std::unique_ptr<SnifferSim> create(QString *error = nullptr);
    ~SnifferSim();
    SnifferSim(const SnifferSim &) = delete;
    SnifferSim &operator=(const SnifferSim &) = delete;

    QString slavePath() const { return m_pty->slavePath(); }
    PtyDevice &device() { return *m_pty; }

    // One run on the calling thread. Frames go out only while a program
    // holds the slave side open; the run waits for one.
    RunSummary run(const SimOptions &options, SampleSource &source);

    // The same run on a thread of its own; onFinished is called on that
    // thread when it ends.
    void start(const SimOptions &options, std::unique_ptr<SampleSource> source,
               std::function<void()> onFinished = {});
    RunSummary wait();
    bool isRunning() const { return m_running.load(); }

    // Ends the run soon, after a short wait for replies. Safe from a signal
    // handler and from any thread.
    void requestStop();

private:
    SnifferSim(std::unique_ptr<PtyDevice> pty, int wakeRead, int wakeWrite);
    void drainWake();

    std::unique_ptr<PtyDevice> m_pty;
    int m_wakeRead;
    int m_wakeWrite;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::unique_ptr<SampleSource> m_source;
    RunSummary m_result;
};

} // namespace kx::sim
