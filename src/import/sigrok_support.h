#pragma once

// libsigrokcxx's headers bring glibmm, whose names clash with Qt's keyword
// macros; the library builds with QT_NO_KEYWORDS (see CMakeLists.txt).
#include <libsigrokcxx/libsigrokcxx.hpp>

#include <QString>
#include <QStringList>

#include <optional>

namespace kx::import {

// The names of the device's logic channels at the positions of their bits
// (channel index n is bit n of a logic unit); a gap in the indexes is an
// empty name no map can match.
QStringList logicChannelNames(sigrok::Device &device);

// The device's sample rate where it tells one.
std::optional<quint64> sigrokRate(sigrok::Device &device);

// libsigrok only warns where it drops part of what it reads (a logic chunk
// that ends in part of a sample, a VCD signal beyond its channel limit, a
// time that goes back) and goes on. While a watch lives on a thread, such a
// warning logged on that thread is kept as the reason the import must fail;
// every message still reaches the log handler that was there before.
class DroppedDataWatch {
public:
    DroppedDataWatch();
    ~DroppedDataWatch();
    DroppedDataWatch(const DroppedDataWatch &) = delete;
    DroppedDataWatch &operator=(const DroppedDataWatch &) = delete;

    // Why data was dropped (the first such warning), or empty.
    QString problem() const { return m_problem; }
    void note(const QString &problem);

private:
    DroppedDataWatch *m_outer = nullptr;
    QString m_problem;
};

// The most channels a session may declare before libsigrok is let near it
// (its session loading takes time that grows with their square); as many as
// the VCD signals an import takes.
constexpr int kMaxSessionChannels = 4096;
// A session's metadata has short lines; a much longer one is no session.
constexpr qint64 kMaxSessionMetadataLine = 64 * 1024;
// Reads the session's own "metadata" entry (a zip member) and refuses, with
// the reason, one that declares more channels than kMaxSessionChannels.
// Empty when libsigrok may go on (a damaged zip is left for it to report).
QString sessionChannelProblem(const QString &path);

// Whether a and b are the same file (also through links); false when either
// does not exist.
bool sameFile(const QString &a, const QString &b);

} // namespace kx::import
