/*
 * Loads the settings kept beside a capture into one SideData, and writes single settings back.
 * Loading reads the .meta, derives the decoder options and chain from it, picks the trace looks
 * out of its other lines and, for a reduced capture, attaches the map to original sample numbers.
 * Each save function goes through changeMeta(), which loads the .meta afresh, changes one setting
 * and saves the whole, so nothing is shared between calls.
 */
#include "side_data.h"

#include "analyzer/capture_analysis.h"
#include "analyzer/jtag_decoder.h"
#include "core/capture_meta.h"
#include "core/origin_map.h"

#include <algorithm>

namespace kx::view {

namespace {

constexpr const char *kLookKeys[kTraceCount] = {"trace_tck", "trace_tms", "trace_tdi", "trace_tdo"};

// The index of the trace whose look this line sets, or -1. The '=' is part of the comparison, so a
// longer key that merely begins the same is not taken.
int lookIndexOf(const QByteArray &line)
{
    for (int i = 0; i < kTraceCount; ++i) {
        if (line.startsWith(QByteArray(kLookKeys[i]) + '='))
            return i;
    }
    return -1;
}

// Splits at the first space: "#F2C14E my%20clock" gives colour 0xF2C14E and the name "my clock". A
// colour that is not '#' and six hex digits, such as the "-" that saveTraceLooks() writes, leaves
// the default. Names are cut to 24 characters after decoding.
TraceLook parseLook(const QByteArray &value)
{
    TraceLook look;
    const int space = value.indexOf(' ');
    const QByteArray colour = space >= 0 ? value.left(space) : value.trimmed();
    if (colour.size() == 7 && colour.startsWith('#')) {
        bool ok = false;
        const uint rgb = colour.mid(1).toUInt(&ok, 16);
        if (ok)
            look.colour = rgb;
    }
    if (space >= 0)
        look.name = QString::fromUtf8(QByteArray::fromPercentEncoding(value.mid(space + 1))).left(24);
    return look;
}

} // namespace

SideData loadSideData(const QString &capturePath, qint64 length)
{
    SideData side;
    if (capturePath.isEmpty())
        return side;
    QString error;
    const CaptureMeta meta = CaptureMeta::load(capturePath, &error);
    side.problem = error.isEmpty() ? meta.notes.join(QStringLiteral("; ")) : error;
    side.gapBit = meta.gapBit;
    side.gapWindow = meta.gapWindow.value_or(static_cast<int>(analyzer::kDefaultGapWindow));
    side.time.rateHz = meta.sampleRateHz;
    analyzer::AnalysisOptions options;
    analyzer::applyCaptureMeta(meta, options);
    side.decoder = analyzer::decoderOptions(options);
    side.chain = options.chain;
    // Where a key stands twice, the later line wins.
    for (const QByteArray &line : meta.otherLines) {
        const int i = lookIndexOf(line);
        if (i >= 0)
            side.looks[static_cast<std::size_t>(i)] = parseLook(line.mid(line.indexOf('=') + 1));
    }
    if (meta.hasRuns) {
        auto origin = std::make_shared<OriginMap>();
        QString runsError;
        if (origin->load(capturePath, length, &runsError) && !origin->isEmpty()) {
            // The lambda holds the map by shared_ptr, so a TimeBase copied out of this SideData
            // keeps it alive.
            side.origin = origin;
            // Samples the map does not reach yet (a capture still growing) get no time.
            side.time.originOf = [origin](std::int64_t k) { return k < origin->count() ? origin->originOf(k) : -1; };
            side.time.origins = origin;
        } else {
            // Without the original numbers the kept samples are not evenly spaced.
            side.time.rateHz.reset();
            side.problem = runsError;
        }
    }
    return side;
}

namespace {

// Load, change, save: change gets the whole CaptureMeta and touches only its own part, so the
// other settings are written back as loaded. False when loading or saving failed; error may be
// null.
template <typename Change>
bool changeMeta(const QString &capturePath, QString *error, Change change)
{
    QString loadError;
    CaptureMeta meta = CaptureMeta::load(capturePath, &loadError);
    if (!loadError.isEmpty()) {
        // Saving the defaults over a damaged file would lose what it held.
        if (error)
            *error = loadError;
        return false;
    }
    change(meta);
    return meta.save(capturePath, error);
}

} // namespace

bool saveTraceLooks(const QString &capturePath, const std::array<TraceLook, kTraceCount> &looks, QString *error)
{
    return changeMeta(capturePath, error, [&looks](CaptureMeta &meta) {
        // The old look lines go first, so each trace ends up with one line at most, and a look set
        // back to the default leaves none.
        meta.otherLines.erase(std::remove_if(meta.otherLines.begin(), meta.otherLines.end(),
                                             [](const QByteArray &line) { return lookIndexOf(line) >= 0; }),
                              meta.otherLines.end());
        for (int i = 0; i < kTraceCount; ++i) {
            const TraceLook &look = looks[static_cast<std::size_t>(i)];
            if (look.name.isEmpty() && look.colour == 0)
                continue;
            QByteArray line = QByteArray(kLookKeys[i]) + '=';
            // Padded to six digits because parseLook() takes no other width: 0x00C14E would come
            // out as "c14e", and is written as "#00C14E".
            line += look.colour ? '#' + QByteArray::number(look.colour, 16).rightJustified(6, '0').toUpper() : QByteArray("-");
            // Percent-encoding keeps spaces and line breaks in a name from breaking the one-line
            // format.
            line += ' ' + look.name.toUtf8().toPercentEncoding();
            meta.otherLines << line;
        }
    });
}

bool saveGapBit(const QString &capturePath, bool on, QString *error)
{
    return changeMeta(capturePath, error, [on](CaptureMeta &meta) { meta.gapBit = on; });
}

bool saveGapWindow(const QString &capturePath, int window, QString *error)
{
    return changeMeta(capturePath, error, [window](CaptureMeta &meta) { meta.gapWindow = window; });
}

bool saveProtocol(const QString &capturePath, analyzer::DebugProtocol protocol, QString *error)
{
    return changeMeta(capturePath, error, [protocol](CaptureMeta &meta) {
        // The protocol is kept among otherLines, so an old choice has to be taken out before the
        // new one is added; for Auto the removal is all there is to do.
        meta.otherLines.erase(std::remove_if(meta.otherLines.begin(), meta.otherLines.end(),
                                             [](const QByteArray &line) { return line.trimmed().startsWith("protocol="); }),
                              meta.otherLines.end());
        if (protocol != analyzer::DebugProtocol::Auto)
            meta.otherLines << QByteArray("protocol=") + analyzer::protocolName(protocol);
    });
}

bool saveChain(const QString &capturePath, const std::vector<int> &irLengths, QString *error)
{
    return changeMeta(capturePath, error, [&irLengths](CaptureMeta &meta) {
        meta.chain = QList<int>(irLengths.begin(), irLengths.end());
    });
}

} // namespace kx::view
