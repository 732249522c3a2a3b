#include "side_data.h"

#include "core/capture_meta.h"
#include "core/origin_map.h"

namespace kx::view {

SideData loadSideData(const QString &capturePath, qint64 length)
{
    SideData side;
    if (capturePath.isEmpty())
        return side;
    QString error;
    const CaptureMeta meta = CaptureMeta::load(capturePath, &error);
    side.problem = error;
    side.gapBit = meta.gapBit;
    side.time.rateHz = meta.sampleRateHz;
    if (meta.hasRuns) {
        auto origin = std::make_shared<OriginMap>();
        QString runsError;
        if (origin->load(capturePath, length, &runsError) && !origin->isEmpty()) {
            side.origin = origin;
            // Samples the map does not reach yet (a capture still growing) get no time.
            side.time.originOf = [origin](std::int64_t k) { return k < origin->count() ? origin->originOf(k) : -1; };
        } else {
            // Without the original numbers the kept samples are not evenly spaced.
            side.time.rateHz.reset();
            side.problem = runsError;
        }
    }
    return side;
}

bool saveGapBit(const QString &capturePath, bool on, QString *error)
{
    QString loadError;
    CaptureMeta meta = CaptureMeta::load(capturePath, &loadError);
    if (!loadError.isEmpty()) {
        // Saving the defaults over a damaged file would lose what it held.
        if (error)
            *error = loadError;
        return false;
    }
    meta.gapBit = on;
    return meta.save(capturePath, error);
}

} // namespace kx::view
