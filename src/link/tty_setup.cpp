#include "tty_setup.h"

#include <cerrno>
#include <cstring>

// termios2 and <termios.h> cannot share a file: this one speaks to the
// kernel's own structures only.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kx {

namespace {
QString reason() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A rate with a constant of its own is set by it, so every program that
// reads the line the classic way sees it; the others go as they are.
tcflag_t speedFlag(int baud)
{
    static constexpr struct {
        int baud;
        tcflag_t flag;
    } kNamed[] = {{300, B300},     {600, B600},     {1200, B1200},   {2400, B2400},
                  {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
                  {57600, B57600}, {115200, B115200}, {230400, B230400}};
    for (const auto &n : kNamed)
        if (n.baud == baud)
            return n.flag;
    return BOTHER;
}
} // namespace

bool setUpTerminal(int fd, int baud, int dataBits, int stopBits, QString *error)
{
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) {
        if (error)
            *error = reason();
        return false;
    }
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD);
    t.c_cflag |= kSizes[dataBits - 5] | CREAD | CLOCAL | speedFlag(baud);
    if (stopBits == 2)
        t.c_cflag |= CSTOPB;
    t.c_ispeed = speed_t(baud);
    t.c_ospeed = speed_t(baud);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::ioctl(fd, TCSETS2, &t) != 0) {
        if (error)
            *error = reason();
        return false;
    }
    return true;
}

void raiseRts(int fd)
{
    int bits = TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &bits);
}

} // namespace kx
