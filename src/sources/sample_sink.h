#pragma once

#include <QtGlobal>

namespace kx::sources {

// Where a live source hands its capture samples (one byte each, the capture
// layout). Called on the source's own thread, one batch at a time; the lead
// adapts it to the working capture. Returns how many of the batch's first
// samples are now in the capture file: only those count as stored. The rest
// the source counts as lost, and it marks the next stored sample with bit 4.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    virtual qint64 append(const char *samples, qint64 n) = 0;
};

} // namespace kx::sources
