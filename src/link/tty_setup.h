#pragma once

#include <QString>

namespace kx {

// Puts a terminal descriptor into raw mode at any baud rate (termios2 on
// Linux, so rates such as 14400 or 256000 work too), no parity, no flow
// control. False with the system's reason.
bool setUpTerminal(int fd, int baud, int dataBits, int stopBits, QString *error);

// Raises RTS where the line has it; a pseudo-terminal has none, and capture
// works without it.
void raiseRts(int fd);

} // namespace kx
