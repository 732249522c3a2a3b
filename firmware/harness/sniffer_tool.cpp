/*
 * Carries what surrounds an emulator in a command: signals, messages, the stimulus, the line and
 * the wait for the end. openLine() must come before announce(), since it sets the path that
 * announce() names, and runUntilEnd() comes last and stops the proxy. The signal handler and the
 * waiting loop share just one flag, which is never cleared, so an end once asked for holds for the
 * rest of the process.
 */
#include "sniffer_tool.h"

#include "port_entry.h"
#include "tool_command_line.h"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kx::avr {

namespace {

// Bounds how long a signal or a stopped device may go unnoticed, at the cost of twenty wake-ups a
// second.
constexpr auto kEndCheck = std::chrono::milliseconds(50);

std::atomic<bool> g_endAsked{false};

// Sets a flag and does nothing else, as little else is allowed inside a signal handler.
extern "C" void onEndSignal(int) { g_endAsked = true; }

} // namespace

// The handlers go in first: a signal that came before the loop ends it at
// once, and the comN entry is still taken back.
SnifferTool::SnifferTool(const char *tool) : m_tool(tool)
{
    QCoreApplication::setApplicationName(QString::fromLatin1(tool));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX_VERSION));
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

// Defined here, where PortEntry is a complete type; the header only declares it, and unique_ptr
// cannot delete an incomplete type.
SnifferTool::~SnifferTool() = default;

QStringList SnifferTool::arguments(int argc, char **argv)
{
    QStringList args = kx::cli::ToolCommandLine::byteArguments(argc, argv);
    // Needs at least the program's name in the list.
    args.removeFirst();
    return args;
}

int SnifferTool::usageError(const QString &parsedError) const
{
    return kx::cli::ToolCommandLine(m_tool).usageError(kx::cli::ToolCommandLine::text(parsedError));
}

void SnifferTool::say(const QString &text) const { kx::cli::complain(m_tool, text); }

int SnifferTool::printHelpOrVersion(bool help, const QString &usage) const
{
    const QString text = help ? usage : QStringLiteral("%1 %2\n").arg(QLatin1String(m_tool), QLatin1String(KX_VERSION));
    const bool written = std::fputs(text.toLocal8Bit().constData(), stdout) >= 0;
    // stdout is buffered, so a full disk or a closed pipe may show only at the flush; both results
    // count.
    if (std::fflush(stdout) == 0 && written)
        return 0;
    say(QStringLiteral("standard output: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return kExitFailed;
}

std::optional<Stimulus> SnifferTool::stimulus(const AvrOptions &o, qint64 loopStates,
                                              const StimulusReader &read) const
{
    // A file given wins over random.
    if (o.stimulusFile.isEmpty())
        return o.random ? randomChanges(loopStates, o.timing) : jtagTraffic(loopStates, o.timing);
    // File names are the bytes given (tool_command_line.h).
    const kx::cli::InputName file(kx::cli::ToolCommandLine::bytes(o.stimulusFile));
    if (!file.error().isEmpty()) {
        say(QStringLiteral("%1: %2").arg(file.shown(), file.error()));
        return std::nullopt;
    }
    QString error;
    Stimulus s = read(file.path(), o.timing, &error);
    // An empty stimulus is refused even when the reader reported no error, since there would be
    // nothing to play.
    if (s.size() == 0) {
        say(error.isEmpty() ? QStringLiteral("the stimulus is empty") : error.replace(file.path(), file.shown()));
        return std::nullopt;
    }
    return s;
}

bool SnifferTool::openLine(const QString &deviceSlave, const Faults &faults)
{
    // The device's own terminal is the answer unless a proxy takes its place below.
    m_hostPath = deviceSlave;
    if (faults.frameShare <= 0 && faults.replyDropShare <= 0)
        return true;
    QString error;
    m_proxy = FaultProxy::create(deviceSlave, faults, &error);
    if (!m_proxy) {
        say(error);
        return false;
    }
    m_hostPath = m_proxy->slavePath();
    return true;
}

void SnifferTool::announce(int port, const QString &about)
{
    const QString tail = about.isEmpty() ? QString() : u' ' + about;
    if (port <= 0) {
        say(QStringLiteral("the emulated sniffer is on %1%2").arg(m_hostPath, tail));
        return;
    }
    // Kept in a member so that the entry lives as long as the tool, not just this call.
    m_entry = std::make_unique<kx::sim::PortEntry>(port, m_hostPath);
    // A failure here is only said: the emulator runs on, and its terminal can still be opened by
    // path.
    if (!m_entry->ok())
        say(QStringLiteral("cannot write %1 in %2").arg(m_entry->key(), m_entry->settingsFile()));
    else
        say(QStringLiteral("com%1 is %2 for Kestrix while this runs%3").arg(port).arg(m_hostPath, tail));
}

void SnifferTool::runUntilEnd(int seconds, const std::function<bool()> &running)
{
    const auto start = std::chrono::steady_clock::now();
    // The flag is read before the first sleep, so a signal that came during start-up ends the run
    // without a wait.
    while (!g_endAsked.load() && running()) {
        std::this_thread::sleep_for(kEndCheck);
        // Tested after the sleep, so the run may last up to about one kEndCheck longer than asked.
        // The steady clock keeps changes of the system time out of it.
        if (seconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds))
            break;
    }
    if (m_proxy)
        m_proxy->stop();
}

} // namespace kx::avr
