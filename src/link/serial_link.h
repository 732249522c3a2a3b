#pragma once

#include "link.h"

#include <QMap>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

namespace kx {

// A serial device on its raw descriptor, read by a thread of its own: it
// blocks in poll() until bytes come, hands them to the receive road, writes
// the replies in one write, and abandons a half frame after a silence. The
// GUI thread is never woken by the port.
class SerialLink : public Link {
    Q_OBJECT
public:
    using Resolver = std::function<QString(int port)>;

    explicit SerialLink(ReceiveRoad &road, QObject *parent = nullptr, Resolver resolver = {});
    ~SerialLink() override;

    LinkResult open(const PortConfig &config) override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    QString describePort(int port) const override;

    // How long a frame may stay half received at this rate: at least the
    // two 50 ms ticks the time-out always had, and at least four frames'
    // time, so that slow lines do not cut frames that are still arriving.
    static int frameTimeOutMs(int baud, int bitsPerByte = 10);

private:
    void run();
    void lose(const QString &reason);

    Resolver m_resolver;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    int m_timeOutMs = 100;
    QString m_device;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

} // namespace kx
