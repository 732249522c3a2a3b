#pragma once

#include "stimulus.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct avr_t;
struct avr_irq_t;

namespace kx::sim {
class PtyDevice;
}

namespace kx::avr {

// Figures of one run, read after stop().
struct RunFigures {
    quint64 cycles = 0;
    quint64 bytesSent = 0;     // by the firmware's UART
    quint64 bytesReceived = 0; // fed into its UART
    qint64 statesPlayed = 0;
    int ledFlashes = 0;  // times PB5 (the board's LED) went on
    double maxLagMs = 0; // how far the emulation fell behind the wall clock
    bool crashed = false;
};

// The firmware on an emulated ATmega328P at real speed (emulated cycles held
// to the wall clock, so a time-out on it lasts what it lasts on the board),
// its UART on the master side of a pseudo-terminal, PC0-PC3 played from a
// stimulus. Runs on a thread of its own between start() and stop().
class EmulatedSniffer {
public:
    // Nullptr with the reason in *error when the ELF cannot be loaded or no
    // pseudo-terminal can be had.
    static std::unique_ptr<EmulatedSniffer> create(const QString &elfPath, QString *error = nullptr);
    ~EmulatedSniffer();
    EmulatedSniffer(const EmulatedSniffer &) = delete;
    EmulatedSniffer &operator=(const EmulatedSniffer &) = delete;

    // The device a host opens: "/dev/pts/N".
    QString slavePath() const;
    quint32 frequency() const { return m_frequency; }

    // Plays stimulus (its first state is on the pins from reset); loop plays
    // it again and again until stop().
    void start(Stimulus stimulus, bool loop = false);
    RunFigures stop();

    // The host's turn in a stepped run: the emulated time, the bytes the
    // device just wrote to the terminal (all to be read before it returns);
    // it returns how many bytes it wrote back, or -1 when its side of the
    // line failed, which ends the run.
    using HostStep = std::function<qint64(quint64 nowNs, qint64 bytesSent)>;
    // Plays stimulus on the caller's thread in step with a host instead of
    // the wall clock: a chunk of emulated time, then the line, then the
    // host, whose replies are all in before the next chunk. The same run
    // gives the same bytes at the same emulated moments however loaded the
    // machine. Ends when settled() or after maxEmulatedMs; false then.
    bool runStepped(Stimulus stimulus, const HostStep &host, quint64 maxEmulatedMs);

    // The stimulus is played through and the firmware says (in GPIOR1) that
    // it holds no sample and has no frame in flight. Any thread.
    bool settled() const;
    bool crashed() const { return m_crashed.load(); }

    // Cycles from a pin change to the end of the sampling interrupt it
    // causes, measured once on a fresh chip stepped instruction by
    // instruction (not at real speed), over changes at scattered moments.
    // -1 when it could not be measured.
    struct InterruptCycles {
        int fastest = -1;
        int slowest = -1; // behind the main loop's longest stretch with interrupts off
    };
    static InterruptCycles samplingInterruptCycles(const QString &elfPath, int changes = 200,
                                                   QString *error = nullptr);

    // For the stimulus player on the emulator's thread.
    struct Chip;
    void markStimulusDone();
    void countState();
    void countLedFlash();

private:
    EmulatedSniffer() = default;
    void runLoop();
    void serviceLine();
    void arm(Stimulus stimulus, bool loop);
    bool runChunk(quint64 end);

    std::unique_ptr<Chip> m_chip;
    std::unique_ptr<kx::sim::PtyDevice> m_pty;
    quint32 m_frequency = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_stimulusDone{false};
    std::atomic<bool> m_crashed{false};
    std::atomic<quint64> m_cycle{0};
    std::atomic<bool> m_firmwareIdle{false};
    RunFigures m_figures;
};

} // namespace kx::avr
