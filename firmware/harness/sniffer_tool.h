#pragma once

#include "avr_options.h"
#include "fault_proxy.h"
#include "stimulus.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kx::sim {
class PortEntry;
}

namespace kx::avr {

// What an emulated sniffer's command (kestrix-sniffer-avr,
// kestrix-sniffer-pico) does around its emulator, so that every such
// command keeps the same manners: help and version on standard output,
// every message headed by the tool's name, the stimulus from the options,
// the fault proxy on the line when faults are asked for, comN named while
// it runs, and an end at Ctrl+C, TERM, HUP or after --seconds.
class SnifferTool {
public:
    // Names the application tool, and catches Ctrl+C, TERM and HUP from
    // here on.
    explicit SnifferTool(const char *tool);

    static constexpr int kExitFailed = 1;

    // The arguments after the program's name, one byte a character (as
    // kx::cli::ToolCommandLine::byteArguments gives them).
    static QStringList arguments(int argc, char **argv);
    // "TOOL: error" and the hint to --help; the status to end with.
    int usageError(const QString &parsedError) const;
    ~SnifferTool();
    SnifferTool(const SnifferTool &) = delete;
    SnifferTool &operator=(const SnifferTool &) = delete;

    // "TOOL: text" on standard error.
    void say(const QString &text) const;

    // Prints the usage (help) or "TOOL VERSION"; the status to end with.
    int printHelpOrVersion(bool help, const QString &usage) const;

    // Reads a capture file (the bytes of its name reached through path) as
    // the pins' states.
    using StimulusReader = std::function<Stimulus(const QString &path, const Timing &timing, QString *error)>;
    // The stimulus the options ask for: the --jtg file (by its bytes, "-"
    // for standard input), random changes or the scripted JTAG traffic of
    // loopStates states. Nothing when it cannot be had, said.
    std::optional<Stimulus> stimulus(const AvrOptions &o, qint64 loopStates, const StimulusReader &read) const;

    // The terminal Kestrix is to open: the device's, or with damage or lost
    // replies asked for, the fault proxy's in front of it. False, said, when
    // no proxy can be had.
    bool openLine(const QString &deviceSlave, const Faults &faults);
    QString hostPath() const { return m_hostPath; }

    // Names hostPath() comN in Kestrix's settings until the end of the run
    // (port 0: says where it is instead); about follows the saying.
    void announce(int port, const QString &about = {});

    // Returns at Ctrl+C, TERM or HUP (one that came earlier too), once
    // running() is false, or after seconds (0: no limit). The proxy stops
    // then, so the device's figures are final once it is stopped too.
    void runUntilEnd(int seconds, const std::function<bool()> &running);

private:
    const char *m_tool;
    std::unique_ptr<FaultProxy> m_proxy;
    std::unique_ptr<kx::sim::PortEntry> m_entry;
    QString m_hostPath;
};

} // namespace kx::avr
