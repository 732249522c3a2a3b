#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace kxtest {

// Kestrix's own receive road on a serial device, for the firmware tests and
// benchmark: the one place that knows how that road is put together (the
// serial link and its receive thread, the receive road, and a working
// capture in a folder of its own). Everything else goes through this class.
class KestrixHost {
public:
    KestrixHost();
    ~KestrixHost();
    KestrixHost(const KestrixHost &) = delete;
    KestrixHost &operator=(const KestrixHost &) = delete;

    // Opens the device (a pseudo-terminal's slave side) at baud, 8N1, the
    // way the port set-up does. False with error() set when it cannot.
    bool open(const QString &devicePath, int baud);
    QString error() const { return m_error; }

    // Serves the receive road on this thread until stop() is called (from
    // any thread), done() returns true (asked every few milliseconds) or
    // timeoutMs have passed. False on the time-out.
    bool run(const std::function<bool()> &done, int timeoutMs);
    void stop() { m_stopAsked = true; }

    // Every sample the road stored, in order.
    QByteArray capture() const;
    qint64 captureLength() const;

private:
    struct Road;
    std::unique_ptr<Road> m_road;
    QString m_error;
    std::atomic<bool> m_stopAsked{false};
};

// The same receive road stepped by the emulator instead of a thread of its
// own: each step reads exactly the bytes the device wrote to the terminal,
// feeds them to the road and writes its replies back, and the window's
// ticks (the mailbox, the frame time-out) fall at their emulated times. A
// run is then the same however loaded the machine.
class SteppedKestrixHost {
public:
    SteppedKestrixHost();
    ~SteppedKestrixHost();
    SteppedKestrixHost(const SteppedKestrixHost &) = delete;
    SteppedKestrixHost &operator=(const SteppedKestrixHost &) = delete;

    // Opens the terminal raw, as the port set-up leaves a serial port.
    bool open(const QString &devicePath);
    QString error() const { return m_error; }
    // One step: the bytes the device sent; returns the reply bytes written,
    // or -1 when the terminal failed.
    qint64 step(quint64 nowNs, qint64 bytesSent);

    QByteArray capture() const;

private:
    struct Road;
    std::unique_ptr<Road> m_road;
    QString m_error;
    int m_fd = -1;
    quint64 m_lastByteNs = 0;
    quint64 m_nextTickNs = 0;
};

} // namespace kxtest
