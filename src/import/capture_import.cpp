#include "capture_import.h"

#include "core/capture_meta.h"
#include "core/origin_map.h"
#include "sigrok_support.h"
#include "vcd_end.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif
#include <vector>

namespace kx::import {

namespace {

constexpr qint64 kReadBlock = 4 << 20;

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

ImportResult failed(ImportOutcome outcome, const QString &error)
{
    ImportResult r;
    r.outcome = outcome;
    r.error = error;
    return r;
}

// The capture is synced to disk before it is put in place; starting the
// disk on each block while libsigrok reads the next leaves that sync less to
// wait for.
void startWriteback(QIODevice *to)
{
#ifdef Q_OS_LINUX
    auto *file = qobject_cast<QFileDevice *>(to);
    if (!file || !file->flush() || file->handle() < 0)
        return;
    ::sync_file_range(file->handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(to);
#endif
}

// Writes blocks to one file on a thread of its own. A reduction to changes
// writes two files, the kept samples and their runs, each nearly as large as
// the input where every sample is a change; the kernel's copy into the page
// cache is most of that time, and it takes one file's writes one at a time,
// so the two go side by side.
class BlockWriter {
public:
    explicit BlockWriter(QIODevice *to) : m_to(to) {}
    ~BlockWriter() { drop(); }
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;

    // Takes the bytes, waiting while kQueued blocks wait. False once a write failed.
    bool put(QByteArray bytes)
    {
        if (bytes.isEmpty() || !m_to)
            return !m_failed.load();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_thread.joinable() && !m_alone) {
            try {
                m_thread = std::thread([this] { work(); });
            } catch (const std::system_error &) {
                m_alone = true; // no thread to be had: written here, in turn
            }
        }
        if (m_alone) {
            lock.unlock();
            if (!m_failed.load() && !write(bytes))
                m_failed.store(true);
            return !m_failed.load();
        }
        m_room.wait(lock, [this] { return m_queue.size() < kQueued || m_failed.load(); });
        m_queue.push_back(std::move(bytes));
        m_wake.notify_one();
        return !m_failed.load();
    }

    // A buffer for the next block, with the room of one already written.
    QByteArray spare()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spare.empty())
            return {};
        QByteArray b = std::move(m_spare.back());
        m_spare.pop_back();
        return b;
    }

    // All that was put is written; true when no write failed.
    bool finish()
    {
        end();
        return !m_failed.load();
    }

    // Nothing more is written.
    void drop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dropping = true;
        }
        end();
    }

    QString error() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_error;
    }

private:
    static constexpr std::size_t kQueued = 2;

    void end()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    void work()
    {
        for (;;) {
            QByteArray block;
            bool skip = false;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty() || m_ending; });
                if (m_queue.empty())
                    return;
                block = std::move(m_queue.front());
                m_queue.pop_front();
                skip = m_dropping || m_failed.load();
            }
            if (!skip && !write(block))
                m_failed.store(true);
            block.resize(0); // keeps its room for another block
            std::lock_guard<std::mutex> lock(m_mutex);
            m_spare.push_back(std::move(block));
            m_room.notify_one();
        }
    }

    bool write(const QByteArray &bytes)
    {
        if (m_to->write(bytes) != bytes.size()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_error.isEmpty())
                m_error = m_to->errorString();
            return false;
        }
        startWriteback(m_to);
        return true;
    }

    QIODevice *m_to;
    mutable std::mutex m_mutex; // guards all below but the device
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::deque<QByteArray> m_queue;
    std::vector<QByteArray> m_spare;
    bool m_ending = false;
    bool m_dropping = false;
    bool m_alone = false;
    std::atomic<bool> m_failed{false};
    QString m_error;
    std::thread m_thread;
};

// The samples on their way out: mapped, reduced to changes when asked, the
// runs beside them, every write checked. The mapping is done as the samples
// come; the reduction and the writes are done on a thread of their own, in
// blocks of about kBlock, so they overlap libsigrok's unpacking of the next
// samples (a session's packets may be only a few kB each).
class CaptureOutput {
public:
    CaptureOutput(QIODevice *samples, QIODevice *runs, bool changesOnly)
        : m_samples(samples), m_changesOnly(changesOnly), m_keptOut(samples), m_runsOut(runs)
    {
    }
    ~CaptureOutput() { abandon(); }
    CaptureOutput(const CaptureOutput &) = delete;

