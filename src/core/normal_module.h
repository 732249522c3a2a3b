#pragma once

#include "globals.h"

#include <QString>
#include <functional>

namespace kx {

class SettingsStore;
class TickSource;
class ScratchFolder;

// Start-up and shut-down of the program, and the owner of the shared globals.
class Normal_Module {
public:
    Normal_Module(SettingsStore &settings, TickSource &ticks, ScratchFolder &scratch);

    Globals g;

    // Runs the whole life of the program: globals, scratch folder, the main
    // window (showWindow returns when it has been closed), settings saved,
    // scratch files deleted. Returns the process exit code.
    int Main(const std::function<void(Normal_Module &)> &showWindow);

    void InitGlobals();
    bool LoadSettings();
    bool SaveSettings();

    // A name for a fresh working capture in the scratch folder: the tick count
    // as a signed number, ".jtg", moved on to the next free number when a file
    // of that name exists already. Creates nothing.
    QString FreshCapturePath();

    ScratchFolder &scratch() { return m_scratch; }

private:
    SettingsStore &m_settings;
    TickSource &m_ticks;
    ScratchFolder &m_scratch;
};

extern const QString kSettingsSection; // "Option"

} // namespace kx
