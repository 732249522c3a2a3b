#include "cli_options.h"

#include <functional>
#include <map>

namespace kx::sim {

namespace {

constexpr double kDefaultBaud = 256000;

bool toNumber(const QString &text, double &out, double lo, double hi)
{
    bool ok = false;
    out = text.toDouble(&ok);
    return ok && out >= lo && out <= hi;
}

using Setter = std::function<bool(CliOptions &, const QString &)>;

Setter number(std::function<void(CliOptions &, double)> set, double lo, double hi)
{
    return [=](CliOptions &o, const QString &v) {
        double d = 0;
        if (!toNumber(v, d, lo, hi))
            return false;
        set(o, d);
        return true;
    };
}

const std::map<QString, Setter> &valueOptions()
{
    static const std::map<QString, Setter> options = {
        {"--port", number([](CliOptions &o, double d) { o.port = int(d); }, 1, 99)},
        {"--source", [](CliOptions &o, const QString &v) { o.source = v; return !v.isEmpty(); }},
        {"--baud", number([](CliOptions &o, double d) { o.sim.baud = d; }, 1, 1e9)},
        {"--stop-bits", number([](CliOptions &o, double d) { o.sim.stopBits = int(d); }, 1, 2)},
        {"--burst-us", number([](CliOptions &o, double d) { o.sim.burstUs = qint64(d); }, 1, 1e7)},
        {"--bad-share", number([](CliOptions &o, double d) { o.sim.faults.badShare = d; }, 0, 1)},
        {"--noise", number([](CliOptions &o, double d) { o.sim.faults.noise = d; }, 0, 1)},
        {"--frames", number([](CliOptions &o, double d) { o.sim.frames = qint64(d); }, 0, 1e15)},
        {"--frames-per-write",
         number([](CliOptions &o, double d) { o.sim.framesPerWrite = int(d); }, 1, 1e6)},
        {"--seed", number([](CliOptions &o, double d) { o.sim.seed = quint64(d); }, 0, 1e15)},
    };
    return options;
}

const std::map<QString, std::function<void(CliOptions &)>> &flagOptions()
{
    static const std::map<QString, std::function<void(CliOptions &)>> flags = {
        {"--fast", [](CliOptions &o) { o.sim.baud = 0; }},
        {"--split", [](CliOptions &o) { o.sim.faults.split = true; }},
        {"--repeat", [](CliOptions &o) { o.repeat = true; }},
        {"--quiet", [](CliOptions &o) { o.quiet = true; }},
        {"--version", [](CliOptions &o) { o.version = true; }},
    };
    return flags;
}

} // namespace

std::optional<CliOptions> parseCli(const QStringList &args, QString *error)
{
    CliOptions o;
    o.sim.baud = kDefaultBaud;
    o.sim.recordSamples = false; // an endless run must not grow
    bool fast = false;
    bool paced = false;
    for (int i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        const bool inlineValue = name.contains(u'=');
        if (inlineValue) {
            value = name.section(u'=', 1);
            name = name.section(u'=', 0, 0);
        }
        if (const auto f = flagOptions().find(name); f != flagOptions().end() && !inlineValue) {
            f->second(o);
            fast = fast || name == QLatin1String("--fast");
            continue;
        }
        const auto v = valueOptions().find(name);
        if (v == valueOptions().end()) {
            *error = QStringLiteral("unknown option %1").arg(args[i]);
            return std::nullopt;
        }
        if (!inlineValue && ++i >= args.size()) {
            *error = QStringLiteral("%1 needs a value").arg(name);
            return std::nullopt;
        }
        if (!inlineValue)
            value = args[i];
        if (!v->second(o, value)) {
            *error = QStringLiteral("bad value for %1: %2").arg(name, value);
            return std::nullopt;
        }
        paced = paced || name == QLatin1String("--baud");
    }
    if (fast && paced) {
        *error = QStringLiteral("--fast and --baud exclude each other");
        return std::nullopt;
    }
    if (fast)
        o.sim.baud = 0;
    return o;
}

QString cliUsage()
{
    return QStringLiteral(
        "usage: kestrix-sniffer-sim [options]\n"
        "Plays a JTAG sniffer device on a pseudo-terminal and checks Kestrix's replies.\n"
        "  --port N              make Kestrix's comN this device while running (1..99)\n"
        "  --source S            jtag (default), random or file:PATH (a .jtg capture)\n"
        "  --repeat              start a file over at its end\n"
        "  --baud B              line pace, 10 bits per byte (default 256000)\n"
        "  --stop-bits 1|2       11 bits per byte with 2\n"
        "  --fast                as fast as the terminal takes bytes\n"
        "  --burst-us U          paced: what is due goes out every U microseconds (1000)\n"
        "  --frames N            stop after N frames (default: until stopped)\n"
        "  --frames-per-write K  at most K frames in one write (64)\n"
        "  --bad-share F         share of frames with a wrong check byte (0..1)\n"
        "  --noise F             share of frames preceded by noise bytes (never 0xAA)\n"
        "  --split               split every write at random points\n"
        "  --seed S              faults and splits repeat for the same seed\n"
        "  --quiet               print nothing but errors\n"
        "  --version             print the version and end\n");
}

} // namespace kx::sim
