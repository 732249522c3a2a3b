#pragma once

#include <QList>
#include <QMap>
#include <QString>

namespace kx {

struct SerialDevice {
    QString name; // "ttyUSB0"
    QString path; // "/dev/ttyUSB0"
};

// Which device "comN" names. An explicit entry (settings group "Ports", key
// "comN") wins; the other devices take the free numbers from com1 upward in
// the order ttyS*, ttyUSB*, ttyACM*, then any others, each by number, so that
// a laptop's first USB adapter is com1. Returns an empty path when none.
QString resolveComPort(int port, const QMap<int, QString> &explicitEntries,
                       const QList<SerialDevice> &devices);

// The devices in the order they take automatic numbers.
QList<SerialDevice> automaticOrder(QList<SerialDevice> devices);

// The explicit entries stored under "Ports" in the Kestrix settings.
QMap<int, QString> explicitPortEntries();

// The serial devices the system lists now.
QList<SerialDevice> availableSerialDevices();

} // namespace kx
