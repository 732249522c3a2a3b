#pragma once

#include <QtGlobal>

namespace kx::sources {

// Where a live source hands its capture samples (one byte each, the capture
// layout). Called on the source's own thread, one batch at a time; the lead
// adapts it to WorkingCapture::append. False means the batch could be
// neither stored nor held: the source counts it as lost and marks the next
// stored sample with bit 4.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    virtual bool append(const char *samples, qint64 n) = 0;
};

} // namespace kx::sources
