#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace kx {

// Where the replies of the receiver go.
class ByteOutput {
public:
    virtual ~ByteOutput() = default;
    // Sends every byte, in order. False when the bytes could not all be queued.
    virtual bool Output(const char *data, qint64 len) = 0;
    // Called once after a batch of replies: a component that queues output may
    // hand it to the device now.
    virtual void flushOutput() {}
};

// The serial component as the program drives it: properties written before
// an open, PortOpen to open and close, a receive event with the waiting bytes.
// Every setter returns false when the component refuses the value; the reason
// is then in ErrorReason().
class SerialComponent : public QObject, public ByteOutput {
    Q_OBJECT
public:
    static constexpr int kEvReceive = 2;
    // Our own event code: the device went away and the port was closed.
    static constexpr int kEvDeviceLost = 1100;

    enum class Failure { None, NoSuchDevice, PermissionDenied, Busy, BadValue, Other };

    using QObject::QObject;

    virtual bool setCommPort(int port) = 0;
    virtual int CommPort() const = 0;
    virtual bool setRThreshold(int bytes) = 0;
    virtual bool setSThreshold(int bytes) = 0;
    virtual bool setInBufferSize(int bytes) = 0;
    virtual bool setInputLen(int bytes) = 0;
    virtual bool setRTSEnable(bool on) = 0;
    virtual bool setInputMode(int mode) = 0;
    virtual bool setSettings(const QString &settings) = 0;
    virtual QString Settings() const = 0;
    virtual bool setPortOpen(bool open) = 0;
    virtual bool PortOpen() const = 0;

    // The code of the event being raised: kEvReceive or kEvDeviceLost.
    virtual int CommEvent() const = 0;
    // Every waiting byte; they leave the buffer.
    virtual QByteArray Input() = 0;
    bool Output(const char *data, qint64 len) override = 0;
    bool Output(const QByteArray &bytes) { return Output(bytes.constData(), bytes.size()); }

    virtual Failure LastFailure() const = 0;
    virtual QString ErrorReason() const = 0;
    // What port number n stands for on this machine, for the status bar.
    virtual QString describePort(int port) const = 0;

Q_SIGNALS:
    // Raised on the GUI thread for each communication event.
    void OnComm();
};

} // namespace kx