    // TRST and SRST travel in the capture: a reduction to changes keeps
    // theirs too, or a reset pulse between two clock edges would vanish.
    // Before the first write only (the writing thread reads it after that).
    void keepResetChanges()
    {
        if (m_input == 0)
            m_reducer = ChangeReducer(ChangeReducer::kLevelsAndResets);
    }
    CaptureOutput &operator=(const CaptureOutput &) = delete;

    // Takes the whole units in data[0..bytes). False once a write has failed.
    bool write(const SampleMapper &mapper, const quint8 *data, qint64 bytes)
    {
        const qint64 n = mapper.unitSize() > 0 ? bytes / mapper.unitSize() : 0;
        if (n > 0) {
            m_input += n;
            const qint64 at = m_fill.size();
            if (m_fill.capacity() < at + n)
                m_fill.reserve(std::max(kBlock, at + n));
            m_fill.resize(at + n);
            mapper.map(data, bytes, m_fill.data() + at);
            if (m_fill.size() >= kBlock)
                handOver();
        }
        return !m_failed.load();
    }

    // The end of a complete input: all written, the last run closed.
    bool finish()
    {
        if (!drain())
            return false;
        if (m_changesOnly)
            m_encoder.finish(m_reducer.seen());
        const bool put = putKept() && putRuns();
        // Both, whatever the first says: neither thread may outlive this.
        const bool kept = m_keptOut.finish();
        const bool runs = m_runsOut.finish();
        return put && kept && runs;
    }

    // All that was read written, as far as it goes, for a console that
    // should see the samples read before a failure.
    void flush()
    {
        if (drain())
            putKept();
        m_keptOut.finish();
    }

    // Nothing more is written: the output is thrown away.
    void abandon()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dropping = true;
        }
        end();
        m_keptOut.drop();
        m_runsOut.drop();
    }

    qint64 input() const { return m_input; }
    // Once finished, flushed or abandoned.
    qint64 kept() const { return m_changesOnly ? m_encoder.keptCount() : m_input; }
    QString error() const
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_error.isEmpty())
                return m_error;
        }
        const QString kept = m_keptOut.error();
        return kept.isEmpty() ? m_runsOut.error() : kept;
    }

