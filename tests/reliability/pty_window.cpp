/*
 * Drives a real main window against a simulated device on a pseudo-terminal, all within one test
 * process. The constructor makes the device first, then the program, then the window, whose link
 * factory also stores the link for the test's own queries. A run starts the device on its own
 * thread while the calling thread keeps serving window events, then stops and joins it before the
 * summary is returned. If no device could be made, window and link stay null, so ready() has to be
 * checked before anything else is used.
 */
#include "pty_window.h"

#include "sample_source.h"

#include <QElapsedTimer>
#include <QThread>

namespace kxtest {

PtyWindow::PtyWindow() : sim(kx::sim::SnifferSim::create())
{
    if (!sim)
        return;
    devicePath = sim->slavePath();
    scratch.prepare();
    program.initialise();
    auto makeLink = [this](kx::ReceiveRoad &road, QObject *parent) {
        // The path is looked up through this object whenever the resolver is called, so a replaced
        // device is found without a new link. Ports other than 1 resolve to an empty name.
        link = new kx::SerialLink(road, parent, [this](int port) { return port == 1 ? devicePath : QString(); });
        return link;
    };
    window = std::make_unique<kx::MainWindow>(program, kx::WindowSeams{&dialogs, nullptr, makeLink});
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("window not exposed");
}

PtyWindow::~PtyWindow()
{
    // The device thread is joined here, before the members it may be working with are destroyed.
    if (sim) {
        sim->requestStop();
        sim->wait();
    }
}

bool PtyWindow::plugInNewDevice()
{
    // The new device is made before the old one is let go, so a failure leaves the old device and
    // its path in place.
    auto next = kx::sim::SnifferSim::create();
    if (!next)
        return false;
    sim = std::move(next);
    devicePath = sim->slavePath();
    return true;
}

void PtyWindow::clickOpenCom() { child<QPushButton>("cmdOpenCom")->click(); }

bool PtyWindow::showsOpenLook() const
{
    return child<QPushButton>("cmdOpenCom")->text() == QStringLiteral("关闭串口") &&
           child<kx::LedShape>("shpComStatus")->fillColor() == kx::PortPanel::kOpenColor &&
           !child("cmbComPort")->isEnabled() && !child("cmbBoudRate")->isEnabled() &&
           !child("sldBitsCount")->isEnabled() && !child("chk2StopBits")->isEnabled();
}

bool PtyWindow::showsClosedLook() const
{
    return child<QPushButton>("cmdOpenCom")->text() == QStringLiteral("打开串口") &&
           child<kx::LedShape>("shpComStatus")->fillColor() == kx::PortPanel::kClosedColor &&
           child("cmbComPort")->isEnabled() && child("cmbBoudRate")->isEnabled() &&
           child("sldBitsCount")->isEnabled() && child("chk2StopBits")->isEnabled();
}

QByteArray PtyWindow::capture() const
{
    const qint64 n = kx::capture::length(program.capture.path());
    return n > 0 ? kx::capture::readRange(program.capture.path(), 0, n) : QByteArray();
}

bool PtyWindow::serveUntil(const std::function<bool()> &done, int timeoutMs)
{
    constexpr int kLastTicksMs = 200;
    QElapsedTimer clock;
    clock.start();
    bool held = false;
    // The condition is tested before the clock, so one that already holds skips the loop. The
    // extra ticks below are served on success and timeout alike and do not change the answer.
    while (!(held = done()) && clock.elapsed() < timeoutMs)
        serve(10);
    serve(kLastTicksMs);
    return held;
}

kx::sim::RunSummary PtyWindow::run(const kx::sim::SimOptions &options, bool untilLost)
{
    // The source's seed follows from the options: seed 5 gives 1005.
    sim->start(options, std::make_unique<kx::sim::RandomSource>(options.seed + 1000));
    QElapsedTimer clock;
    clock.start();
    while (sim->isRunning() && clock.elapsed() < kRunTimeoutMs) {
        if (untilLost && !link->isOpen())
            break;
        serve(5);
    }
    if (untilLost) {
        // The device may finish before the window notices the loss, so serving goes on until the
        // link closes. Both loops share one clock and therefore one time limit.
        while (link->isOpen() && clock.elapsed() < kRunTimeoutMs)
            serve(5);
    }
    // The loops can end by timeout or a lost port with the device still running; asking it to stop
    // keeps the join from waiting for the whole plan.
    sim->requestStop();
    const kx::sim::RunSummary s = sim->wait();
    serve(20); // the last replies' events
    return s;
}

} // namespace kxtest
