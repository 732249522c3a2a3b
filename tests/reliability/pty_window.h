#pragma once

#include "capture_rig.h" // faultyFrames, the fault mix of the capture tests

#include "core/capture_file.h"
#include "link/serial_link.h"
#include "ui/port_panel.h"
#include "program_world.h"
#include "sniffer_sim.h"
#include "ui/main_window.h"
#include "ui/status_bar_panels.h"

#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

namespace kxtest {

// The whole program on the simulated sniffer: a real main window, the real
// serial link on the slave side of a pseudo-terminal, scripted dialogs
// and settings in memory. The device can be replaced by a new one, as when
// an adapter is plugged in again and gets another device name.
struct PtyWindow : ProgramWorld {
    static constexpr int kRunTimeoutMs = 60000;

    ScriptedDialogs dialogs;
    std::unique_ptr<kx::sim::SnifferSim> sim;
    QString devicePath;
    kx::Link *link = nullptr;
    std::unique_ptr<kx::MainWindow> window;

    PtyWindow();
    ~PtyWindow();

    bool ready() const { return sim != nullptr; }
    // A new device on a new pseudo-terminal; com1 names it from now on.
    bool plugInNewDevice();

    void clickOpenCom();
    bool portOpen() const { return link->isOpen(); }
    // The closed or open look, as the user sees it.
    bool showsOpenLook() const;
    bool showsClosedLook() const;
    QString panel(int n) const { return window->status().panelText(n); }
    kx::AppSettings &settings() { return program.settings; }
    kx::WorkingCapture &workingCapture() { return program.capture; }
    QByteArray capture() const;

    // Runs the device on its thread while this thread serves the window,
    // until the run ends (or, with untilLost, until the port has closed).
    kx::sim::RunSummary run(const kx::sim::SimOptions &options, bool untilLost = false);
    // Serves the window's events for ms milliseconds.
    static void serve(int ms) { QTest::qWait(ms); }
    // Serves the window until done() holds or timeoutMs have gone, then a
    // little longer for the window's last ticks; whether done() held.
    static bool serveUntil(const std::function<bool()> &done, int timeoutMs = kRunTimeoutMs);

    template <typename T = QWidget>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
};

} // namespace kxtest
