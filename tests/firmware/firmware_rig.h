#pragma once

#include "emulated_sniffer.h"
#include "fault_proxy.h"
#include "stimulus.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace kxtest {

// One firmware build as the user flashes it, and the rate Kestrix must use.
struct FirmwareBuild {
    const char *name; // file name in build/firmware without ".elf"
    int baud;
    bool stream;
};

constexpr FirmwareBuild kUno{"kestrix-sniffer-uno", 57600, false};
constexpr FirmwareBuild k18m432{"kestrix-sniffer-18m432", 256000, false};
constexpr FirmwareBuild kUnoStream{"kestrix-sniffer-uno-stream", 57600, true};
constexpr FirmwareBuild k18m432Stream{"kestrix-sniffer-18m432-stream", 256000, true};

constexpr int kWindow = KX_FIRMWARE_WINDOW;
constexpr int kQuietMs = KX_FIRMWARE_QUIET_MS;

QString firmwarePath(const char *name);

class SteppedKestrixHost;

// The host's side of a stepped run, for any emulated sniffer: Kestrix's
// receive road on the device's terminal, behind the fault proxy on a
// terminal of its own when faults are given, the two stepped as one.
class SteppedLine {
public:
    SteppedLine();
    ~SteppedLine();
    SteppedLine(const SteppedLine &) = delete;
    SteppedLine &operator=(const SteppedLine &) = delete;

    // False with *error when a terminal cannot be had.
    bool open(const QString &deviceSlave, const std::optional<kx::avr::Faults> &faults, QString *error);
    // The run's host step (EmulatedSniffer::HostStep): the bytes the device
    // sent; the bytes written back to it, or -1 when a terminal failed.
    qint64 step(quint64 nowNs, qint64 bytesSent);

    QByteArray capture() const;
    kx::avr::FaultCounts faults();

private:
    std::unique_ptr<kx::avr::FaultProxy> m_proxy;
    std::unique_ptr<SteppedKestrixHost> m_host;
};

struct FirmwareRun {
    bool finished = false; // the device settled before the time-out
    QString error;
    QByteArray capture;
    kx::avr::RunFigures device;
    kx::avr::FaultCounts faults;
};

// The firmware on the emulated chip plays the stimulus into Kestrix's
// receive road until the stimulus is over and the device has sent all it
// held, over a real pseudo-terminal (with faults, through the fault proxy on
// a second one). The road and the proxy are stepped with the chip's cycles:
// the same result every run, however loaded the machine.
FirmwareRun runFirmware(const FirmwareBuild &build, const kx::avr::Stimulus &stimulus,
                        const std::optional<kx::avr::Faults> &faults = std::nullopt);

// When KX_FIRMWARE_CAPTURES names a folder, the capture is kept there as
// name.jtg (for looking at it in the analyzer).
void keepCapture(const QString &name, const QByteArray &capture);

} // namespace kxtest
