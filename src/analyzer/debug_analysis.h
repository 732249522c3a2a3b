#pragma once

#include "adi_decoder.h"
#include "analysis_writer.h"
#include "capture_analysis.h"
#include "jtag_dp.h"

#include <QString>

#include <atomic>
#include <cstdint>

// The ARM debug layers of a capture, from either transport, as lines.
namespace kx::analyzer {

enum class DebugProtocol { Auto, Jtag, Swd };
// all: everything; scans: the transport's own records (JTAG scans, SWD
// line events); dap: DP and AP accesses; mem: memory transactions; core:
// core registers and events.
enum class DebugLayer { All, Scans, Dap, Mem, Core };

struct DebugAnalysisOptions {
    OutputFormat format = OutputFormat::Text;
    DebugProtocol protocol = DebugProtocol::Auto;
    // Who chose the protocol: the command line, the capture's .meta
    // (protocol=swd, as the analyzer window keeps a user's choice), or
    // detectCaptureProtocol().
    enum class ChosenBy { Detection, Option, Meta } chosenBy = ChosenBy::Detection;
    DebugLayer layer = DebugLayer::All;
    AdiOptions adi;
    JtagDpPlace jtagDp;
    // The JTAG decode's own options (start policy, chain, gap bit, TRST):
    // the scans read the same as kestrix-analyze's without the debug layers.
    AnalysisOptions scans;
    const std::atomic<bool> *cancel = nullptr;
};

// Which transport the samples carry: SWD when they hold line resets or
// switch sequences followed by well-framed packets, JTAG otherwise.
DebugProtocol detectProtocol(const std::uint8_t *data, std::size_t count);

const char *protocolName(DebugProtocol protocol); // "jtag", "swd", "auto"

// The protocol a capture's .meta names (protocol=jtag|swd, the window's
// key for a user's choice); Auto when it names none.
DebugProtocol protocolFromMeta(const CaptureMeta &meta);

// detectProtocol() over the start of the capture at path; Auto with error
// set when it cannot be read.
DebugProtocol detectCaptureProtocol(const QString &path, bool gapBit, QString &error);

// Whether the start of the capture at path (as much as detectCaptureProtocol
// reads) shows a JTAG-DP at work (JtagDpFrontEnd::trafficShown()), with the
// chain and the DP found as analyzeDebugCapture() finds them; false with
// error set when it cannot be read.
bool hasJtagDpTraffic(const QString &path, const DebugAnalysisOptions &options, QString &error);

// Decodes the capture at path down to the layer asked for, with the
// protocol given or detected first. The first line says which transport
// was decoded and how it was chosen; the last sums up. Read in pieces:
// memory stays flat for any length.
AnalysisResult analyzeDebugCapture(const QString &path, LineSink &sink, const DebugAnalysisOptions &options);

} // namespace kx::analyzer
