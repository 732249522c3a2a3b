#include "file_change_watch.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace kx {

namespace {
// An unlink of a file still open here changes its link count (IN_ATTRIB);
// IN_DELETE_SELF would come only once the last descriptor closed.
constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
} // namespace

FileChangeWatch::FileChangeWatch(QObject *parent) : QObject(parent) {}

FileChangeWatch::~FileChangeWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileChangeWatch::arm(const QString &path)
{
    disarm();
    if (m_fd < 0) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &FileChangeWatch::onReadable);
    }
    // Through a link, as the capture's own check of its name looks.
    m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), kEvents);
    return m_watch >= 0;
}

void FileChangeWatch::disarm()
{
    if (m_watch < 0)
        return;
    ::inotify_rm_watch(m_fd, m_watch);
    m_watch = -1;
}

void FileChangeWatch::onReadable()
{
    // Drain every event, IN_IGNORED of an earlier watch included: one change
    // is all the caller needs to hear.
    alignas(inotify_event) char buffer[4096];
    bool watched = false;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->wd == m_watch && m_watch >= 0)
                watched = true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (!watched)
        return;
    disarm();
    Q_EMIT changed();
}

} // namespace kx
