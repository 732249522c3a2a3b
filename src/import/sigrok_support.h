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

// Whether a and b are the same file (also through links); false when either
// does not exist.
bool sameFile(const QString &a, const QString &b);

} // namespace kx::import
