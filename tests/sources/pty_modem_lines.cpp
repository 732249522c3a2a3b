/*
 * Modem control lines for a pseudo-terminal, loaded with LD_PRELOAD into
 * the program under test only. libserialport opens a port by asking for its
 * modem lines (TIOCMGET) and sets DTR and RTS, which a Linux pseudo-terminal
 * does not have (ENOTTY): a serial-port analyzer on a pty could never be
 * opened. Where the real ioctl refuses these four requests, this answers as
 * a port with its lines up; every byte still goes through the real pty.
 */
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <termios.h>

using IoctlFunction = int (*)(int, unsigned long, ...);

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    static IoctlFunction real = nullptr;
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    if (!real)
        real = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    const int result = real(fd, request, argument);
    if (result == 0 || (errno != ENOTTY && errno != EINVAL))
        return result;
    switch (request) {
    case TIOCMGET:
        *static_cast<int *>(argument) = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        return 0;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        return 0;
    default:
        return result;
    }
}
