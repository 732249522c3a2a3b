#pragma once

#include <QObject>
#include <QString>

namespace kx {

class ReceiveRoad;

// How to open a port: which comN, and the line.
struct PortConfig {
    int port = 1;       // comN, 1..99
    int baud = 14400;   // one of baudRateList()
    int dataBits = 8;   // 5..8
    int stopBits = 1;   // 1 or 2
};

enum class LinkFailure { None, NoSuchDevice, PermissionDenied, Busy, BadValue, NotATerminal, Other };

// The outcome of an open: success, or why not in words the user can act on.
struct LinkResult {
    LinkFailure failure = LinkFailure::None;
    QString reason;
    bool ok() const { return failure == LinkFailure::None; }
};

// One serial port and the receive loop behind it. While open, every byte
// from the device goes through the ReceiveRoad given at construction; the
// GUI collects what it gathered at its own ticks.
class Link : public QObject {
    Q_OBJECT
public:
    explicit Link(ReceiveRoad &road, QObject *parent = nullptr) : QObject(parent), m_road(road) {}

    virtual LinkResult open(const PortConfig &config) = 0;
    // Closes the port; the replies of every byte read so far have gone out.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // What comN stands for on this machine, for the status bar.
    virtual QString describePort(int port) const = 0;

    ReceiveRoad &road() { return m_road; }

Q_SIGNALS:
    // The device went away while open; the port is closed already.
    void deviceLost(const QString &reason);

private:
    ReceiveRoad &m_road;
};

// The words for a failure, with the device it concerns.
QString describeFailure(LinkFailure failure, const QString &device, const QString &systemText);

} // namespace kx