private:
    static constexpr qint64 kBlock = 1 << 20;
    static constexpr std::size_t kQueued = 2; // blocks waiting for the thread, at most

    // Hands the filled block to the thread, waiting while it is behind.
    void handOver()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_worker.joinable() && !m_alone) {
            try {
                m_worker = std::thread([this] { work(); });
            } catch (const std::system_error &) {
                m_alone = true; // no thread to be had: the same work, only in turn
            }
        }
        if (m_alone) {
            const bool skip = m_failed.load() || m_dropping;
            lock.unlock(); // consume() takes it when a write fails
            const bool ok = skip || consume(m_fill.constData(), m_fill.size());
            m_fill.resize(0);
            if (!ok)
                m_failed.store(true);
            return;
        }
        m_room.wait(lock, [this] { return m_full.size() < kQueued || m_failed.load(); });
        m_full.push_back(std::move(m_fill));
        m_fill = QByteArray();
        if (!m_spare.empty()) {
            m_fill = std::move(m_spare.back());
            m_spare.pop_back();
        }
        m_wake.notify_one();
    }

    // Everything handed over and written; true when no write failed.
    bool drain()
    {
        if (!m_fill.isEmpty())
            handOver();
        end();
        return !m_failed.load();
    }

    void end()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
        }
        m_wake.notify_one();
        if (m_worker.joinable())
            m_worker.join();
    }

    void work()
    {
        for (;;) {
            QByteArray block;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_full.empty() || m_ending; });
                if (m_full.empty())
                    return;
                block = std::move(m_full.front());
                m_full.pop_front();
                if (m_dropping || m_failed.load())
                    block.clear();
            }
            m_room.notify_one();
            if (!block.isEmpty() && !consume(block.constData(), block.size())) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_failed.store(true);
                m_room.notify_one();
            }
            block.resize(0); // keeps its room for another block
            std::lock_guard<std::mutex> lock(m_mutex);
            m_spare.push_back(std::move(block));
        }
    }

    // On the thread, or after it ended.
    bool consume(const char *samples, qint64 n)
    {
        if (!m_changesOnly)
            return put(m_samples, samples, n);
        m_reducer.feed(samples, n, m_kept, m_encoder);
        if (m_kept.size() >= kBlock && !putKept())
            return false;
        return m_encoder.pendingBytes() < kBlock || putRuns();
    }

    bool put(QIODevice *to, const char *data, qint64 n)
    {
        if (n == 0 || !to)
            return true;
        if (to->write(data, n) != n) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_error.isEmpty())
                m_error = to->errorString();
            return false;
        }
        startWriteback(to);
        return true;
    }

    // The kept samples and the runs each go to a writer of their own.
    bool putKept()
    {
        QByteArray next = m_keptOut.spare();
        next.swap(m_kept);
        return m_keptOut.put(std::move(next));
    }

    bool putRuns() { return m_runsOut.put(m_encoder.takeBytes(m_runsOut.spare())); }

    QIODevice *m_samples;
    bool m_changesOnly;
    qint64 m_input = 0; // the reading thread's
    QByteArray m_fill;  // the reading thread's: mapped samples not handed over yet

    mutable std::mutex m_mutex; // guards the hand-over and m_error
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::deque<QByteArray> m_full;
    std::vector<QByteArray> m_spare;
    bool m_ending = false;
    bool m_dropping = false;
    bool m_alone = false; // the reading thread does the thread's work
    std::atomic<bool> m_failed{false};
    QString m_error;
    std::thread m_worker;

    // The thread's while it runs.
    ChangeReducer m_reducer;
    RunsEncoder m_encoder;
    QByteArray m_kept;
    BlockWriter m_keptOut;
    BlockWriter m_runsOut;
};

// One import's reading: what libsigrok's data feed delivers, turned into
// capture samples. Each failure is kept once, the first.
class Reading {
public:
    Reading(const ImportOptions &options, CaptureOutput &output) : m_options(options), m_output(output) {}

    // The input's logic channels are known: resolve the map.
    bool useChannels(const QStringList &channels)
    {
        m_channels = channels;
        QString why;
        if (channels.isEmpty())
            return fail(ImportOutcome::BadInput, QStringLiteral("it has no logic channels"));
        // Names that differ only in case would let a map by name take either.
        QHash<QString, QString> byFolded;
        for (const QString &name : channels) {
            const QString folded = name.toCaseFolded();
            if (const auto seen = byFolded.constFind(folded); seen != byFolded.constEnd())
                return fail(ImportOutcome::BadInput,
                            QStringLiteral("channels \"%1\" and \"%2\" have the same name but for case; "
                                           "rename one in the input")
                                .arg(seen.value(), name));
            byFolded.insert(folded, name);
        }
        if (!m_options.map.resolve(channels, &m_bits, &why) || !m_options.map.resolveResets(channels, &m_resetBits, &why))
            return fail(ImportOutcome::BadInput, why);
        if (m_resetBits[std::size_t(ResetLine::Trst)] != ChannelMap::kAbsent
            || m_resetBits[std::size_t(ResetLine::Srst)] != ChannelMap::kAbsent)
            m_output.keepResetChanges();
        m_resolved = true;
        return true;
    }

    void setRate(quint64 hz)
    {
        // A rate no capture has (a negative one wraps to 1.8e19) is the
        // input's fault, not a time axis to draw.
        if (!CaptureMeta::isPlausibleRate(double(hz)))
            fail(ImportOutcome::BadInput,
                 QStringLiteral("its sample rate of %1 Hz is outside 1 Hz to 100 GHz").arg(hz));
        else
            m_rate = double(hz);
    }

