#pragma once

#include "line_io.h"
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
    // How long the USB host takes to answer what it read (below 0: the
    // harness's USB frame, 1 ms).
    double usbHostLatencyUs = -1;
};

// The Pico firmware on rp2040js (firmware/pico-harness/pico-harness.mjs
// under Node), its link on the master side of a pseudo-terminal. Started,
// the bytes pass between the terminal and the emulator on a thread of its
// own while emulated time runs on (slower than the wall clock, so a host
// with a processor to itself answers in time); run stepped, the emulator
// waits for the host at every step and the wall clock plays no part.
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

    // Plays stimulus on the caller's thread in step with a host instead of
    // the wall clock: a chunk of emulated time, then all the link sent goes
    // to the terminal and host is called; all it wrote back reaches the
    // link before the next chunk. Ends once settled(), once setup.runMs of
    // emulated time have passed (true for both), or after maxEmulatedMs
    // (false); false with *error set when the emulator or a terminal
    // failed. stop() afterwards for the figures.
    bool runStepped(const PicoSetup &setup, const kx::avr::Stimulus &stimulus, const kx::sim::HostStep &host,
                    double maxEmulatedMs, QString *error = nullptr);

    // Bytes the host wrote to the terminal that the emulator has not taken
    // yet: for a host with a clock of its own, which a stepped run waits for.
    qint64 hostBytesWaiting() const;

    // The stimulus is played through and the firmware holds nothing, has
    // nothing in flight. Any thread.
    bool settled() const { return m_settled.load(); }
    bool running() const { return m_running.load(); }
    PicoFigures figures() const;

private:
    PicoSniffer() = default;
    bool launch(const PicoSetup &setup, const kx::avr::Stimulus &stimulus, bool stepped, QString *error);
    void bridge();
    // Hands whole lines of the report pipe to takeReport(); false at its end.
    bool readReports();
    void takeReport(const QByteArray &line);

    std::unique_ptr<kx::sim::PtyDevice> m_pty;
    qint64 m_child = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    int m_reports = -1;
    QByteArray m_reportLine;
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
