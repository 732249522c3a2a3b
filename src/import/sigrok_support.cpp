/*
 * Stands between an import and libsigrok: a log callback catches the warnings that mean lost
 * input, a zip reader checks a session's declared channels before libsigrok loads it, and small
 * helpers answer questions about a device or a path. The callback is installed once for the
 * process and finds the current watch through a thread-local pointer, so a warning reaches only a
 * watch on the thread that logged it. Watches may nest, and must end on the thread that made them,
 * in reverse order.
 */
#include "sigrok_support.h"

#include <QFile>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <zip.h>

namespace kx::import {

namespace {

thread_local DroppedDataWatch *t_watch = nullptr;
sr_log_callback s_previousLog = nullptr;
void *s_previousLogData = nullptr;
std::once_flag s_logInstalled;

// The warnings (by their format, which holds no sample data) that mean
// libsigrok dropped part of the input, and what the user is told.
struct DroppedWarning {
    const char *formatPart;
    const char *meaning;
};
constexpr DroppedWarning kDroppedWarnings[] = {
    {"not a multiple of the unit size", "its logic data ends in part of a sample, which libsigrok drops"},
    {"channels requested", "it has more signals than libsigrok takes, and the rest would be dropped"},
    {"smaller than previous timestamp", "its time goes backwards, and libsigrok drops every change after that"},
};

int onSigrokLog(void *, int level, const char *format, va_list args)
{
    if (t_watch && format) {
        for (const DroppedWarning &w : kDroppedWarnings) {
            if (!std::strstr(format, w.formatPart))
                continue;
            char text[256];
            // Formatting uses up a va_list, and the previous handler below still needs args, so
            // the text is made from a copy. It is cut at 255 bytes.
            va_list copy;
            va_copy(copy, args);
            std::vsnprintf(text, sizeof text, format, copy);
            va_end(copy);
            t_watch->note(QStringLiteral("%1 (libsigrok: %2)").arg(QLatin1String(w.meaning), QString::fromUtf8(text)));
            break;
        }
    }
    return s_previousLog ? s_previousLog(s_previousLogData, level, format, args) : SR_OK;
}

} // namespace

DroppedDataWatch::DroppedDataWatch() : m_outer(t_watch)
{
    // A second installation would fetch onSigrokLog itself as the previous handler, and the first
    // message after that would call it without end.
    std::call_once(s_logInstalled, [] {
        sr_log_callback_get(&s_previousLog, &s_previousLogData);
        sr_log_callback_set(&onSigrokLog, nullptr);
    });
    t_watch = this;
}

// Puts the enclosing watch back, or null for the outermost, after which messages are only passed
// on.
DroppedDataWatch::~DroppedDataWatch() { t_watch = m_outer; }

void DroppedDataWatch::note(const QString &problem)
{
    if (m_problem.isEmpty())
        m_problem = problem;
}

QString sessionChannelProblem(const QString &path)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {}; // libsigrok says what is wrong with it
    zip_file_t *entry = zip_fopen(archive, "metadata", 0);
    if (!entry) {
        zip_discard(archive);
        return {};
    }
    // "total probes" and "total analog" of each device, as libsigrok reads
    // them, line by line: a metadata entry of any size costs one line.
    static constexpr qint64 kSaturated = qint64(1) << 40; // no sum of these overflows
    qint64 channels = 0;
    // Adds one line's count: "total probes = 16" adds 16, while section headers and other keys add
    // nothing.
    const auto look = [&channels](QByteArray line) {
        line = line.trimmed();
        const int eq = line.indexOf('=');
        if (line.startsWith('[') || eq < 0)
            return;
        const QByteArray key = line.left(eq).trimmed();
        if (key != "total probes" && key != "total analog")
            return;
        bool ok = false;
        // Both the count and the running sum are held to 2^40, so the addition never passes 2^41,
        // however many devices the entry lists.
        const qint64 n = line.mid(eq + 1).trimmed().toLongLong(&ok);
        // What is no number is left for libsigrok to refuse.
        if (ok && n > 0)
            channels = std::min(channels + std::min(n, kSaturated), kSaturated);
    };
    QString problem;
    QByteArray pending;
    std::vector<char> block(std::size_t(1) << 16);
    for (;;) {
        const zip_int64_t got = zip_fread(entry, block.data(), block.size());
        if (got <= 0)
            break;
        // A line may be split between two blocks: "total pro" stays in pending until "bes=16" and
        // its line break arrive.
        pending.append(block.data(), qsizetype(got));
        qsizetype from = 0;
        for (qsizetype nl; (nl = pending.indexOf('\n', from)) >= 0; from = nl + 1)
            look(pending.mid(from, nl - from));
        pending.remove(0, from);
        // What remains here has no line break yet, so this bounds how far pending can grow.
        if (pending.size() > kMaxSessionMetadataLine) {
            problem = QStringLiteral("its metadata has a line longer than %1 KiB, which no session has")
                          .arg(kMaxSessionMetadataLine >> 10);
            break;
        }
        if (channels > kMaxSessionChannels)
            break; // said already, whatever follows
    }
    // The last line may lack a line break and would otherwise go uncounted.
    look(pending);
    zip_fclose(entry);
    zip_discard(archive);
    // Exactly 4096 channels pass; 4097 are refused.
    if (problem.isEmpty() && channels > kMaxSessionChannels)
        problem = QStringLiteral("it declares %1 channels; more than %2 belong to no capture")
                      .arg(channels)
                      .arg(kMaxSessionChannels);
    return problem;
}

QStringList logicChannelNames(sigrok::Device &device)
{
    QStringList names;
    for (const auto &channel : device.channels()) {
        if (channel->type() != sigrok::ChannelType::LOGIC)
            continue;
        const int index = int(channel->index());
        // Grows the list up to this index, whatever order the channels come in: logic channels 0
        // and 2 give three names, the middle one empty.
        while (names.size() <= index)
            names.append(QString());
        names[index] = QString::fromStdString(channel->name());
    }
    return names;
}

std::optional<quint64> sigrokRate(sigrok::Device &device)
{
    try {
        if (!device.config_check(sigrok::ConfigKey::SAMPLERATE, sigrok::Capability::GET))
            return std::nullopt;
        // The cast throws when the value has another type; the handler below turns that into "no
        // rate", and a rate of 0 ends the same way.
        const auto value = Glib::VariantBase::cast_dynamic<Glib::Variant<guint64>>(
            device.config_get(sigrok::ConfigKey::SAMPLERATE));
        if (value.get() > 0)
            return quint64(value.get());
    } catch (const std::exception &) {
        // Not every device knows its rate; the data feed may still tell it.
    }
    return std::nullopt;
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    // Inode numbers repeat between file systems, so the device must match as well.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace kx::import
