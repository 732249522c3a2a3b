#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <thread>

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

} // namespace kx::avr
