#include "kestrix_host.h"

#include "core/working_capture.h"
#include "link/receive_road.h"
#include "link/serial_link.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

namespace kxtest {

namespace {
constexpr int kDoneCheckMs = 5;
} // namespace

struct KestrixHost::Road {
    QTemporaryDir dir;
    QString device;
    kx::WorkingCapture capture;
    kx::ReceiveRoad road{capture};
    kx::SerialLink link{road, nullptr, [this](int) { return device; }};

    Road() { capture.startFresh(dir.filePath(QStringLiteral("capture.jtg"))); }
};

KestrixHost::KestrixHost() : m_road(std::make_unique<Road>()) {}

KestrixHost::~KestrixHost() = default;

bool KestrixHost::open(const QString &devicePath, int baud)
{
    Road &r = *m_road;
    r.device = devicePath;
    const kx::LinkResult opened = r.link.open({1, baud, 8, 1});
    m_error = opened.reason;
    return opened.ok();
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
        // What the window's ticks do: the mailbox emptied, the file looked at.
        m_road->road.take();
        m_road->capture.poll();
        if (m_stopAsked.load() || (done && done()))
            loop.quit();
    });
    guard.start(timeoutMs);
    check.start();
    loop.exec();
    return !timedOut;
}

QByteArray KestrixHost::capture() const { return m_road->capture.readRange(0, m_road->capture.length()); }

qint64 KestrixHost::captureLength() const { return m_road->capture.length(); }

} // namespace kxtest
