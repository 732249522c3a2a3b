#pragma once

#include "stimulus.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace kx::sim {
class PtyDevice;
}

namespace kx::pico {

enum class PicoLink { Uart, Usb };
enum class SampleMode { EveryChange, TckEdges };

// What the emulated Pico reported last (pico-harness.mjs's figures).
struct PicoFigures {
    quint64 cycles = 0;
    double emulatedMs = 0;
    qint64 statesPlayed = 0;
    quint64 bytesSent = 0;     // by the firmware's link
    quint64 bytesReceived = 0; // handed to it
    int ledFlashes = 0;        // times GP25 went on
    int overflows = 0;         // times the firmware's ring ran over
    int rejects = 0;           // rejects it counted
    int quietWaits = 0;        // silences it kept to resynchronise
    bool usbConnected = false; // rp2040js's CDC host enumerated the device
    bool crashed = false;      // the emulator stopped, or could not start
    QString why;
};

struct PicoSetup {
    QString image; // .uf2 or .elf
    PicoLink link = PicoLink::Uart;
    SampleMode mode = SampleMode::EveryChange;
    bool loop = false; // play the stimulus again and again
    double runMs = 0;  // end after this much emulated time (0: at stop())
};

// The Pico firmware on rp2040js (firmware/pico-harness/pico-harness.mjs
// under Node), its link on the master side of a pseudo-terminal: the bytes
// pass between the terminal and the emulator's link on a thread of its own.
// Emulated time runs slower than the wall clock, so the host on the other
// side always answers in time; the figures say how much was emulated.
class PicoSniffer {
public:
    static std::unique_ptr<PicoSniffer> create(QString *error = nullptr);
    ~PicoSniffer();
    PicoSniffer(const PicoSniffer &) = delete;
    PicoSniffer &operator=(const PicoSniffer &) = delete;

    QString slavePath() const;

    // Starts the emulator; false with *error set when it cannot.
    bool start(const PicoSetup &setup, const kx::avr::Stimulus &stimulus, QString *error = nullptr);
    // Ends the emulator and returns its last figures.
    PicoFigures stop();

    // The stimulus is played through and the firmware holds nothing, has
    // nothing in flight. Any thread.
    bool settled() const { return m_settled.load(); }
    bool running() const { return m_running.load(); }
    PicoFigures figures() const;

private:
    PicoSniffer() = default;
    void bridge();
    void takeReport(const QByteArray &line);

    std::unique_ptr<kx::sim::PtyDevice> m_pty;
    qint64 m_child = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    int m_reports = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_settled{false};
    std::atomic<bool> m_running{false};
    mutable std::mutex m_figuresLock;
    PicoFigures m_figures;
    QString m_stimulusPath;
};

// Node and the harness script as this build found them.
QString harnessScript();

} // namespace kx::pico
