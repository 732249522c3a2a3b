#include "capture_follower.h"

#include <algorithm>

namespace kx::view {

CaptureFollower::CaptureFollower(const SampleReader &reader, QObject *parent)
    : QObject(parent), m_reader(reader)
{
    m_slice.setSingleShot(true);
    m_slice.setInterval(0);
    connect(&m_slice, &QTimer::timeout, this, [this] {
        if (step())
            m_slice.start();
    });
}

void CaptureFollower::restart(const QString &path)
{
    m_path = path;
    m_summary.clear();
    m_decoded.clear();
    m_error.clear();
    m_target = 0;
    emit restarted();
}

void CaptureFollower::sync(const QString &path, qint64 length)
{
    // A capture that shrank is another capture, whatever its name.
    if (path != m_path || length < indexed())
        restart(path);
    if (length != m_target)
        m_error.clear(); // a grown file is worth another read
    m_target = std::max<qint64>(length, 0);
    if (isBusy() && !m_slice.isActive())
        m_slice.start();
}

bool CaptureFollower::step(qint64 budget)
{
    qint64 done = 0;
    bool grew = false;
    while (isBusy() && done < budget) {
        const qint64 at = indexed();
        const QByteArray piece = m_reader.read(at, std::min(kReadBytes, m_target - at));
        if (piece.isEmpty()) {
            m_error = tr("无法读取捕获文件的样本 %1 起的数据（文件可能已被移走或截短）。").arg(at + 1);
            emit failed(m_error);
            break;
        }
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(piece.constData());
        m_summary.append(bytes, static_cast<std::size_t>(piece.size()));
        m_decoded.append(bytes, static_cast<std::size_t>(piece.size()), m_summary);
        done += piece.size();
        grew = true;
    }
    if (grew)
        emit advanced();
    return isBusy();
}

void CaptureFollower::runToEnd()
{
    while (step()) {
    }
}

} // namespace kx::view
