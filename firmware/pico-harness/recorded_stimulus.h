#pragma once

#include "stimulus.h"

#include <QString>

namespace kx::pico {

// A recorded capture played with its own timing: where its .meta gives the
// sample rate, each sample lasts one sample period (a reduced capture's
// .runs says how many periods each kept sample stood for); equal neighbours
// are one state lasting them all. A capture without a rate gets the given
// timing, as kestrix-sniffer-avr plays it. Empty with *error set when the
// file or its side files cannot be read.
kx::avr::Stimulus recordedStimulus(const QString &path, const kx::avr::Timing &fallback, QString *error);

} // namespace kx::pico
