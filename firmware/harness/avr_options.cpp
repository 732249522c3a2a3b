#include "avr_options.h"

namespace kx::avr {

namespace {

bool takeNumber(const QStringList &args, int &i, double lo, double hi, double &out, QString *error)
{
    const QString name = args[i];
    bool ok = false;
    if (i + 1 < args.size())
        out = args[++i].toDouble(&ok);
    if (!ok || out < lo || out > hi) {
        *error = QStringLiteral("%1 wants a number from %2 to %3").arg(name).arg(lo).arg(hi);
        return false;
    }
    return true;
}

} // namespace

QString avrUsage()
{
    return QStringLiteral(
        "usage: kestrix-sniffer-avr --firmware FILE.elf [--port N] [--jtg FILE | --random]\n"
        "                           [--hold-us MIN MAX] [--seconds S] [--seed N]\n"
        "                           [--flip SHARE] [--drop-replies SHARE]\n"
        "Runs the sniffer firmware on an emulated ATmega328P at real speed, its UART\n"
        "on a pseudo-terminal. With --port N, Kestrix's comN names that terminal\n"
        "(settings group Ports) while this runs. The pins play the scripted JTAG\n"
        "traffic (or a .jtg file, or random changes) again and again, each state\n"
        "held MIN..MAX microseconds (default 50..500). --flip and --drop-replies put\n"
        "a proxy on the line that damages frames and drops replies.\n");
}

std::optional<AvrOptions> parseAvrOptions(const QStringList &args, QString *error)
{
    AvrOptions o;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        double v = 0;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--firmware") && i + 1 < args.size()) {
            o.firmware = args[++i];
        } else if (a == QLatin1String("--jtg") && i + 1 < args.size()) {
            o.stimulusFile = args[++i];
        } else if (a == QLatin1String("--random")) {
            o.random = true;
        } else if (a == QLatin1String("--port")) {
            if (!takeNumber(args, i, 1, 99, v, error))
                return std::nullopt;
            o.port = int(v);
        } else if (a == QLatin1String("--seconds")) {
            if (!takeNumber(args, i, 0, 86400, v, error))
                return std::nullopt;
            o.seconds = int(v);
        } else if (a == QLatin1String("--seed")) {
            if (!takeNumber(args, i, 0, 1e15, v, error))
                return std::nullopt;
            o.timing.seed = quint64(v);
            o.faults.seed = quint64(v);
        } else if (a == QLatin1String("--hold-us")) {
            double hi = 0;
            if (!takeNumber(args, i, 1, 1e6, v, error) || !takeNumber(args, i, v, 1e6, hi, error))
                return std::nullopt;
            o.timing.minNs = quint32(v * 1000);
            o.timing.maxNs = quint32(hi * 1000);
        } else if (a == QLatin1String("--flip")) {
            if (!takeNumber(args, i, 0, 1, o.faults.frameShare, error))
                return std::nullopt;
        } else if (a == QLatin1String("--drop-replies")) {
            if (!takeNumber(args, i, 0, 1, o.faults.replyDropShare, error))
                return std::nullopt;
        } else {
            *error = QStringLiteral("unknown or incomplete option %1").arg(a);
            return std::nullopt;
        }
    }
    if (!o.help && o.firmware.isEmpty()) {
        *error = QStringLiteral("--firmware is needed");
        return std::nullopt;
    }
    if (o.random && !o.stimulusFile.isEmpty()) {
        *error = QStringLiteral("--jtg and --random exclude each other");
        return std::nullopt;
    }
    return o;
}

} // namespace kx::avr
