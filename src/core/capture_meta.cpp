/*
 * Turns a capture's side-file settings into text and back, and loads and saves them beside the
 * capture. Loading notes whether a runs file exists, reads a bounded piece of the meta file and
 * hands it through fromFileText to parse, which fills a fresh object and publishes it only once
 * every line has passed. Saving goes the other way, through toText into a replacement file. The
 * runs flag is never part of the text: it comes from the file system and has to be carried past
 * parsing by hand.
 */
#include "capture_meta.h"

#include "capture_file.h"

#include <QFile>
#include <QSaveFile>

#include <cmath>

namespace kx {

namespace {

// Shared by toText and parse. If a key were renamed, lines in existing files would fall through to
// otherLines and their values would no longer be applied.
const QByteArray kSampleRateKey = QByteArrayLiteral("sample_rate_hz");
const QByteArray kGapBitKey = QByteArrayLiteral("gap_bit");
const QByteArray kGapWindowKey = QByteArrayLiteral("gap_window");
const QByteArray kTrstKey = QByteArrayLiteral("trst");
const QByteArray kChainKey = QByteArrayLiteral("chain");
const QByteArray kSrstKey = QByteArrayLiteral("srst");

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Conversion accepts "inf" and "nan", hence the finite check. *rate is written only on success.
bool parseRate(const QByteArray &value, double *rate)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v <= 0)
        return false;
    *rate = v;
    return true;
}

// Both bounds are inclusive, and a number too large for int fails in toInt. *out is untouched on
// failure.
bool parseSmallInt(const QByteArray &value, int low, int high, int *out)
{
    bool ok = false;
    const int v = value.toInt(&ok);
    if (!ok || v < low || v > high)
        return false;
    *out = v;
    return true;
}

} // namespace

QString CaptureMeta::metaPathFor(const QString &capturePath)
{
    return capturePath + QStringLiteral(".meta");
}

QString CaptureMeta::runsPathFor(const QString &capturePath)
{
    return capturePath + QStringLiteral(".runs");
}

bool CaptureMeta::isPlausibleRate(double hz)
{
    return std::isfinite(hz) && hz >= kMinRateHz && hz <= kMaxRateHz;
}

// Fills a local list first, so *lengths keeps its old content on failure. "4,5" gives 4 and 5;
// "4,,5" fails at its empty part, and so does an empty text, which splits into one empty part.
bool CaptureMeta::parseChain(const QByteArray &text, QList<int> *lengths)
{
    QList<int> read;
    const QByteArrayList parts = text.split(',');
    if (parts.size() > kMaxChainDevices)
        return false;
    for (const QByteArray &part : parts) {
        bool ok = false;
        const int length = part.trimmed().toInt(&ok);
        if (!ok || length < 1 || length > kMaxIrLength)
            return false;
        read << length;
    }
    *lengths = read;
    return true;
}

QByteArray CaptureMeta::toText() const
{
    QByteArray text;
    // 17 significant digits are enough for a double to read back as exactly the same value.
    if (sampleRateHz)
        text += kSampleRateKey + '=' + QByteArray::number(*sampleRateHz, 'g', 17) + '\n';
    text += kGapBitKey + '=' + (gapBit ? '1' : '0') + '\n';
    if (gapWindow)
        text += kGapWindowKey + '=' + QByteArray::number(*gapWindow) + '\n';
    if (trstBit)
        text += kTrstKey + '=' + QByteArray::number(*trstBit) + '\n';
    if (srstBit)
        text += kSrstKey + '=' + QByteArray::number(*srstBit) + '\n';
    // An empty chain gets no line at all, because parse would answer a bare "chain=" with a note.
    if (!chain.isEmpty()) {
        QByteArrayList lengths;
        for (const int length : chain)
            lengths << QByteArray::number(length);
        text += kChainKey + '=' + lengths.join(',') + '\n';
    }
    // Unknown lines go after the known keys, in the order they were read, wherever they stood
    // before.
    for (const QByteArray &line : otherLines)
        text += line + '\n';
    return text;
}

