#include "orderly_end.h"

#include "core/program.h"
#include "core/scratch_folder.h"
#include "core/termination_watcher.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <cstdlib>

namespace kx {

namespace {
std::atomic<bool> s_noOneToAsk{false};
std::atomic<int> s_signal{0};
OrderlyEnd *s_current = nullptr; // the armed one, for the atexit hook
bool s_hookInstalled = false;
} // namespace

OrderlyEnd::OrderlyEnd(Program &program, QObject *parent)
    : QObject(parent), m_program(program), m_watcher(new TerminationWatcher(this))
{
    connect(m_watcher, &TerminationWatcher::terminationRequested, this,
            &OrderlyEnd::endFromSignal);
    s_current = this;
    if (!s_hookInstalled)
        s_hookInstalled = std::atexit(&OrderlyEnd::endFromExit) == 0;
}

OrderlyEnd::~OrderlyEnd()
{
    // main() is returning: its own shut-down has run, the hook has nothing to do.
    if (s_current == this)
        s_current = nullptr;
}

bool OrderlyEnd::noOneToAsk() { return s_noOneToAsk; }

int OrderlyEnd::endingSignal() { return s_signal; }

void OrderlyEnd::keepUnsavedCapture()
{
    const WorkingCapture &capture = m_program.capture;
    if (!capture.isSaved() && !capture.path().isEmpty())
        m_program.scratch().keepAtCleanUp(capture.path());
}

void OrderlyEnd::endFromSignal(int signalNumber)
{
    if (s_noOneToAsk.exchange(true))
        return; // a second signal while ending changes nothing
    s_signal = signalNumber;
    keepUnsavedCapture();
    // Every event loop ends, a modal question's included; the timer ends the
    // main loop too when the signal came before it started (a start-up dialog).
    QCoreApplication::exit(0);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

void OrderlyEnd::endFromExit()
{
    OrderlyEnd *end = s_current;
    if (!end)
        return;
    s_current = nullptr;
    s_noOneToAsk = true;
    end->keepUnsavedCapture();
    end->m_program.saveSettings();
    end->m_program.scratch().cleanUp();
}

} // namespace kx
