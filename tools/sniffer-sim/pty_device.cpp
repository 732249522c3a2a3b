/*
 * Opens a pseudo-terminal, puts its slave side in raw mode through a short-lived descriptor and
 * keeps only the master. open() closes the master again on the failures it reports, so a caller
 * gets either a usable object or nullptr. From then on the descriptor alone holds the state, with
 * -1 for closed.
 */
#include "pty_device.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace kx::sim {

namespace {

// Reads errno, so it must run before close() or another call that may change it.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool makeSlaveRaw(const QByteArray &path, QString *error)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = systemError("open slave");
        return false;
    }
    termios tio {};
    bool ok = ::tcgetattr(fd, &tio) == 0;
    if (ok) {
        ::cfmakeraw(&tio);
        ok = ::tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    if (!ok && error)
        *error = systemError("raw mode");
    // The settings stay with the terminal after this close; the close also
    // makes the master report "nobody listening" until the program opens it.
    ::close(fd);
    return ok;
}

} // namespace

std::unique_ptr<PtyDevice> PtyDevice::open(QString *error)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        if (error)
            *error = systemError("posix_openpt");
        return nullptr;
    }
    const char *name = nullptr;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || !(name = ::ptsname(master))) {
        if (error)
            *error = systemError("grantpt/unlockpt");
        ::close(master);
        return nullptr;
    }
    // ptsname() returns a static buffer that a later call may overwrite, so the name is copied at
    // once.
    const QByteArray path(name);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    if (!makeSlaveRaw(path, error)) {
        ::close(master);
        return nullptr;
    }
    return std::unique_ptr<PtyDevice>(new PtyDevice(master, QFile::decodeName(path)));
}

PtyDevice::PtyDevice(int master, QString slavePath) : m_master(master), m_slavePath(std::move(slavePath)) {}

PtyDevice::~PtyDevice() { close(); }

bool PtyDevice::hasListener() const
{
    if (m_master < 0)
        return false;
    pollfd p{m_master, POLLIN, 0};
    // A failed poll, such as one interrupted by a signal, says nothing about the slave side, so it
    // does not count as a hang-up.
    if (::poll(&p, 1, 0) < 0)
        return true;
    return (p.revents & POLLHUP) == 0;
}

void PtyDevice::close()
{
    if (m_master >= 0)
        ::close(m_master);
    // With -1 a second close, such as the destructor's after an explicit one, does nothing and
    // cannot hit a descriptor number that has been reused since.
    m_master = -1;
}

} // namespace kx::sim
