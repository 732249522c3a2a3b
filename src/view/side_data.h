#pragma once

#include "readout.h"

#include <QString>

#include <memory>

namespace kx {
class OriginMap;
}

namespace kx::view {

// What the window knows from beside the capture (capture_meta.h,
// origin_map.h): the sample rate and original sample numbers for times, and
// whether bit 4 marks gaps.
struct SideData {
    TimeBase time;
    bool gapBit = false;
    int gapWindow = 64; // the sniffer's W: gap_window in the .meta
    QString problem; // a damaged side file: shown, never fatal
    std::shared_ptr<const OriginMap> origin;
};

SideData loadSideData(const QString &capturePath, qint64 length);
// Remembers the gap-bit choice beside the capture, keeping the rest.
bool saveGapBit(const QString &capturePath, bool on, QString *error);
// The same for the window W (gap_window).
bool saveGapWindow(const QString &capturePath, int window, QString *error);

} // namespace kx::view
