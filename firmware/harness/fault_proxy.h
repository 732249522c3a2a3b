#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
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

// Sits between the emulated device's pseudo-terminal and the host's: the
// host opens slavePath(), the proxy holds the device's slave side, and every
// byte passes through it, damaged or dropped as Faults say. The device sends
// whole frames and the host whole replies, so the proxy counts them by
// position.
//
// It either runs on a thread of its own against the wall clock (create()),
// or is stepped by the emulator between the device and a stepped host
// (createStepped() and step()): then it damages the same bytes at the same
// emulated moments every run.
class FaultProxy {
public:
    static std::unique_ptr<FaultProxy> create(const QString &deviceSlave, const Faults &faults,
                                              QString *error = nullptr);
    static std::unique_ptr<FaultProxy> createStepped(const QString &deviceSlave, const Faults &faults,
                                                     QString *error = nullptr);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    QString slavePath() const;
    // Stops the thread; the counts are final afterwards.
    FaultCounts stop();

    // The host's turn in a stepped run, as EmulatedSniffer::runStepped
    // calls it: the emulated time and the bytes the device just sent;
    // returns the bytes written back, or -1 when a terminal failed.
    using HostStep = std::function<qint64(quint64 nowNs, qint64 bytesSent)>;
    // One step of a stepped proxy: the bytesSent bytes the device wrote go
    // to the host damaged, the host takes its step, and its replies go to
    // the device with what Faults drop or add. Returns the bytes written to
    // the device, -1 when a terminal failed.
    qint64 step(quint64 nowNs, qint64 bytesSent, const HostStep &host);

private:
    FaultProxy() = default;
    static std::unique_ptr<FaultProxy> open(const QString &deviceSlave, const Faults &faults, QString *error);
    void run();
    // The device's bytes as they reach the host.
    void damage(quint8 *bytes, qint64 count);
    // The host's bytes as they reach the device, appended to pass.
    void filterReplies(const quint8 *bytes, qint64 count, std::vector<quint8> &pass);

    int m_device = -1;
    std::unique_ptr<kx::sim::PtyDevice> m_host;
    Faults m_faults;
    FaultCounts m_counts;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    std::mt19937_64 m_rng;
    int m_framePos = 0; // of the byte the device sends next
    bool m_flipThisFrame = false;
    bool m_sameBitThisFrame = false;
    int m_flipByte = 0;
    quint8 m_flipMask = 0;
    std::vector<quint8> m_reply;
};

} // namespace kx::avr
