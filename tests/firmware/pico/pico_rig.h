#pragma once

#include "fault_proxy.h"
#include "pico_sniffer.h"
#include "stimulus.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kxtest {

// The images as the user flashes them, and the test build with a small ring.
QString picoImage(const char *name);
constexpr const char *kPicoUart = "kestrix-sniffer-pico-uart";
constexpr const char *kPicoUsb = "kestrix-sniffer-pico-usb";
constexpr int kPicoUartBaud = 256000;
constexpr int kPicoWindow = KX_PICO_UART_WINDOW;
constexpr int kPicoUsbWindow = KX_PICO_USB_WINDOW;
QString picoSmallRingImage();
constexpr int kPicoSmallRing = KX_PICO_SMALL_RING;

struct PicoRun {
    bool finished = false; // the device settled before the time-out
    QString error;
    QByteArray capture;
    kx::pico::PicoFigures device;
    kx::avr::FaultCounts faults;
};

// A host that falls silent for a while and then answers all it owed: its
// replies wait in the terminal from fromMs for forMs of emulated time.
struct LateReplies {
    double fromMs = 0;
    double forMs = 0;
};

// The firmware on rp2040js plays the stimulus into Kestrix's receive road
// over a real pseudo-terminal (through the fault proxy when faults are
// given) until the stimulus is over and the device holds nothing. The host
// is stepped with the emulator, the faults fall at emulated moments: the
// same run gives the same capture however loaded the machine.
PicoRun runPico(const kx::pico::PicoSetup &setup, const kx::avr::Stimulus &stimulus,
                const std::optional<kx::avr::Faults> &faults = std::nullopt,
                const std::optional<LateReplies> &late = std::nullopt);

} // namespace kxtest
