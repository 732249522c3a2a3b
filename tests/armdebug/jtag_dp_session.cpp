/*
 * Runs OpenOCD against a simulated two-device JTAG chain and keeps the capture beside the model
 * that recorded the accesses. The DP tap and a boundary-scan tap are chained in the order dpDevice
 * asks for, a server offers the chain on a socket, and OpenOCD gets matching tap declarations and
 * a fixed list of commands. The session owns the target the tap refers to and the directory
 * holding the socket and capture, so both outlive the chain and the server.
 */
#include "jtag_dp_session.h"

#include "bitbang_server.h"
#include "jtag_chain.h"
#include "jtag_dp_tap.h"

#include <QFile>

namespace kx::armdebug {

JtagSession runJtagDpSession(int dpDevice)
{
    JtagSession session;
    QTemporaryDir &dir = *session.dir;
    AdiTarget &target = *session.target;
    target.setJtagDp(true);
    std::vector<std::unique_ptr<kxtest::jtag::TapModel>> devices;
    devices.push_back(std::make_unique<JtagDpTap>(target));
    devices.push_back(std::make_unique<kxtest::jtag::StandardTap>(5, kBoundaryScan, 0x1));
    const QString cpuTap = QStringLiteral("jtag newtap chip cpu -irlen 4 -expected-id 0x4ba00477");
    const QString bsTap = QStringLiteral("jtag newtap chip bs -irlen 5 -expected-id 0x06414041");
    QStringList taps{cpuTap, bsTap};
    if (dpDevice == 1) {
        // Devices and declarations must be swapped together: OpenOCD takes the first tap declared
        // as the one nearest TDO.
        std::swap(devices[0], devices[1]);
        taps = QStringList{bsTap, cpuTap};
    }
    kxtest::jtag::JtagChain chain(std::move(devices));
    kxtest::jtag::BitbangServer server(chain, dir.filePath(QStringLiteral("rbb.sock")), false);
    if (!server.listening())
        return session;
    session.run = kxtest::jtag::runOpenOcd(
        server.socketPath(),
        taps + QStringList{QStringLiteral("dap create chip.dap -chain-position chip.cpu"),
                           QStringLiteral("target create chip.cpu cortex_m -dap chip.dap"), QStringLiteral("init"),
                           QStringLiteral("mdw 0x20000000 8"), QStringLiteral("mdb 0x20000301 6"),
                           QStringLiteral("mww 0x20000080 0x5EED1234 2"), QStringLiteral("halt"),
                           QStringLiteral("wait_halt 1000"), QStringLiteral("reg r0"), QStringLiteral("reg sp"),
                           QStringLiteral("step"), QStringLiteral("shutdown")});
    server.wait();
    session.capture = dir.filePath(QStringLiteral("openocd-jtag.jtg"));
    QFile file(session.capture);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char *>(server.capture().data()), static_cast<qint64>(server.capture().size()));
    return session;
}


} // namespace kx::armdebug
