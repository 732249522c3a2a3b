#pragma once

#include <QString>

// Copying a capture to a name the user chose, and checking that a chosen file
// can serve as one. Every failure comes back as a reason the user can read.
namespace kx::files {

// What a source that does not exist stands for: a fresh working capture is
// only created when its first sample arrives, so until then it is empty.
enum class MissingSource { Fails, IsEmpty };

// Copies from onto to so that a failure at any point leaves to as it was: the
// bytes go to a temporary file beside to, which then replaces it. When to is
// from itself (same name, a link to it, a hard link) nothing is written and
// the copy counts as done. False with the reason when the copy failed.
bool copyCapture(const QString &from, const QString &to, MissingSource missing, QString *reason);

// Empty when path names a regular file this process can read; otherwise the
// reason. Only regular files are captures, and nothing else is ever opened:
// reading a FIFO would block the window.
QString unreadableReason(const QString &path);

// Whether a and b name one and the same file.
bool sameFile(const QString &a, const QString &b);

} // namespace kx::files
