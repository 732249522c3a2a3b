#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

#include <vector>

namespace kxtest {

// A sigrok session file (.sr, a zip of "version", "metadata" and the chunks
// "logic-1-1", "logic-1-2", ...), written without libsigrok as another
// independent route: stored entries, the logic units cut into chunks of the
// given sizes in turn (the last chunk takes what is left). libsigrok reads
// a chunk into one packet, so the sizes choose the packets an import sees.
QByteArray sessionOf(const QByteArray &units, int unitSize, const QStringList &names, quint64 rateHz,
                     const std::vector<qint64> &chunkSizes);

} // namespace kxtest
