#pragma once

#include "sample_sink.h"

#include "core/channel_map.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <memory>

namespace kx::sources {

// A logic analyzer libsigrok found.
struct LogicDevice {
    QString driver;        // "demo", "fx2lafw", ...
    QString description;   // vendor, model, connection, for a list
    QStringList logicChannels;
    QList<quint64> sampleRates; // the rates it offers, when it lists them
    quint64 minRateHz = 0;      // or the range it takes, when it gives one
    quint64 maxRateHz = 0;
};

// Where to look for an analyzer no bus announces: the serial port it hangs
// on (libsigrok's conn, e.g. "/dev/ttyUSB0") and, where the driver wants
// them, the port's parameters (serialcomm, e.g. "115200/8n1"). SUMP (OLS)
// and other serial-port analyzers are found only so.
struct ScanPort {
    QString conn;
    QString serialcomm;
};

struct LiveConfig {
    int device = 0;           // index into the last scan()
    quint64 sampleRateHz = 0; // 0 keeps the device's rate
    // The channel of each wire, in capture bit order: TMS, TDO, TDI, TCK.
    // "-" leaves the bit low.
    std::array<QString, 4> wires;
    // The channels of TRST and SRST (ResetLine's order), which go into
    // sample bits 5 and 6: empty finds the channel named TRST or nTRST (SRST,
    // nSRST) if the device has one, "-" leaves the bit low, and a name given
    // must be there.
    std::array<QString, kResetLineCount> resetLines;
    qint64 limitSamples = 0; // samples of the device; 0 for none
    qint64 limitMs = 0;      // or a time; 0 for none (stop() ends it)
    bool changesOnly = true; // one sample per change of the four wires
    QString runsPath;        // with changesOnly: where the runs go (CaptureMeta::runsPathFor)
    QString logicPattern;    // for devices that generate patterns (demo): e.g. "incremental"
};

// What a capture did, readable from any thread while it runs.
struct LiveStats {
    bool running = false;
    qint64 seen = 0;   // samples the device delivered
    qint64 stored = 0; // samples the sink took
    qint64 lost = 0;   // kept samples the sink refused
    qint64 elapsedMs = 0;
    quint64 sampleRateHz = 0;
    // The sample bits carrying TRST and SRST, -1 where the device has no
    // such channel: what the capture's .meta declares (trst=, srst=).
    int trstBit = -1;
    int srstBit = -1;
    QString error;     // why it stopped early, if it did
};

// A live capture through libsigrok: scan, start with a sink, stop. The
// acquisition runs on a thread of its own, where libsigrok's data feed maps,
// reduces and hands the samples to the sink without a lock around the I/O.
// The samples it keeps up with are plain in stats(): a device that falls
// behind shows it in lost (refused batches) or in seen lagging the clock.
class LiveCapture {
public:
    LiveCapture();
    ~LiveCapture(); // stops and waits

    // The devices of driver ("" for every driver, which takes longer). A
    // port goes to every driver whose scan takes one.
    QList<LogicDevice> scan(const QString &driver = {}, QString *error = nullptr, const ScanPort &port = {});

    // Opens the device of the last scan and starts; the sink must outlive
    // the capture (until wait() or the destructor).
    bool start(const LiveConfig &config, SampleSink &sink, QString *error = nullptr);
    void stop();      // from any thread; the capture ends soon after
    void wait();      // until the capture has ended and its runs are written
    LiveStats stats() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace kx::sources
