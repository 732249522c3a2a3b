#include "side_data.h"

#include "analyzer/jtag_decoder.h"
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
    side.problem = error.isEmpty() ? meta.notes.join(QStringLiteral("; ")) : error;
    side.gapBit = meta.gapBit;
    side.gapWindow = meta.gapWindow.value_or(static_cast<int>(analyzer::kDefaultGapWindow));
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

namespace {

template <typename Change>
bool changeMeta(const QString &capturePath, QString *error, Change change)
{
    QString loadError;
    CaptureMeta meta = CaptureMeta::load(capturePath, &loadError);
    if (!loadError.isEmpty()) {
        // Saving the defaults over a damaged file would lose what it held.
        if (error)
            *error = loadError;
        return false;
    }
    change(meta);
    return meta.save(capturePath, error);
}

} // namespace

bool saveGapBit(const QString &capturePath, bool on, QString *error)
{
    return changeMeta(capturePath, error, [on](CaptureMeta &meta) { meta.gapBit = on; });
}

bool saveGapWindow(const QString &capturePath, int window, QString *error)
{
    return changeMeta(capturePath, error, [window](CaptureMeta &meta) { meta.gapWindow = window; });
}

} // namespace kx::view
