#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace kxtest {

// An emulated-sniffer command (kestrix-sniffer-avr, kestrix-sniffer-pico) as
// the user runs it for the window: while it runs, it names its terminal comN
// in Kestrix's settings. Its chip runs at real speed in a process of its own,
// where no test can step it, so everything here waits for what it needs to
// see with a generous bound, never for a rate.
class SnifferCommand {
public:
    SnifferCommand() = default;
    ~SnifferCommand();
    SnifferCommand(const SnifferCommand &) = delete;
    SnifferCommand &operator=(const SnifferCommand &) = delete;

    // Starts program with args and "--port port", and waits until it says
    // which terminal comN is. False when it did not; said() tells why.
    bool start(const QString &program, const QStringList &args, int port);
    QString terminal() const { return m_terminal; }
    QString said() const { return m_said; }
    // What the settings say comN is now.
    QString portEntry() const;

    // Ends it as Ctrl+C does: its exit status, or -1 when it did not end
    // by itself then. What it said in the meantime is added to said().
    int interrupt();

private:
    QProcess m_process;
    int m_port = 0;
    QString m_said;
    QString m_terminal;
};

// Kestrix's receive road on the terminal at baud, until it has stored more
// than `samples` samples or a generous bound has passed: what it stored.
QByteArray captureFromTerminal(const QString &terminal, int baud, qint64 samples);

// A command line the command refuses: the status it ends with and a piece
// of what it says.
struct Refusal {
    QStringList args;
    int exitCode;
    const char *says;
};

// Whether program refuses as r says, its message headed by the tool's name.
testing::AssertionResult refusesAsSaid(const QString &program, const char *tool, const Refusal &r);

} // namespace kxtest
