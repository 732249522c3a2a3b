/*
 * Drives a QSerialPort behind the SerialComponent interface. Line settings and RTS are remembered
 * while the port is closed; setPortOpen(true) asks the resolver for a device path, opens it,
 * applies them and clears the last failure. Incoming data and the loss of the device both reach
 * the client as OnComm, with m_event telling them apart. Replies go the other way: Output gathers
 * them in m_outQueue, and flushOutput writes them when called or when the timer fires. A refused
 * call goes through fail, which leaves the code and text to be read afterwards.
 */
#include "qt_serial_component.h"

#include "port_naming.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace kx {

QString describeFailure(SerialComponent::Failure failure, const QString &device,
                        const QString &systemText)
{
    // An empty path still gives a readable message, with a question mark in its place.
    const QString dev = device.isEmpty() ? QStringLiteral("?") : device;
    switch (failure) {
    case SerialComponent::Failure::None:
        return {};
    case SerialComponent::Failure::NoSuchDevice:
        return QStringLiteral("无此设备：%1").arg(dev);
    case SerialComponent::Failure::PermissionDenied:
        return QStringLiteral("无权访问 %1：请把用户加入 dialout 组并重新登录").arg(dev);
    case SerialComponent::Failure::Busy:
        return QStringLiteral("设备忙：%1 已被其他程序打开").arg(dev);
    case SerialComponent::Failure::BadValue:
        return QStringLiteral("参数无效：%1").arg(systemText);
    case SerialComponent::Failure::Other:
        break;
    }
    return QStringLiteral("%1：%2").arg(dev, systemText);
}

QtSerialComponent::QtSerialComponent(QObject *parent, Resolver resolver)
    : SerialComponent(parent), m_port(std::make_unique<QSerialPort>()),
      m_resolver(std::move(resolver))
{
    // Calling an empty std::function throws, so the default goes in here and later calls need no
    // check.
    if (!m_resolver) {
        m_resolver = [](int port) {
            return resolveComPort(port, explicitPortEntries(), availableSerialDevices());
        };
    }
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &QtSerialComponent::flushOutput);
    connect(m_port.get(), &QSerialPort::readyRead, this, &QtSerialComponent::onReadyRead);
    connect(m_port.get(), &QSerialPort::errorOccurred, this, &QtSerialComponent::onError);
}

QtSerialComponent::~QtSerialComponent()
{
    // The port must not report a late error into a half-destroyed component.
    m_port->disconnect(this);
    m_port->close();
}

// Returns false in every case, so a caller can record the failure and refuse in one statement. The
// record stays until another failure replaces it or an open succeeds; a setter that succeeds does
// not clear it.
bool QtSerialComponent::fail(Failure failure, const QString &reason)
{
    m_failure = failure;
    m_reason = reason;
    return false;
}

bool QtSerialComponent::setCommPort(int port)
{
    if (port < 1 || port > 99)
        return fail(Failure::BadValue, QStringLiteral("端口号 %1 不在 1..99 之内").arg(port));
    // The number must not change while open, because describePort pairs m_commPort with
    // m_openDevice.
    if (PortOpen())
        return fail(Failure::BadValue, QStringLiteral("端口已打开"));
    m_commPort = port;
    return true;
}

// These setters check the value without keeping it, and zero passes. The right side of || runs
// only on a bad value: -1 records BadValue with the property's name and returns false.
bool QtSerialComponent::setRThreshold(int bytes) { return bytes >= 0 || fail(Failure::BadValue, QStringLiteral("RThreshold")); }
bool QtSerialComponent::setSThreshold(int bytes) { return bytes >= 0 || fail(Failure::BadValue, QStringLiteral("SThreshold")); }
bool QtSerialComponent::setInputLen(int bytes) { return bytes >= 0 || fail(Failure::BadValue, QStringLiteral("InputLen")); }
bool QtSerialComponent::setInputMode(int mode) { return mode == 0 || mode == 1 || fail(Failure::BadValue, QStringLiteral("InputMode")); }

