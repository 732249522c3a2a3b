#pragma once

#include <QtGlobal>

#include <cstddef>
#include <functional>

namespace kx::sim {

// The host's turn in a stepped run of an emulated sniffer: the emulated
// time and the bytes the device just wrote to its terminal (all to be read
// before it returns); it returns how many bytes it wrote back, -1 when its
// terminal failed.
using HostStep = std::function<qint64(quint64 nowNs, qint64 bytesSent)>;

// Exactly length bytes to or from a descriptor (blocking or not), waiting
// up to waitMs for each part of them: false when the descriptor failed or
// closed, or nothing came for that long. A stepped run knows how many bytes
// are on their way; only a broken line keeps them.
bool readFully(int fd, void *data, size_t length, int waitMs);
bool writeFully(int fd, const void *data, size_t length, int waitMs);

} // namespace kx::sim
