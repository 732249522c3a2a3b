#pragma once

#include <QObject>

namespace kx {

class Program;
class TerminationWatcher;

// The end of the program when no one can be asked: SIGTERM, SIGINT or SIGHUP
// (logout, shut-down, kill, Ctrl+C), or the display going away. The event
// loop ends as after File → Exit, without questions: Program::run then
// saves the settings and cleans the scratch folder, and the unsaved working
// capture is kept there, to be offered back at the next start.
//
// A lost X display makes Qt's xcb plugin call exit() from inside the event
// loop; the stack is never unwound, so the same end runs from an atexit hook.
class OrderlyEnd : public QObject {
    Q_OBJECT
public:
    explicit OrderlyEnd(Program &program, QObject *parent = nullptr);
    ~OrderlyEnd() override;

    // True once the end was asked for with no one to ask: the shut-down must
    // not show a question, and must not delete the unsaved capture.
    static bool noOneToAsk();
    // The signal that asked, 0 for none or a lost display.
    static int endingSignal();

private:
    void endFromSignal(int signalNumber);
    void keepUnsavedCapture();
    static void endFromExit();

    Program &m_program;
    TerminationWatcher *m_watcher = nullptr;
};

} // namespace kx