    void packet(const std::shared_ptr<sigrok::Packet> &packet)
    {
        if (m_failed || isCancelled())
            return;
        const sigrok::PacketType *type = packet->type();
        if (type == sigrok::PacketType::META) {
            auto meta = std::dynamic_pointer_cast<sigrok::Meta>(packet->payload());
            for (const auto &[key, value] : meta->config())
                if (key == sigrok::ConfigKey::SAMPLERATE)
                    setRate(Glib::VariantBase::cast_dynamic<Glib::Variant<guint64>>(value).get());
        } else if (type == sigrok::PacketType::LOGIC) {
            logic(*std::dynamic_pointer_cast<sigrok::Logic>(packet->payload()));
        }
    }

    bool fail(ImportOutcome outcome, const QString &error)
    {
        if (!m_failed) {
            m_failed = true;
            m_outcome = outcome;
            m_error = error;
        }
        return false;
    }

    bool isCancelled() const { return m_options.cancel && m_options.cancel->load(); }
    bool failedOrCancelled() const { return m_failed || isCancelled(); }
    bool hasChannels() const { return m_resolved; }
    void report(double fraction)
    {
        m_fraction = fraction;
        if (m_options.progress)
            m_options.progress(m_output.input(), fraction);
    }

    void fillResult(ImportResult &r) const
    {
        r.channels = m_channels;
        r.sampleRateHz = m_rate;
        if (m_resetBits[std::size_t(ResetLine::Trst)] != ChannelMap::kAbsent)
            r.trstBit = resetLineBit(ResetLine::Trst);
        if (m_resetBits[std::size_t(ResetLine::Srst)] != ChannelMap::kAbsent)
            r.srstBit = resetLineBit(ResetLine::Srst);
        r.inputSamples = m_output.input();
        r.keptSamples = m_output.kept();
        if (m_failed) {
            r.outcome = m_outcome;
            r.error = m_error;
        } else if (isCancelled()) {
            r.outcome = ImportOutcome::Cancelled;
        } else {
            r.outcome = ImportOutcome::Complete;
        }
    }

    std::function<void()> stopFeed; // ends the reading early, where it can

private:
    void logic(sigrok::Logic &logic)
    {
        if (!m_resolved) {
            fail(ImportOutcome::BadInput, QStringLiteral("samples came before the channels were known"));
            return;
        }
        const int unit = int(logic.unit_size());
        if (!m_mapper || m_mapper->unitSize() != unit)
            m_mapper = std::make_unique<SampleMapper>(m_bits, unit, m_resetBits);
        if (!m_output.write(*m_mapper, static_cast<const quint8 *>(logic.data_pointer()),
                            qint64(logic.data_length()))) {
            fail(ImportOutcome::OutputFailed, QStringLiteral("cannot write the capture: %1").arg(m_output.error()));
            if (stopFeed)
                stopFeed();
        } else if (m_options.progress) {
            // libsigrok may go on making samples long after the input is
            // read (a VCD's last gap comes at its end): the count goes on,
            // with no part of the input left to tell.
            m_options.progress(m_output.input(), m_fraction >= 1.0 ? -1.0 : m_fraction);
        }
        if (isCancelled() && stopFeed)
            stopFeed();
    }

    const ImportOptions &m_options;
    CaptureOutput &m_output;
    QStringList m_channels;
    std::array<int, kWireCount> m_bits{};
    std::array<int, kResetLineCount> m_resetBits{ChannelMap::kAbsent, ChannelMap::kAbsent};
    bool m_resolved = false;
    std::unique_ptr<SampleMapper> m_mapper;
    double m_fraction = 0.0; // of the input read, as last reported
    std::optional<double> m_rate;
    bool m_failed = false;
    ImportOutcome m_outcome = ImportOutcome::Complete;
    QString m_error;
};

