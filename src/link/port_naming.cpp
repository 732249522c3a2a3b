/*
 * Works out which device path a comN number means. explicitPortEntries() reads the user's own
 * assignments and availableSerialDevices() asks the system; resolveComPort() takes both as
 * arguments and touches neither source itself. On Windows a number without an entry simply becomes
 * "COMn"; elsewhere the unclaimed devices are numbered in automaticOrder().
 */
#include "port_naming.h"

#include "core/settings_store.h"

#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSettings>
#include <algorithm>

namespace kx {

namespace {

struct SortKey {
    int family;
    QString stem;
    qint64 number;
};

SortKey sortKey(const QString &name)
{
    // The stem matches as little as it can, which leaves all trailing digits to the number:
    // "ttyUSB10" gives "ttyUSB" and 10. A name without digits gets -1 and sorts before number 0.
    static const QRegularExpression re(QStringLiteral("^(.*?)(\\d*)$"));
    const auto m = re.match(name);
    const QString stem = m.captured(1);
    const qint64 number = m.captured(2).isEmpty() ? -1 : m.captured(2).toLongLong();
    int family = 3;
    if (stem == QLatin1String("ttyS"))
        family = 0;
    else if (stem == QLatin1String("ttyUSB"))
        family = 1;
    else if (stem == QLatin1String("ttyACM"))
        family = 2;
    return {family, stem, number};
}

} // namespace

QList<SerialDevice> automaticOrder(QList<SerialDevice> devices)
{
    std::stable_sort(devices.begin(), devices.end(),
                     [](const SerialDevice &a, const SerialDevice &b) {
                         const SortKey ka = sortKey(a.name);
                         const SortKey kb = sortKey(b.name);
                         if (ka.family != kb.family)
                             return ka.family < kb.family;
                         if (ka.stem != kb.stem)
                             return ka.stem < kb.stem;
                         // Compared as numbers, so ttyUSB2 comes before ttyUSB10.
                         return ka.number < kb.number;
                     });
    return devices;
}

QString resolveComPort(int port, const QMap<int, QString> &explicitEntries,
                       const QList<SerialDevice> &devices)
{
    if (port < 1)
        return {};
#ifdef Q_OS_WIN
    Q_UNUSED(devices);
    if (explicitEntries.contains(port))
        return explicitEntries.value(port);
    return QStringLiteral("COM") + QString::number(port);
#else
    // An entry wins even when its path is not among the devices.
    if (explicitEntries.contains(port))
        return explicitEntries.value(port);
    // A device named explicitly for another number does not also take a free one.
    QList<QString> claimedPaths = explicitEntries.values();
    int next = 1;
    // With com2 set to /dev/ttyUSB0 and the devices ttyS0, ttyUSB0 and ttyACM0, com1 is ttyS0,
    // ttyUSB0 is passed over as claimed, and ttyACM0 skips the taken 2 to become com3.
    for (const SerialDevice &d : automaticOrder(devices)) {
        if (claimedPaths.contains(d.path))
            continue;
        while (explicitEntries.contains(next))
            ++next;
        if (next == port)
            return d.path;
        ++next;
    }
    return {};
#endif
}

QMap<int, QString> explicitPortEntries()
{
    QMap<int, QString> entries;
    const auto settings = openKestrixSettings();
    settings->beginGroup(QStringLiteral("Ports"));
    static const QRegularExpression key(QStringLiteral("^com(\\d+)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    for (const QString &k : settings->childKeys()) {
        const auto m = key.match(k);
        const QString path = settings->value(k).toString().trimmed();
        // An entry with an empty path is left out, so its number stays free for automatic
        // numbering.
        if (m.hasMatch() && !path.isEmpty())
            entries.insert(m.captured(1).toInt(), path);
    }
    return entries;
}

QList<SerialDevice> availableSerialDevices()
{
    QList<SerialDevice> out;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        out.push_back({info.portName(), info.systemLocation()});
    return out;
}

} // namespace kx
