#pragma once

#include "analyzer/capture_checks.h"

#include <QString>

namespace kx::view {

// What the window says of a capture the checks pass doubts, in the same
// words as kestrix-analyze's warning lines; empty when it found nothing.
QString decodeNote(const analyzer::CaptureFindings &findings);

} // namespace kx::view
