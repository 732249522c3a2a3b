#pragma once

#include <QtGlobal>

namespace kx {

// The three values the settings file keeps between runs.
struct AppSettings {
    qint16 comPort = 1;     // serial port number, from 1
    qint16 baudIndex = 7;   // position from 1 in the baud-rate list
    qint16 waveSize = 150;  // twips per sample in the wave view
};

constexpr qint16 kDefaultComPort = 1;
constexpr qint16 kDefaultBaudIndex = 7;
constexpr qint16 kDefaultWaveSize = 150;
constexpr qint16 kMinWaveSize = 150;

} // namespace kx