bool QtSerialComponent::setInBufferSize(int bytes)
{
    if (bytes <= 0)
        return fail(Failure::BadValue, QStringLiteral("InBufferSize"));
    m_inBufferSize = bytes;
    // Bytes beyond it wait in the driver, so no batch is larger and none is lost.
    m_port->setReadBufferSize(bytes);
    return true;
}

bool QtSerialComponent::setRTSEnable(bool on)
{
    // Remembered while closed too, since setPortOpen sets the line from m_rts.
    m_rts = on;
    if (PortOpen())
        m_port->setRequestToSend(on); // a device without modem lines has no RTS
    return true;
}

bool QtSerialComponent::setSettings(const QString &settings)
{
    const auto parsed = parseLineSettings(settings);
    if (!parsed)
        return fail(Failure::BadValue, QStringLiteral("串口参数 \"%1\"").arg(settings));
    // Text and parsed form change together, after the parse has succeeded, so an unreadable string
    // leaves the former settings in force.
    m_settingsText = settings;
    m_line = *parsed;
    if (PortOpen() && !applyLineSettings())
        return fail(Failure::BadValue, QStringLiteral("串口参数 \"%1\"").arg(settings));
    return true;
}

bool QtSerialComponent::applyLineSettings()
{
    static constexpr QSerialPort::DataBits kBits[] = {QSerialPort::Data5, QSerialPort::Data6,
                                                      QSerialPort::Data7, QSerialPort::Data8};
    // Each later setter stands before "&& ok", so it still runs after an earlier one was refused,
    // and one refusal is enough to make the result false.
    bool ok = m_port->setBaudRate(m_line.baud);
    // dataBits must be 5 to 8, or the index leaves the table: 8 gives index 3, which is Data8.
    ok = m_port->setDataBits(kBits[m_line.dataBits - 5]) && ok;
    ok = m_port->setParity(QSerialPort::NoParity) && ok;
    ok = m_port->setStopBits(m_line.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) && ok;
    ok = m_port->setFlowControl(QSerialPort::NoFlowControl) && ok;
    return ok;
}

bool QtSerialComponent::PortOpen() const { return m_port->isOpen(); }

bool QtSerialComponent::setPortOpen(bool open)
{
    if (!open) {
        // Queued replies need the open port, so they go out before close(); after it flushOutput
        // would discard them.
        flushOutput();
        m_port->close();
        m_openDevice.clear();
        return true;
    }
    if (PortOpen())
        return true;
    const QString device = m_resolver(m_commPort);
    // There is no path to name yet, so the message uses the number, such as com3.
    if (device.isEmpty())
        return fail(Failure::NoSuchDevice,
                    describeFailure(Failure::NoSuchDevice,
                                    QStringLiteral("com%1").arg(m_commPort), {}));
    m_port->setPortName(device);
    m_port->setReadBufferSize(m_inBufferSize);
    if (!m_port->open(QIODevice::ReadWrite)) {
        // Code and text are both read before clearError() resets them.
        const QSerialPort::SerialPortError error = m_port->error();
        const QString text = m_port->errorString();
        m_port->clearError();
        Failure failure = Failure::Other;
        // A path that does not exist counts as a missing device, whatever error the port gave.
        if (error == QSerialPort::DeviceNotFoundError || !QFileInfo::exists(device)) {
            failure = Failure::NoSuchDevice;
        } else if (error == QSerialPort::PermissionError) {
            // The system says "permission" for a locked or busy device too;
            // a device we may read and write is held by someone else.
#ifdef Q_OS_UNIX
            const QByteArray path = QFile::encodeName(device);
            failure = ::access(path.constData(), R_OK | W_OK) == 0 ? Failure::Busy
                                                                    : Failure::PermissionDenied;
#else
            failure = Failure::Busy;
#endif
        }
        return fail(failure, describeFailure(failure, device, text));
    }
    // The settings go to the device only once it is open. If it refuses them the port is closed
    // again, so a failed call does not leave it open with half its settings.
    if (!applyLineSettings()) {
        const QString text = m_port->errorString();
        m_port->close();
        m_port->clearError();
        return fail(Failure::BadValue, describeFailure(Failure::BadValue, device, text));
    }
    // A pseudo-terminal has no modem lines; capture works without RTS.
    m_port->setRequestToSend(m_rts);
    // Drops the error a refused RTS may have left, so it is not mistaken for one from later work.
    m_port->clearError();
    m_openDevice = device;
    m_failure = Failure::None;
    m_reason.clear();
    return true;
}

