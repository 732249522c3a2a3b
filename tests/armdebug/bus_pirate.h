#pragma once

#include "swd_wire.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <QString>

namespace kx::sim {
class PtyDevice;
}

namespace kx::armdebug {

// A Bus Pirate in its binary raw-wire mode, as OpenOCD's buspirate driver
// speaks to it for SWD, on a pseudo-terminal, with the SW-DP model on its
// wires.
class BusPirate {
public:
    explicit BusPirate(SwdWire &wire);
    ~BusPirate();

    bool start(QString *error);
    void stop();
    QString port() const;

    // How many commands came that it did not know.
    int unknownCommands() const { return m_unknown.load(); }

private:
    void run();
    void handle(std::uint8_t byte, std::vector<std::uint8_t> &reply);

    enum class Mode { BitBang, RawWire };
    SwdWire &m_wire;
    std::unique_ptr<kx::sim::PtyDevice> m_pty;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_unknown{0};
    Mode m_mode = Mode::BitBang;
    int m_bulkLeft = 0;      // bytes of a bulk write still to come
    bool m_bitsNext = false; // the next byte holds bulk bits
    int m_bitsCount = 0;
};

} // namespace kx::armdebug
