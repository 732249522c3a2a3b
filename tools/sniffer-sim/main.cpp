// kestrix-sniffer-sim: the simulated sniffer device, for trying Kestrix
// without hardware and for scripted checks.

#include "cli_options.h"
#include "port_entry.h"
#include "sniffer_sim.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <memory>

namespace {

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-sniffer-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX_VERSION));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QString error;
    const auto cli = kx::sim::parseCli(args, &error);
    if (!cli) {
        print(stderr, QStringLiteral("kestrix-sniffer-sim: %1\nTry 'kestrix-sniffer-sim --help'.\n").arg(error));
        return kExitUsage;
    }
    if (cli->help) {
        print(stdout, kx::sim::cliUsage());
        return g_outputError == 0 ? 0 : kExitFailed;
    }
    if (cli->version) {
        print(stdout, QStringLiteral("kestrix-sniffer-sim %1\n").arg(QLatin1String(KX_VERSION)));
        return 0;
    }
    auto source = kx::sim::makeSource(cli->source, cli->sim.seed, cli->repeat, &error);
    auto sim = source ? kx::sim::SnifferSim::create(&error) : nullptr;
    if (!sim) {
        print(stderr, error + u'\n');
        return source ? kExitFailed : kExitUsage;
    }
    g_sim = sim.get();
    catchSignals();
    std::unique_ptr<kx::sim::PortEntry> entry;
    if (cli->port > 0) {
        entry = std::make_unique<kx::sim::PortEntry>(cli->port, sim->slavePath());
        if (!entry->ok())
            print(stderr, QStringLiteral("cannot write %1 in %2\n").arg(entry->key(), entry->settingsFile()));
        else if (!cli->quiet)
            print(stderr, QStringLiteral("com%1 is %2 for Kestrix while this runs\n")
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
        print(stderr, QStringLiteral("kestrix-sniffer-sim: standard output: %1\n")
                          .arg(QString::fromLocal8Bit(std::strerror(g_outputError))));
        return kExitFailed;
    }
    const bool finite = cli->sim.frames >= 0;
    return finite && !summary.clean() ? kExitFailed : 0;
}