QByteArray QtSerialComponent::Input() { return m_port->readAll(); }

bool QtSerialComponent::Output(const char *data, qint64 len)
{
    if (!PortOpen())
        return fail(Failure::Other, QStringLiteral("端口未打开"));
    // The bytes are copied, so the caller may reuse its buffer at once. The first piece starts the
    // timer and later ones join the same flush: two replies of 2 bytes become one write of 4.
    m_outQueue.append(data, len);
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
    return true;
}

void QtSerialComponent::flushOutput()
{
    m_flushTimer.stop();
    if (m_outQueue.isEmpty() || !PortOpen()) {
        // With the port closed the replies are dropped, so they cannot reach whatever device is
        // opened next.
        m_outQueue.clear();
        return;
    }
    qint64 done = 0;
#ifdef Q_OS_UNIX
    // The direct write is allowed only while QSerialPort holds no unsent bytes; otherwise these
    // would overtake them.
    if (m_port->bytesToWrite() == 0) {
        const ssize_t n = ::write(m_port->handle(), m_outQueue.constData(), size_t(m_outQueue.size()));
        // A failed write counts as nothing sent. If 6 of 10 bytes are taken, the last 4 go through
        // QSerialPort below; on -1 all 10 do.
        done = n > 0 ? n : 0;
    }
#endif
    // What the device did not take at once (or after bytes still queued)
    // goes through QSerialPort, which finishes it or reports the error.
    if (done < m_outQueue.size())
        m_port->write(m_outQueue.constData() + done, m_outQueue.size() - done);
#ifndef Q_OS_UNIX
    // write() only fills QSerialPort's buffer, so this pushes the bytes towards the device now.
    m_port->flush();
#endif
    m_outQueue.clear();
}

QString QtSerialComponent::describePort(int port) const
{
    const QString name = QStringLiteral("com%1").arg(port);
    // The open port is described by the device it was really opened on, even if the resolver would
    // now answer differently.
    const QString device = port == m_commPort && PortOpen() ? m_openDevice : m_resolver(port);
    return device.isEmpty() ? name + QStringLiteral(" → 无设备") : name + QStringLiteral(" → ") + device;
}

void QtSerialComponent::onReadyRead()
{
    // Set before the signal, so a slot that asks CommEvent() learns which event it is handling.
    m_event = kEvReceive;
    Q_EMIT OnComm();
}

void QtSerialComponent::onError(QSerialPort::SerialPortError error)
{
    // Qt reports NoError on open, and a refused RTS on a line without modem
    // control; neither means the device has gone.
    if (!PortOpen())
        return;
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError &&
        error != QSerialPort::WriteError && error != QSerialPort::DeviceNotFoundError &&
        error != QSerialPort::PermissionError)
        return;
    // Left open, the port repeats this error forever at full CPU.
    const QString device = m_openDevice;
    const QString text = m_port->errorString();
    m_outQueue.clear();
    m_flushTimer.stop();
    m_port->close();
    m_port->clearError();
    m_openDevice.clear();
    // The port is already closed and the reason is set before OnComm goes out, so a directly
    // connected slot sees the final state.
    m_failure = Failure::Other;
    m_reason = QStringLiteral("设备已断开：%1（%2）").arg(device, text);
    m_event = kEvDeviceLost;
    Q_EMIT OnComm();
}

} // namespace kx
