#pragma once

#include "line_settings.h"
#include "serial_component.h"

#include <QByteArray>
#include <QSerialPort>
#include <QTimer>
#include <functional>
#include <memory>

namespace kx {

struct SerialDevice;

// The serial component on QSerialPort. "comN" becomes a device when the port
// is opened, so an adapter plugged in after start-up is found.
class QtSerialComponent : public SerialComponent {
    Q_OBJECT
public:
    // resolver maps a port number to a device path; the default reads the
    // explicit "Ports" entries and the system's device list at each call.
    using Resolver = std::function<QString(int)>;
    explicit QtSerialComponent(QObject *parent = nullptr, Resolver resolver = {});
    ~QtSerialComponent() override;

    bool setCommPort(int port) override;
    int CommPort() const override { return m_commPort; }
    bool setRThreshold(int bytes) override;
    bool setSThreshold(int bytes) override;
    bool setInBufferSize(int bytes) override;
    bool setInputLen(int bytes) override;
    bool setRTSEnable(bool on) override;
    bool setInputMode(int mode) override;
    bool setSettings(const QString &settings) override;
    QString Settings() const override { return m_settingsText; }
    bool setPortOpen(bool open) override;
    bool PortOpen() const override;

    int CommEvent() const override { return m_event; }
    QByteArray Input() override;
    using SerialComponent::Output;
    bool Output(const char *data, qint64 len) override;

    Failure LastFailure() const override { return m_failure; }
    QString ErrorReason() const override { return m_reason; }
    QString describePort(int port) const override;

    // The device the port was opened on, empty while closed.
    QString openDevice() const { return m_openDevice; }
    // Writes the replies queued by Output now; without a call they go out at
    // the next loop turn.
    void flushOutput() override;

private:
    bool fail(Failure failure, const QString &reason);
    bool applyLineSettings();
    void onError(QSerialPort::SerialPortError error);
    void onReadyRead();

    std::unique_ptr<QSerialPort> m_port;
    // The replies of the event being handled: one write at its end, not one
    // per frame, and none through QSerialPort's queue, whose write notifier
    // would wake the loop twice more for every event.
    QByteArray m_outQueue;
    QTimer m_flushTimer;
    Resolver m_resolver;
    int m_commPort = 1;
    int m_inBufferSize = 4096;
    bool m_rts = true;
    QString m_settingsText = QStringLiteral("9600,n,8,1");
    LineSettings m_line{9600, 8, 1};
    int m_event = 0;
    Failure m_failure = Failure::None;
    QString m_reason;
    QString m_openDevice;
};

// The user-facing reason for a failure, naming the device.
QString describeFailure(SerialComponent::Failure failure, const QString &device,
                        const QString &systemText);

} // namespace kx
