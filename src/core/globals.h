#pragma once

#include <QString>
#include <QtGlobal>

namespace kx {

// The five values every part of the window shares. One object, owned by
// Normal_Module and handed by reference to whoever reads or writes them.
struct Globals {
    qint16 nComPort = 1;     // serial port number, from 1
    qint16 nBaudIndex = 7;   // position from 1 in the baud-rate list
    qint16 nWaveSize = 150;  // twips per sample in the wave view
    QString strCaptureFile;  // full path of the working capture file
    bool bIfSaved = false;   // the working file is the user's and has no new samples
};

constexpr qint16 kDefaultComPort = 1;
constexpr qint16 kDefaultBaudIndex = 7;
constexpr qint16 kDefaultWaveSize = 150;
constexpr qint16 kMinWaveSize = 150;
constexpr qint16 kMaxWaveSize = 600;

} // namespace kx
