#include "origin_listener.h"

namespace kx::analyzer {

std::int64_t originalSample(const OriginMap &origins, std::int64_t kept)
{
    if (kept <= 0)
        return kept;
    if (kept <= origins.count())
        return origins.originOf(kept - 1) + 1;
    // Past the kept samples the runs describe: one original sample each.
    return kept - origins.count() + origins.totalOrigin();
}

ScanView OriginListener::mapped(const ScanView &scan) const
{
    ScanView out = scan;
    out.first = original(scan.first);
    out.last = original(scan.last);
    out.firstShift = original(scan.firstShift);
    out.lastShift = original(scan.lastShift);
    out.update = original(scan.update);
    return out;
}

} // namespace kx::analyzer
