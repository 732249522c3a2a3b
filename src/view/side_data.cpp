#include "side_data.h"

#ifdef KX_HAVE_CAPTURE_META
#include "core/capture_meta.h"
#include "core/origin_map.h"
#endif

#include <QCoreApplication>

namespace kx::view {

#ifdef KX_HAVE_CAPTURE_META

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
            side.time.originOf = [origin](std::int64_t k) { return origin->originOf(k); };
        } else {
            // Without the original numbers the kept samples are not evenly spaced.
            side.time.rateHz.reset();
            if (!runsError.isEmpty())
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

#else

// The side files' code is not in this build yet: no times, nothing remembered.
SideData loadSideData(const QString &, qint64) { return {}; }

bool saveGapBit(const QString &, bool, QString *error)
{
    if (error)
        *error = QCoreApplication::translate("kx::view", "此版本还不能在捕获旁保存这一选择。");
    return false;
}

#endif

} // namespace kx::view
