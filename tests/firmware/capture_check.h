#pragma once

#include <QByteArray>
#include <QString>

namespace kxtest {

// Does a capture tell the truth about a stimulus? Bits 0-3 of every sample
// must be a pin state of the stimulus, in order; a state may be missing only
// where a sample with the gap bit (bit 4) follows within window samples (the
// first sample after the gap counts as 1); with repeatsAllowed, a sample may
// come twice in a row (an exact build sends a sample again when it cannot
// tell whether it was taken). Bits 5-7 must be clear.
struct GapCheck {
    bool ok = false;
    QString why;       // when not ok: where it went wrong
    int marks = 0;     // samples with the gap bit
    int repeats = 0;   // samples equal to the one before
};

GapCheck checkCapture(const QByteArray &stimulus, const QByteArray &capture, int window,
                      bool repeatsAllowed);

// The capture with every run of equal samples made one.
QByteArray withoutRepeats(const QByteArray &capture);

} // namespace kxtest
