#pragma once

#include "bitbang_server.h"
#include "jtag_chain.h"
#include "openocd_run.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

// One OpenOCD session into a modelled chain, with its capture written as
// a .jtg beside a .meta, and Kestrix's decode of it.
namespace kxtest::jtag {

struct Session {
    OpenOcdRun openocd;
    std::vector<std::uint8_t> capture;
    std::vector<ScanRecord> scans;   // the model's record
    std::vector<ResetRecord> resets;
};

Session runSession(JtagChain &chain, const QTemporaryDir &dir, const QStringList &commands);

// Writes samples [from, end) of the capture as NAME.jtg (with the TRST/SRST
// declaration in its .meta); the path.
QString writeCapture(const QTemporaryDir &dir, const QString &name, const std::vector<std::uint8_t> &capture,
                     std::size_t from = 0);

// The jsonl records of kestrix-analyze's decode of a capture file.
std::vector<QJsonObject> decodeJsonl(const QString &path, const QStringList &extraArgs = {});
std::vector<QJsonObject> recordsOf(const std::vector<QJsonObject> &records, const QString &type);

} // namespace kxtest::jtag