// libsigrok calls the data feed from C: nothing may be thrown through it.
template <typename Work>
void feedSafely(Work work, Reading &reading)
{
    try {
        work();
    } catch (const std::exception &e) {
        reading.fail(ImportOutcome::BadInput, QStringLiteral("libsigrok: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        reading.fail(ImportOutcome::BadInput, QStringLiteral("libsigrok failed while reading"));
    }
}

QString unreadable(const QString &path, const QString &why)
{
    return QStringLiteral("cannot read %1: %2").arg(shown(path), why);
}

void readSession(const QString &path, Reading &reading, bool probeOnly)
{
    // libsigrok's loading costs the square of the channels: a session
    // declaring a million would keep it busy for good.
    if (const QString why = sessionChannelProblem(path); !why.isEmpty()) {
        reading.fail(ImportOutcome::BadInput, unreadable(path, why));
        return;
    }
    const DroppedDataWatch dropped;
    try {
        auto context = sigrok::Context::create();
        std::shared_ptr<sigrok::Session> session;
        try {
            session = context->load_session(QFile::encodeName(path).toStdString());
        } catch (const sigrok::Error &e) {
            reading.fail(ImportOutcome::BadInput,
                         unreadable(path, QStringLiteral("not a sigrok session libsigrok can open, or damaged "
                                                         "or cut short (%1)")
                                              .arg(QString::fromUtf8(e.what()))));
            return;
        }
        const auto devices = session->devices();
        if (devices.empty()) {
            reading.fail(ImportOutcome::BadInput, unreadable(path, QStringLiteral("the session has no device")));
            return;
        }
        const std::shared_ptr<sigrok::Device> device = devices.front();
        if (auto rate = sigrokRate(*device))
            reading.setRate(*rate);
        if (!reading.useChannels(logicChannelNames(*device)) || probeOnly)
            return;
        session->add_datafeed_callback([&reading](std::shared_ptr<sigrok::Device>, std::shared_ptr<sigrok::Packet> p) {
            feedSafely([&] { reading.packet(p); }, reading);
        });
        reading.stopFeed = [session] {
            try {
                session->stop();
            } catch (const sigrok::Error &) {
                // Already stopped: nothing more will come.
            }
        };
        session->start();
        reading.report(-1);
        session->run();
        reading.stopFeed = nullptr;
        if (!dropped.problem().isEmpty())
            reading.fail(ImportOutcome::BadInput, unreadable(path, dropped.problem()));
    } catch (const sigrok::Error &e) {
        reading.fail(ImportOutcome::BadInput, unreadable(path, QString::fromUtf8(e.what())));
    }
}

void readVcd(const QString &path, Reading &reading, bool probeOnly)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reading.fail(ImportOutcome::BadInput, unreadable(path, file.errorString()));
        return;
    }
    const qint64 size = file.size();
    const DroppedDataWatch dropped;
    try {
        auto context = sigrok::Context::create();
        auto formats = context->input_formats();
        const auto vcd = formats.find("vcd");
        if (vcd == formats.end()) {
            reading.fail(ImportOutcome::BadInput, QStringLiteral("this libsigrok reads no VCD"));
            return;
        }
        auto session = context->create_session();
        auto input = vcd->second->create_input();
        std::shared_ptr<sigrok::InputDevice> device;
        VcdEnd end;
        std::vector<char> block(static_cast<std::size_t>(kReadBlock));
        const auto send = [&](char *data, qint64 n) {
            try {
                input->send(data, std::size_t(n));
            } catch (const sigrok::Error &) {
                reading.fail(ImportOutcome::BadInput,
                             unreadable(path, QStringLiteral("libsigrok cannot read its header as a VCD")));
                return false;
            }
            return true;
        };
        for (;;) {
            const qint64 got = file.read(block.data(), kReadBlock);
            if (got < 0) {
                reading.fail(ImportOutcome::BadInput, unreadable(path, file.errorString()));
                return;
            }
            if (got == 0)
                break;
            end.feed(block.data(), got);
            if (!end.problem().isEmpty()) {
                reading.fail(ImportOutcome::BadInput, unreadable(path, end.problem()));
                return;
            }
            if (!send(block.data(), got))
                return;
            if (!device) {
                try {
                    device = input->device();
                } catch (const sigrok::Error &) {
                    // The header is not complete yet.
                }
                if (device) {
                    // Before any sample is read: libsigrok would divide by its
                    // zero channels.
                    if (!reading.useChannels(logicChannelNames(*device)) || probeOnly)
                        return;
                    session->add_device(device);
                    session->add_datafeed_callback(
                        [&reading](std::shared_ptr<sigrok::Device>, std::shared_ptr<sigrok::Packet> p) {
                            feedSafely([&] { reading.packet(p); }, reading);
                        });
                }
            }
            if (reading.failedOrCancelled())
                return;
            reading.report(size > 0 ? double(file.pos()) / double(size) : 1.0);
        }
        if (!device) {
            reading.fail(ImportOutcome::BadInput,
                         unreadable(path, QStringLiteral("it ends before its header does ($enddefinitions): "
                                                         "cut short, or not a VCD")));
            return;
        }
        QByteArray closing = end.closingBytes();
        if (!closing.isEmpty() && !send(closing.data(), closing.size()))
            return;
        input->end();
        if (!dropped.problem().isEmpty()) {
            reading.fail(ImportOutcome::BadInput, unreadable(path, dropped.problem()));
            return;
        }
        reading.report(1.0);
    } catch (const sigrok::Error &e) {
        reading.fail(ImportOutcome::BadInput, unreadable(path, QString::fromUtf8(e.what())));
    }
}