bool CaptureMeta::parse(const QByteArray &text, CaptureMeta *meta, QString *error)
{
    CaptureMeta read;
    int lineNumber = 0;
    for (const QByteArray &raw : text.split('\n')) {
        // Counted before blank and # lines are skipped, so messages give the line's real position
        // in the file.
        ++lineNumber;
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        // Clears *meta completely, hasRuns included; fromFileText therefore puts the flag back on
        // its own defaults.
        const auto damaged = [&](const char *why) {
            *meta = CaptureMeta();
            setError(error, QStringLiteral("line %1: %2").arg(lineNumber).arg(QLatin1String(why)));
            return false;
        };
        // Catches both a missing '=' (-1) and an empty key (0). Only the first '=' separates, so a
        // value may contain more of them.
        if (eq <= 0)
            return damaged("expected key=value");
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == kSampleRateKey) {
            double rate = 0;
            if (!parseRate(value, &rate))
                return damaged("sample_rate_hz is not a positive number");
            // Two levels of strictness: 0 or "abc" has already rejected the whole file above,
            // while 0.5 is a valid number below 1 Hz and only costs the rate, with a note.
            if (isPlausibleRate(rate))
                read.sampleRateHz = rate;
            else
                read.notes << QStringLiteral("line %1: sample_rate_hz=%2 is outside 1 Hz to 100 GHz; ignored")
                                  .arg(lineNumber)
                                  .arg(QString::fromLatin1(value));
        } else if (key == kGapBitKey) {
            if (value != "0" && value != "1")
                return damaged("gap_bit is neither 0 nor 1");
            read.gapBit = value == "1";
        } else if (key == kGapWindowKey) {
            int w = 0;
            if (!parseSmallInt(value, 1, kMaxGapWindow, &w))
                return damaged("gap_window is not a number from 1 to 255");
            read.gapWindow = w;
        } else if (key == kTrstKey || key == kSrstKey) {
            // Bits 0-4 carry the JTAG levels and the gap mark.
            int bit = 0;
            if (!parseSmallInt(value, 5, 7, &bit))
                return damaged(key == kTrstKey ? "trst is not a bit from 5 to 7" : "srst is not a bit from 5 to 7");
            (key == kTrstKey ? read.trstBit : read.srstBit) = bit;
        } else if (key == kChainKey) {
            // A chain that cannot be read leaves the decode to find it.
            if (!parseChain(value, &read.chain))
                read.notes << QStringLiteral("line %1: chain=%2 is not IR lengths such as 4,5; ignored")
                                  .arg(lineNumber)
                                  .arg(QString::fromLatin1(value));
        } else {
            // Stored whole rather than by key, so repeated unknown keys all survive a rewrite.
            read.otherLines << line;
        }
    }
    // The text says nothing about runs, so the caller's flag is copied over before *meta is
    // replaced.
    read.hasRuns = meta->hasRuns;
    *meta = read;
    return true;
}

CaptureMeta CaptureMeta::load(const QString &capturePath, QString *error)
{
    // Looked up first because every return below must carry it, even when the meta file is missing
    // or unreadable.
    const bool hasRuns = QFile::exists(runsPathFor(capturePath));
    QFile f(metaPathFor(capturePath));
    // No meta file is a normal case: defaults are returned and *error stays untouched.
    if (!f.exists()) {
        CaptureMeta meta;
        meta.hasRuns = hasRuns;
        return meta;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("%1: %2").arg(f.fileName(), f.errorString()));
        CaptureMeta defaults;
        defaults.hasRuns = hasRuns;
        return defaults;
    }
    // A side file this large was not written by us; reading it all would only
    // cost memory.
    return fromFileText(f.read(kMaxMetaBytes + 1), f.fileName(), hasRuns, error);
}

CaptureMeta CaptureMeta::fromFileText(const QByteArray &text, const QString &shownName, bool hasRuns,
                                      QString *error)
{
    CaptureMeta meta;
    meta.hasRuns = hasRuns;
    const auto damaged = [&](const QString &why) {
        setError(error, QStringLiteral("%1: %2").arg(shownName, why));
        CaptureMeta defaults;
        defaults.hasRuns = hasRuns;
        return defaults;
    };
    // load asks for one byte more than the limit, so an oversized file arrives as 65537 bytes and
    // is refused here instead of being parsed cut off.
    if (text.size() > kMaxMetaBytes)
        return damaged(QStringLiteral("too large for a capture's meta file"));
    QString why;
    if (!parse(text, &meta, &why))
        return damaged(why);
    return meta;
}

bool CaptureMeta::save(const QString &capturePath, QString *error, QString *reason) const
{
    // Replaced whole or not at all: a full disk leaves the old file, never an empty one.
    QSaveFile f(metaPathFor(capturePath));
    const QByteArray text = toText();
    // Unbuffered, so that a full disk shows at the write rather than vanishing
    // in a flush at the commit, which then renames an empty file into place.
    const bool opened = f.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    // Done before the first write, so the text is never in a file more open than the capture: a
    // 0644 file beside a 0600 capture becomes 0600.
    if (opened)
        capture::restrictLikeCapture(f.handle(), capturePath);
    // The order matters: commit is reached only after a complete write, and without it QSaveFile
    // drops its temporary file and leaves the old one.
    if (!opened || f.write(text) != text.size() || !f.commit()) {
        setError(error, QStringLiteral("%1: %2").arg(f.fileName(), f.errorString()));
        setError(reason, f.errorString());
        return false;
    }
    // Comes after the commit, so a failed meta write leaves the runs file together with the old
    // meta file.
    if (!hasRuns) {
        QFile stale(runsPathFor(capturePath));
        if (stale.exists() && !stale.remove()) {
            setError(error, QStringLiteral("%1: %2").arg(stale.fileName(), stale.errorString()));
            return false;
        }
    }
    return true;
}

} // namespace kx
