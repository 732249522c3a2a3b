#pragma once

#include "jtag_chain.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// OpenOCD's remote_bitbang peer on a Unix socket, in front of a JtagChain,
// recording one capture sample per pin write as a sniffer would see the
// pins: bit 0 TMS, 1 TDO, 2 TDI, 3 TCK, and with recordResets TRST in bit 5
// and SRST in bit 6 (active low, as the capture's .meta declares them with
// kResetMeta).
//
//   JtagChain chain(devices);
//   BitbangServer server(chain, dir.filePath("rbb.sock"));
//   OpenOcdRun run = runOpenOcd(server.socketPath(), {"init", "scan_chain", "shutdown"});
//   server.wait();              // OpenOCD has quit
//   server.capture();           // the samples; chain.scans() the model's record
//
// One connection is served, on a thread of its own that starts with the
// server, until OpenOCD sends Q or closes it. Read capture() and the
// chain's record only after wait().
namespace kxtest::jtag {

inline constexpr char kResetMeta[] = "trst=5\nsrst=6\n";

class BitbangServer {
public:
    BitbangServer(JtagChain &chain, const QString &socketPath, bool recordResets = true);
    ~BitbangServer();
    BitbangServer(const BitbangServer &) = delete;
    BitbangServer &operator=(const BitbangServer &) = delete;

    bool listening() const { return m_listenFd >= 0; }
    const QString &socketPath() const { return m_path; }
    // Waits for the connection to end (or for none to come within a minute).
    void wait();
    const std::vector<std::uint8_t> &capture() const { return m_capture; }
    // Command bytes the server did not know (it ignores them).
    std::int64_t unknownCommands() const { return m_unknown; }

private:
    void serve();
    bool readable(int fd);
    bool handle(char command);
    void record();

    JtagChain &m_chain;
    QString m_path;
    bool m_recordResets;
    int m_listenFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::vector<std::uint8_t> m_capture;
    bool m_tck = false, m_tms = false, m_tdi = false;
    bool m_trst = false, m_srst = false; // asserted
    std::int64_t m_unknown = 0;
};

} // namespace kxtest::jtag