QString checkReadable(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return unreadable(path, QStringLiteral("no such file"));
    if (info.isDir())
        return unreadable(path, QStringLiteral("it is a folder"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return unreadable(path, f.errorString());
    return {};
}

void read(const QString &path, InputFormat format, Reading &reading, bool probeOnly)
{
    if (format == InputFormat::SigrokSession)
        readSession(path, reading, probeOnly);
    else
        readVcd(path, reading, probeOnly);
}

QString unsupported(const QString &path)
{
    return QStringLiteral("%1: neither a sigrok session (.sr) nor a VCD (.vcd)").arg(shown(path));
}

// Each commit below syncs its file before the rename; the disk does that
// faster for all of them at once, after which those syncs find nothing left.
void syncTogether(std::initializer_list<QSaveFile *> files)
{
#ifdef Q_OS_LINUX
    std::vector<std::thread> syncs;
    for (QSaveFile *f : files) {
        if (!f || !f->flush() || f->handle() < 0)
            continue;
        try {
            syncs.emplace_back([fd = f->handle()] { ::fdatasync(fd); });
        } catch (const std::system_error &) {
            break; // the commits still sync what is left, one after another
        }
    }
    for (std::thread &t : syncs)
        t.join();
#else
    Q_UNUSED(files);
#endif
}

// The side files go in place before the capture, so a capture never stands
// beside side files of another import; when the capture cannot be put in
// place, its new side files are taken away again.
bool commitAll(QSaveFile &capture, QSaveFile &meta, QSaveFile *runs, QString *error)
{
    syncTogether({&capture, &meta, runs});
    const auto failedOn = [error](QSaveFile &f) {
        *error = QStringLiteral("cannot write %1: %2").arg(shown(f.fileName()), f.errorString());
        return false;
    };
    if (runs && !runs->commit())
        return failedOn(*runs);
    if (!meta.commit()) {
        if (runs)
            QFile::remove(runs->fileName());
        return failedOn(meta);
    }
    if (!capture.commit()) {
        QFile::remove(meta.fileName());
        if (runs)
            QFile::remove(runs->fileName());
        return failedOn(capture);
    }
    return true;
}

void warnAboutConsole(ImportResult &r, bool changesOnly)
{
    if (r.sampleRateHz)
        r.warnings << QStringLiteral("standard output takes no side file: the sample rate (%1 Hz) is not kept")
                          .arg(*r.sampleRateHz, 0, 'g', 12);
    if (changesOnly)
        r.warnings << QStringLiteral("standard output takes no side file: the runs of --changes are not kept, so "
                                     "the samples' times are lost");
}

} // namespace

InputFormat detectFormat(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("sr"), Qt::CaseInsensitive) == 0)
        return InputFormat::SigrokSession;
    if (suffix.compare(QLatin1String("vcd"), Qt::CaseInsensitive) == 0)
        return InputFormat::Vcd;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return InputFormat::Unknown;
    const QByteArray head = f.read(256);
    if (head.startsWith("PK\x03\x04"))
        return InputFormat::SigrokSession;
    if (head.trimmed().startsWith("$") || head.startsWith("\xef\xbb\xbf$"))
        return InputFormat::Vcd;
    return InputFormat::Unknown;
}

