#pragma once

#include "capture_import.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kx::import {

// What kestrix-import --report says on standard output, one JSON object a
// line, for a program that runs the import as a child it can end at any
// moment: progress while it reads, then one result. A program's map of the
// channels travels the same way (--map-json), so that a channel's name goes
// through exactly as the input spells it, commas, spaces and all.
QByteArray progressLine(qint64 samplesRead, double fraction);
QByteArray resultLine(const ImportResult &result);
QByteArray mapJson(const ChannelMap &map);
std::optional<ChannelMap> mapFromJson(const QByteArray &json, QString *error = nullptr);

struct ReportLine {
    enum class Kind { Progress, Result, Unknown };
    Kind kind = Kind::Unknown;
    qint64 samplesRead = 0;
    double fraction = 0.0;
    ImportResult result;
};
ReportLine parseReportLine(const QByteArray &line);

} // namespace kx::import
