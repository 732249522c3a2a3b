#pragma once

#include "line_io.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace kx::sim {
class PtyDevice;
}

namespace kx::avr {

// What the proxy does to the traffic. Shares are per frame or per reply.
struct Faults {
    double frameShare = 0;   // frames with one bit of one byte flipped
    bool headersToo = true;  // the flipped byte may be the header
    double sameBitShare = 0; // frames whose data and check get the same bit flipped
    double replyDropShare = 0; // replies that never reach the device
    quint64 seed = 1;
    double noiseShare = 0; // replies followed by one to three bytes that are no reply
};

struct FaultCounts {
    qint64 frames = 0;
    qint64 framesFlipped = 0;
    qint64 headersFlipped = 0;
    qint64 sameBitFlipped = 0;
    qint64 replies = 0;
    qint64 repliesDropped = 0;
    qint64 noiseBytes = 0;
};

// What a line with Faults does to the bytes on it, in the order they pass:
// the device sends whole frames and the host whole replies, so frames and
// replies are counted by position. The same bytes in the same order meet
// the same faults.
class FaultLine {
public:
    explicit FaultLine(const Faults &faults);
    // The device's bytes, damaged in place.
    void fromDevice(quint8 *bytes, size_t length);
    // The host's bytes: what of them reaches the device, noise included.
    std::vector<quint8> fromHost(const quint8 *bytes, size_t length);
    const FaultCounts &counts() const { return m_counts; }

private:
    Faults m_faults;
    FaultCounts m_counts;
    std::mt19937_64 m_rng;
    std::uniform_real_distribution<double> m_share{0.0, 1.0};
    int m_framePos = 0; // of the byte the device sends next
    bool m_flipThisFrame = false;
    bool m_sameBitThisFrame = false;
    int m_flipByte = 0;
    quint8 m_flipMask = 0;
    std::vector<quint8> m_reply;
};

// Sits between the emulated device's pseudo-terminal and the host's: the
// host opens slavePath(), the proxy holds the device's slave side, and every
// byte passes through it, damaged or dropped as Faults say. The device sends
// whole frames and the host whole replies, so the proxy counts them by
// position.
class FaultProxy {
public:
    static std::unique_ptr<FaultProxy> create(const QString &deviceSlave, const Faults &faults,
                                              QString *error = nullptr);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    QString slavePath() const;
    // Stops the thread; the counts are final afterwards.
    FaultCounts stop();

private:
    FaultProxy() = default;
    void run();

    int m_device = -1;
    std::unique_ptr<kx::sim::PtyDevice> m_host;
    Faults m_faults;
    FaultCounts m_counts;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The same faults on a stepped run's line: each step passes exactly the
// bytes the device wrote to its terminal on to the host's terminal, then
// what the host wrote back on to the device, so the faults fall at the
// same emulated moments in every run. Wraps the host's step, whose
// signature both emulators' stepped runs share.
class SteppedFaultProxy {
public:
    static std::unique_ptr<SteppedFaultProxy> create(const QString &deviceSlave, const Faults &faults,
                                                     QString *error = nullptr);
    ~SteppedFaultProxy();
    SteppedFaultProxy(const SteppedFaultProxy &) = delete;
    SteppedFaultProxy &operator=(const SteppedFaultProxy &) = delete;

    // The terminal the host opens.
    QString slavePath() const;
    // The device's side of a step: host is the step of whoever opened
    // slavePath(). -1 when a terminal failed.
    qint64 step(quint64 nowNs, qint64 bytesSent, const kx::sim::HostStep &host);
    const FaultCounts &counts() const { return m_line.counts(); }

private:
    explicit SteppedFaultProxy(const Faults &faults);

    int m_device = -1;
    std::unique_ptr<kx::sim::PtyDevice> m_host;
    FaultLine m_line;
};

} // namespace kx::avr
