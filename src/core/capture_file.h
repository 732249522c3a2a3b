#pragma once

#include <QByteArray>
#include <QString>

// The capture file: plain bytes, one sample each, no header. Every call opens
// and closes the file within itself, so no handle outlives the event that used it.
namespace kx::capture {

// Creates an empty file when none exists; an existing file is left as it is.
// *created tells whether this call made it.
bool ensureExists(const QString &path, QString *error = nullptr, bool *created = nullptr);

// Length in bytes (the number of samples); -1 when the file cannot be measured.
qint64 length(const QString &path);

// Appends len bytes at the end. Returns how many were written: len on success,
// fewer (possibly 0) when the disk is full or the file cannot be opened, with
// the system's reason in *error.
qint64 append(const QString &path, const char *data, qint64 len, QString *error = nullptr);

// Up to count bytes from byte offset (0-based); fewer at the end of the file,
// none when it cannot be read.
QByteArray readRange(const QString &path, qint64 offset, qint64 count, QString *error = nullptr);

// Takes from the open file fd every permission the capture at capturePath
// does not grant, so that what is said about a capture is no more open than
// the capture itself (the scratch folder's are 0600, whatever the umask).
// Nothing changes when the capture cannot be looked at.
void restrictLikeCapture(int fd, const QString &capturePath);

} // namespace kx::capture
