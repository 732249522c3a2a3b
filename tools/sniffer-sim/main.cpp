// kestrix-sniffer-sim: the simulated sniffer device, for trying Kestrix
// without hardware and for scripted checks.

#include "cli_options.h"
#include "port_entry.h"
#include "sniffer_sim.h"
#include "tool_command_line.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <memory>

namespace {

constexpr char kTool[] = "kestrix-sniffer-sim";
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 1;

kx::sim::SnifferSim *g_sim = nullptr;

extern "C" void onSignal(int)
{
    if (g_sim)
        g_sim->requestStop();
}

void catchSignals()
{
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

int g_outputError = 0; // errno of the first write to standard output that failed

void print(FILE *to, const QString &text)
{
    const bool written = std::fputs(text.toLocal8Bit().constData(), to) >= 0;
    if ((std::fflush(to) != 0 || !written) && to == stdout && g_outputError == 0)
        g_outputError = errno ? errno : EIO;
}

// Every message starts with the tool's name.
void say(const QString &text)
{
    print(stderr, QString::fromLatin1(kTool) + QStringLiteral(": ") + text);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-sniffer-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX_VERSION));
    // One byte a character: a file's name comes back as the bytes given.
    QStringList args = kx::cli::ToolCommandLine::byteArguments(argc, argv);
    args.removeFirst();
    QString error;
    auto cli = kx::sim::parseCli(args, &error);
    if (!cli)
        return kx::cli::ToolCommandLine(kTool).usageError(kx::cli::ToolCommandLine::text(error));
    if (cli->help || cli->version) {
        print(stdout, cli->help ? kx::sim::cliUsage()
                                : QStringLiteral("%1 %2\n").arg(QLatin1String(kTool), QLatin1String(KX_VERSION)));
        if (g_outputError == 0)
            return 0;
        say(QStringLiteral("standard output: %1\n").arg(QString::fromLocal8Bit(std::strerror(g_outputError))));
        return kExitFailed;
    }
    static const QString kFile = QStringLiteral("file:");
    std::unique_ptr<kx::cli::InputName> file;
    if (cli->source.startsWith(kFile) && cli->source.size() > kFile.size()) {
        file = std::make_unique<kx::cli::InputName>(kx::cli::ToolCommandLine::bytes(cli->source.mid(kFile.size())));
        if (!file->error().isEmpty()) {
            say(QStringLiteral("%1: %2\n").arg(file->shown(), file->error()));
            return kExitUsage;
        }
        cli->source = kFile + file->path();
    }
    auto source = kx::sim::makeSource(cli->source, cli->sim.seed, cli->repeat, &error);
    auto sim = source ? kx::sim::SnifferSim::create(&error) : nullptr;
    if (!sim) {
        say((file ? error.replace(file->path(), file->shown()) : kx::cli::ToolCommandLine::text(error)) + u'\n');
        return source ? kExitFailed : kExitUsage;
    }
    g_sim = sim.get();
    catchSignals();
    std::unique_ptr<kx::sim::PortEntry> entry;
    if (cli->port > 0) {
        entry = std::make_unique<kx::sim::PortEntry>(cli->port, sim->slavePath());
        if (!entry->ok())
            say(QStringLiteral("cannot write %1 in %2\n").arg(entry->key(), entry->settingsFile()));
        else if (!cli->quiet)
            say(QStringLiteral("com%1 is %2 for Kestrix while this runs\n")
                              .arg(cli->port)
                              .arg(sim->slavePath()));
    }

    // The path comes last, so whoever reads it finds comN ready.
    if (!cli->quiet)
        print(stdout, sim->slavePath() + u'\n');

    const kx::sim::RunSummary summary = sim->run(cli->sim, *source);
    entry.reset();
    g_sim = nullptr;
    if (!cli->quiet)
        print(stdout, summary.text());
    // The path and the summary are what a script reads: a write that failed
    // is a failure, not a run that went well.
    if (g_outputError != 0) {
        say(QStringLiteral("standard output: %1\n")
                          .arg(QString::fromLocal8Bit(std::strerror(g_outputError))));
        return kExitFailed;
    }
    const bool finite = cli->sim.frames >= 0;
    return finite && !summary.clean() ? kExitFailed : 0;
}
