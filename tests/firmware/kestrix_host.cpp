#include "kestrix_host.h"

#include "core/capture_file.h"
#include "core/globals.h"
#include "link/qt_serial_component.h"
#include "link/receive_path.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

namespace kxtest {

namespace {
// The main window's link timer: it counts the frame time-out down.
constexpr int kLinkTickMs = 50;
constexpr int kDoneCheckMs = 5;
} // namespace

struct KestrixHost::Road {
    QTemporaryDir dir;
    QString device;
    kx::Globals g;
    kx::QtSerialComponent com{nullptr, [this](int) { return device; }};
    kx::ReceivePath path{g, com};
    QTimer linkTick;

    Road()
    {
        g.strCaptureFile = dir.filePath(QStringLiteral("capture.jtg"));
        QObject::connect(&com, &kx::SerialComponent::OnComm, &com, [this] {
            if (com.CommEvent() == kx::SerialComponent::kEvReceive)
                path.handleBatch(com.Input());
            else if (com.CommEvent() == kx::SerialComponent::kEvDeviceLost)
                path.deviceLost();
        });
        linkTick.setInterval(kLinkTickMs);
        QObject::connect(&linkTick, &QTimer::timeout, &com, [this] { path.receiver().SystemTimerTick(); });
    }
};

KestrixHost::KestrixHost() : m_road(std::make_unique<Road>()) {}

KestrixHost::~KestrixHost() = default;

bool KestrixHost::open(const QString &devicePath, int baud)
{
    Road &r = *m_road;
    r.device = devicePath;
    const QString settings = QStringLiteral("%1,n,8,1").arg(baud);
    const bool ok = r.com.setCommPort(1) && r.com.setRThreshold(1) && r.com.setSThreshold(1) &&
                    r.com.setInBufferSize(4096) && r.com.setInputLen(0) && r.com.setRTSEnable(true) &&
                    r.com.setInputMode(1) && r.com.setSettings(settings) && r.com.setPortOpen(true);
    if (!ok) {
        m_error = r.com.ErrorReason();
        return false;
    }
    r.linkTick.start();
    return true;
}

bool KestrixHost::run(const std::function<bool()> &done, int timeoutMs)
{
    m_stopAsked = false;
    QEventLoop loop;
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    QTimer check;
    check.setInterval(kDoneCheckMs);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (m_stopAsked.load() || (done && done()))
            loop.quit();
    });
    guard.start(timeoutMs);
    check.start();
    loop.exec();
    return !timedOut;
}

QByteArray KestrixHost::capture() const
{
    const QString &file = m_road->g.strCaptureFile;
    const qint64 n = kx::capture::length(file);
    return n > 0 ? kx::capture::readRange(file, 0, n) : QByteArray();
}

qint64 KestrixHost::captureLength() const
{
    return std::max<qint64>(0, kx::capture::length(m_road->g.strCaptureFile));
}

} // namespace kxtest