ImportResult probeInput(const QString &inputPath)
{
    if (const QString why = checkReadable(inputPath); !why.isEmpty())
        return failed(ImportOutcome::BadInput, why);
    const InputFormat format = detectFormat(inputPath);
    if (format == InputFormat::Unknown)
        return failed(ImportOutcome::BadInput, unsupported(inputPath));
    CaptureOutput none(nullptr, nullptr, false);
    ImportOptions options;
    // Any channel satisfies the probe; only the list is wanted.
    for (int w = 0; w < kWireCount; ++w)
        options.map.setName(Wire(w), QStringLiteral("-"));
    Reading reading(options, none);
    read(inputPath, format, reading, true);
    ImportResult r;
    reading.fillResult(r);
    return r;
}

ImportResult importCapture(const QString &inputPath, const QString &outputPath, const ImportOptions &options,
                           QIODevice *console)
{
    if (const QString why = checkReadable(inputPath); !why.isEmpty())
        return failed(ImportOutcome::BadInput, why);
    const InputFormat format = detectFormat(inputPath);
    if (format == InputFormat::Unknown)
        return failed(ImportOutcome::BadInput, unsupported(inputPath));

    const bool toConsole = outputPath == QLatin1String("-");
    if (toConsole && !console)
        return failed(ImportOutcome::OutputFailed, QStringLiteral("no standard output to write to"));
    if (!toConsole) {
        for (const QString &out : {outputPath, CaptureMeta::metaPathFor(outputPath), CaptureMeta::runsPathFor(outputPath)})
            if (sameFile(inputPath, out))
                return failed(ImportOutcome::OutputFailed,
                              QStringLiteral("%1 would overwrite the input; choose another output file").arg(shown(out)));
    }

    // Written under temporary names beside the targets and renamed at the
    // end, so a failed run leaves existing files as they were.
    QSaveFile capture(outputPath);
    QSaveFile meta(CaptureMeta::metaPathFor(outputPath));
    QSaveFile runs(CaptureMeta::runsPathFor(outputPath));
    QIODevice *samplesOut = console;
    QIODevice *runsOut = nullptr;
    if (!toConsole) {
        for (QSaveFile *f : {&capture, &meta, &runs}) {
            if (f == &runs && !options.changesOnly)
                continue;
            if (!f->open(QIODevice::WriteOnly))
                return failed(ImportOutcome::OutputFailed,
                              QStringLiteral("cannot write %1: %2").arg(shown(f->fileName()), f->errorString()));
        }
        samplesOut = &capture;
        runsOut = options.changesOnly ? &runs : nullptr;
    }

    CaptureOutput output(samplesOut, runsOut, options.changesOnly);
    Reading reading(options, output);
    read(inputPath, format, reading, false);
    if (!reading.failedOrCancelled()) {
        if (!output.finish())
            reading.fail(ImportOutcome::OutputFailed,
                         QStringLiteral("cannot write the capture: %1").arg(output.error()));
    } else if (toConsole) {
        output.flush();
    } else {
        output.abandon();
    }
    ImportResult r;
    reading.fillResult(r);
    if (r.outcome != ImportOutcome::Complete)
        return r;

    if (toConsole) {
        warnAboutConsole(r, options.changesOnly);
        return r;
    }
    CaptureMeta side;
    side.sampleRateHz = r.sampleRateHz;
    side.trstBit = r.trstBit;
    side.srstBit = r.srstBit;
    side.hasRuns = options.changesOnly;
    const QByteArray text = side.toText();
    if (meta.write(text) != text.size())
        return failed(ImportOutcome::OutputFailed,
                      QStringLiteral("cannot write %1: %2").arg(shown(meta.fileName()), meta.errorString()));
    QString why;
    if (!commitAll(capture, meta, options.changesOnly ? &runs : nullptr, &why)) {
        r.outcome = ImportOutcome::OutputFailed;
        r.error = why;
        return r;
    }
    // Runs left from an earlier reduced import would give this capture's
    // samples wrong times.
    if (!options.changesOnly && QFile::exists(runs.fileName()) && !QFile::remove(runs.fileName()))
        r.warnings << QStringLiteral("cannot remove the old %1; it does not belong to the new capture")
                          .arg(shown(runs.fileName()));
    return r;
}

} // namespace kx::import
