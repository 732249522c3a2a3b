// The soak run: `make soak` (10 minutes) or `kestrix-soak --seconds N`.

#include "soak_run.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>

namespace {

// The limits behind the printed targets: KiB of growth, share of one core, milliseconds. The text
// printed by main spells out the same figures, so change both together.
constexpr qint64 kRssGrowthLimitKb = 5 * 1024;
constexpr double kCpuShareLimit = 0.05;
constexpr double kRefreshP99LimitMs = 70;

// False with the reason in *error when the command line cannot be used.
bool parse(const QStringList &args, kxsoak::SoakOptions &o, bool &help, QString &helpText, QString *error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Captures for N seconds (default 600) at the fastest frame rate, 1% bad frames and 1% "
        "noise, echo on and the wave view refreshing, then prints the counts, memory, CPU share "
        "and refresh intervals."));
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("How long to capture."),
                                     QStringLiteral("N"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("The faults repeat for the same seed."),
                                  QStringLiteral("S"));
    const QCommandLineOption noEcho(QStringLiteral("no-echo"), QStringLiteral("Leave the echo off."));
    parser.addOption(seconds);
    parser.addOption(seed);
    parser.addOption(noEcho);
    helpText = parser.helpText();
    // parse() only records an error, where process() would print it and exit, so main decides on
    // the message and the exit status.
    if (!parser.parse(args)) {
        *error = parser.errorText();
        return false;
    }
    // Help is only noted here and the checks below still run, so a bad value given along with
    // --help is reported instead of the help text.
    help = parser.isSet(QStringLiteral("help"));
    bool ok = true;
    if (parser.isSet(seconds))
        o.seconds = parser.value(seconds).toLongLong(&ok);
    // "1.5" fails in the conversion and clears ok, while "0" converts and fails the range test.
    if (!ok || o.seconds <= 0) {
        *error = QStringLiteral("--seconds wants a whole number above 0");
        return false;
    }
    if (parser.isSet(seed))
        o.seed = parser.value(seed).toULongLong(&ok);
    if (!ok) {
        *error = QStringLiteral("--seed wants a whole number");
        return false;
    }
    o.echo = !parser.isSet(noEcho);
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
        return false;
    }
    return true;
}

const char *verdict(bool ok) { return ok ? "met" : "MISSED"; }

} // namespace

int main(int argc, char **argv)
{
    // QApplication picks its platform plugin while it is constructed, so this has to come first. A
    // value already in the environment wins, which lets the window be shown on a real screen.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-soak"));
    kxsoak::SoakOptions options;
    bool help = false;
    QString helpText, error;
    if (!parse(QCoreApplication::arguments(), options, help, helpText, &error)) {
        std::fprintf(stderr, "kestrix-soak: %s\nTry 'kestrix-soak --help'.\n", qPrintable(error));
        return 2;
    }
    if (help) {
        std::fputs(qPrintable(helpText), stdout);
        return 0;
    }

    std::printf("soak: %lld s at %.0f frames/s, %.0f%% bad frames, %.0f%% noise\n",
                static_cast<long long>(options.seconds), options.framesPerSecond,
                options.badShare * 100, options.noise * 100);
    // Redirected output is held in a buffer; without the flush this line would not show until the
    // long run is over.
    std::fflush(stdout);
    const kxsoak::SoakReport r = kxsoak::runSoak(options);
    std::fputs(r.text().toUtf8().constData(), stdout);

    const bool lossless = r.lossless();
    // The early figure is taken during the run, so start-up memory does not count. For example
    // 80000 KiB early and 84000 KiB at the end is a growth of 4000, below the limit of 5120.
    const bool memory = r.rssEndKb - r.rssEarlyKb < kRssGrowthLimitKb;
    const bool cpu = r.cpuShare <= kCpuShareLimit;
    const bool refresh = r.refreshP99Ms <= kRefreshP99LimitMs;
    std::printf("targets: zero lost/wrong/unanswered %s; RSS growth < 5 MiB %s; "
                "CPU <= 5%% %s; refresh p99 <= 70 ms %s\n",
                verdict(lossless), verdict(memory), verdict(cpu), verdict(refresh));
    // Only the lossless check decides the exit status; a missed memory, CPU or refresh target is
    // printed but still gives 0. A command line that cannot be used gives 2.
    return lossless ? 0 : 1;
}
