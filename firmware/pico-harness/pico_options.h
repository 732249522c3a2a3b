#pragma once

#include "avr_options.h"
#include "pico_sniffer.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kx::pico {

// What kestrix-sniffer-pico was asked to do: kestrix-sniffer-avr's options
// (--firmware names a .uf2 or .elf here), holds in nanoseconds as well, the
// sampling mode and the link.
struct PicoOptions {
    kx::avr::AvrOptions common;
    SampleMode mode = SampleMode::EveryChange;
    PicoLink link = PicoLink::Uart;
};

std::optional<PicoOptions> parsePicoOptions(const QStringList &args, QString *error);
QString picoUsage();

} // namespace kx::pico
