#pragma once

#include "app_settings.h"
#include "capture_session.h"
#include "working_capture.h"

#include <QString>
#include <functional>

namespace kx {

class SettingsStore;
class TickSource;
class ScratchFolder;

// Start-up and shut-down of the program; owner of the settings and of the
// capture session, which owns the working capture.
class Program {
public:
    Program(SettingsStore &store, TickSource &ticks, ScratchFolder &scratch);
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    AppSettings settings;
    CaptureSession session;
    WorkingCapture &capture; // the session's

    // Runs the whole life of the program: settings, scratch folder, the main
    // window (showWindow returns when it has been closed), settings saved,
    // scratch files deleted. Returns the process exit code.
    int run(const std::function<void(Program &)> &showWindow);

    // Settings read (defaults for all three when any is unreadable) and a
    // fresh working capture.
    void initialise();
    bool loadSettings();
    bool saveSettings();

    // A name for a fresh working capture in the scratch folder: the tick count
    // as a signed number, ".jtg", moved on to the next free number when a file
    // of that name exists already. Creates nothing.
    QString freshCapturePath();
    // Starts a fresh working capture under freshCapturePath().
    bool startFreshCapture(QString *error = nullptr);

    ScratchFolder &scratch() { return m_scratch; }
    SettingsStore &store() { return m_store; }

private:
    SettingsStore &m_store;
    TickSource &m_ticks;
    ScratchFolder &m_scratch;
};

extern const QString kSettingsSection; // "Option"

} // namespace kx
