/*
 * Carries import progress, results and channel maps as compact JSON, and reads them back.
 * progressLine and resultLine each make one newline-terminated object, and parseReportLine tells
 * the two apart by their keys. mapJson and mapFromJson do the same round trip for a ChannelMap,
 * without the newline. Writer and reader share key strings, so a key has to change on both sides
 * at once.
 */
#include "import_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kx::import {

namespace {

// resultLine indexes this by the numeric value of ImportOutcome, so the order must follow the
// enum; kOutcomeOf pairs with it entry by entry for the way back.
const char *const kOutcomes[] = {"complete", "cancelled", "bad-input", "output-failed"};
constexpr ImportOutcome kOutcomeOf[] = {ImportOutcome::Complete, ImportOutcome::Cancelled, ImportOutcome::BadInput,
                                        ImportOutcome::OutputFailed};

// Compact JSON escapes line breaks inside strings, so the newline added here is the only one and
// marks the end of the message.
QByteArray line(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'; }

} // namespace

QByteArray progressLine(qint64 samplesRead, double fraction)
{
    // JSON numbers are doubles here, which hold counts exactly up to 2^53. A fraction of -1, for
    // unknown, passes through unchanged.
    return line({{QStringLiteral("samples"), double(samplesRead)}, {QStringLiteral("fraction"), fraction}});
}

QByteArray resultLine(const ImportResult &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("outcome"), QString::fromLatin1(kOutcomes[int(r.outcome)]));
    o.insert(QStringLiteral("error"), r.error);
    o.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(r.warnings));
    o.insert(QStringLiteral("inputSamples"), double(r.inputSamples));
    o.insert(QStringLiteral("keptSamples"), double(r.keptSamples));
    // Optional values are left out rather than written as a placeholder, because 0 is a real bit
    // number for TRST or SRST.
    if (r.sampleRateHz)
        o.insert(QStringLiteral("sampleRateHz"), *r.sampleRateHz);
    if (r.trstBit)
        o.insert(QStringLiteral("trstBit"), *r.trstBit);
    if (r.srstBit)
        o.insert(QStringLiteral("srstBit"), *r.srstBit);
    o.insert(QStringLiteral("channels"), QJsonArray::fromStringList(r.channels));
    return line(o);
}

QByteArray mapJson(const ChannelMap &map)
{
    QJsonObject o;
    // Keyed by the names the map's text form uses too.
    for (int w = 0; w < kWireCount; ++w)
        o.insert(wireName(Wire(w)), map.nameFor(Wire(w)));
    for (int l = 0; l < kResetLineCount; ++l)
        o.insert(resetLineName(ResetLine(l)), map.nameFor(ResetLine(l)));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<ChannelMap> mapFromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("not a JSON object: %1").arg(parse.errorString());
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    ChannelMap map;
    // A key that is missing or not a string gives an empty name, which for a wire makes
    // ChannelMap::resolve fall back to the wire's own name. Unknown keys are ignored.
    for (int w = 0; w < kWireCount; ++w)
        map.setName(Wire(w), o.value(wireName(Wire(w))).toString());
    for (int l = 0; l < kResetLineCount; ++l)
        map.setName(ResetLine(l), o.value(resetLineName(ResetLine(l))).toString());
    return map;
}

// Text that is not a JSON object, or has neither known key, returns a ReportLine with its kind
// left at the default.
ReportLine parseReportLine(const QByteArray &text)
{
    ReportLine r;
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject())
        return r;
    const QJsonObject o = doc.object();
    // The outcome key decides first; a result line has "inputSamples" and "keptSamples" but no
    // plain "samples", so the two kinds do not collide.
    if (o.contains(QStringLiteral("outcome"))) {
        const QString outcome = o.value(QStringLiteral("outcome")).toString();
        for (std::size_t i = 0; i < std::size(kOutcomes); ++i)
            if (outcome == QLatin1String(kOutcomes[i])) {
                r.kind = ReportLine::Kind::Result;
                r.result.outcome = kOutcomeOf[i];
            }
        // An outcome word outside kOutcomes leaves the kind unset, and the remaining fields are
        // not read.
        if (r.kind != ReportLine::Kind::Result)
            return r;
        ImportResult &res = r.result;
        res.error = o.value(QStringLiteral("error")).toString();
        for (const QJsonValue &v : o.value(QStringLiteral("warnings")).toArray())
            res.warnings << v.toString();
        res.inputSamples = qint64(o.value(QStringLiteral("inputSamples")).toDouble());
        res.keptSamples = qint64(o.value(QStringLiteral("keptSamples")).toDouble());
        if (o.contains(QStringLiteral("sampleRateHz")))
            res.sampleRateHz = o.value(QStringLiteral("sampleRateHz")).toDouble();
        if (o.contains(QStringLiteral("trstBit")))
            res.trstBit = o.value(QStringLiteral("trstBit")).toInt();
        if (o.contains(QStringLiteral("srstBit")))
            res.srstBit = o.value(QStringLiteral("srstBit")).toInt();
        for (const QJsonValue &v : o.value(QStringLiteral("channels")).toArray())
            res.channels << v.toString();
    } else if (o.contains(QStringLiteral("samples"))) {
        r.kind = ReportLine::Kind::Progress;
        r.samplesRead = qint64(o.value(QStringLiteral("samples")).toDouble());
        r.fraction = o.value(QStringLiteral("fraction")).toDouble();
    }
    return r;
}

} // namespace kx::import
