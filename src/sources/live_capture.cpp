/*
 * Captures logic samples from a libsigrok device on a thread of its own and hands them to a
 * SampleSink as one byte per sample. scan() comes first, because start() picks a device by its
 * place in the last scan. Each packet then runs through packet(), logic(), map(), the change
 * reducer if asked for, and hand(), which counts what the sink took. stop() merely asks for the
 * end; wait() joins the thread and is needed before the next start(). Counters are atomic so that
 * stats() can read them during a capture.
 */
#include "live_capture.h"

// glibmm, under libsigrokcxx, clashes with Qt's keyword macros; this
// library builds with QT_NO_KEYWORDS.
#include <libsigrokcxx/libsigrokcxx.hpp>

#include "core/capture_file.h"
#include "core/origin_map.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kx::sources {

namespace {

constexpr int kWires = 4;
const QString kAbsent = QStringLiteral("-");

// A key that is missing, or whose value is not an array of 64-bit numbers, gives an empty list.
// The numbers are copied out before the unref, since p points into v.
QList<quint64> listed(GVariant *dict, const char *key)
{
    QList<quint64> values;
    if (GVariant *v = g_variant_lookup_value(dict, key, G_VARIANT_TYPE("at"))) {
        gsize n = 0;
        const auto *p = static_cast<const guint64 *>(g_variant_get_fixed_array(v, &n, sizeof(guint64)));
        for (gsize i = 0; i < n; ++i)
            values.append(p[i]);
        g_variant_unref(v);
    }
    return values;
}

void readRates(sigrok::HardwareDevice &device, LogicDevice &info)
{
    try {
        if (!device.config_check(sigrok::ConfigKey::SAMPLERATE, sigrok::Capability::LIST))
            return;
        Glib::VariantContainerBase list = device.config_list(sigrok::ConfigKey::SAMPLERATE);
        info.sampleRates = listed(list.gobj(), "samplerates");
        const QList<quint64> steps = listed(list.gobj(), "samplerate-steps");
        // The first two entries are the lowest and highest rate; a shorter list leaves both limits
        // in info as they were.
        if (steps.size() >= 2) {
            info.minRateHz = steps[0];
            info.maxRateHz = steps[1];
        }
    } catch (const std::exception &) {
        // A device that lists no rates still captures at its own.
    }
}

QString describe(sigrok::HardwareDevice &device)
{
    QStringList parts;
    for (const std::string &s : {device.vendor(), device.model(), device.version(), device.connection_id()})
        if (!s.empty())
            parts << QString::fromStdString(s);
    return parts.join(QLatin1Char(' '));
}

// The device's logic channels: their names, and the bit each is in a unit.
void logicChannels(sigrok::Device &device, QStringList &names, std::vector<int> &indices)
{
    // The two lists run in parallel. With D0 at index 0, an analog channel at 1 and D1 at 2, names
    // holds D0 and D1 while indices holds 0 and 2, so a place in names is not itself a bit number.
    for (const auto &ch : device.channels()) {
        if (ch->type() != sigrok::ChannelType::LOGIC)
            continue;
        names << QString::fromStdString(ch->name());
        indices.push_back(int(ch->index()));
    }
}

// Each wire's bit in a logic unit, by channel name; false names the missing
// one. A device whose channels are named swclk and swdio carries SWD: SWCLK
// on TCK, SWDIO on TMS, and no TDI or TDO.
bool resolveWires(sigrok::Device &device, const std::array<QString, kWires> &wires, std::array<int, kWires> *bits,
                  QString *error)
{
    // This order, TMS, TDO, TDI, TCK, is also the order of wires and bits.
    static const char *const kNames[kWires] = {"TMS", "TDO", "TDI", "TCK"};
    static const char *const kSwdNames[kWires] = {"SWDIO", nullptr, nullptr, "SWCLK"};
    QStringList names;
    std::vector<int> indices;
    logicChannels(device, names, indices);
    auto channelIndex = [&](const QString &name) {
        for (int i = 0; i < names.size(); ++i)
            if (names[i].compare(name, Qt::CaseInsensitive) == 0)
                return indices[std::size_t(i)];
        return -1;
    };
    // SWD is assumed when neither TCK nor TMS exists and at least one SWD name does; a device with
    // TCK and SWDIO is still read as JTAG.
    const bool swd = channelIndex(QLatin1String(kNames[3])) < 0 && channelIndex(QLatin1String(kNames[0])) < 0 &&
                     (channelIndex(QLatin1String(kSwdNames[3])) >= 0 || channelIndex(QLatin1String(kSwdNames[0])) >= 0);
    for (int w = 0; w < kWires; ++w) {
        (*bits)[std::size_t(w)] = -1;
        const QString &given = wires[std::size_t(w)];
        // The wire stays at -1 when the config says "-", or when it names nothing and SWD has no
        // such wire. A name given for TDI on an SWD device is still looked up.
        if (given == kAbsent || (given.isEmpty() && swd && !kSwdNames[w]))
            continue;
        const QString wanted = !given.isEmpty() ? given : QLatin1String(swd ? kSwdNames[w] : kNames[w]);
        (*bits)[std::size_t(w)] = channelIndex(wanted);
        if ((*bits)[std::size_t(w)] < 0) {
            if (error)
                *error = QStringLiteral("no logic channel \"%1\" for %2 (the device's logic channels: %3)")
                             .arg(wanted, QLatin1String(kNames[w]), names.join(QStringLiteral(", ")));
            return false;
        }
    }
    return true;
}

// The channels of TRST and SRST by the config's names or their own, as an
// import finds them; kAbsent where there is none.
bool resolveResetLines(sigrok::Device &device, const std::array<QString, kResetLineCount> &given,
                       std::array<int, kResetLineCount> *bits, QString *error)
{
    QStringList names;
    std::vector<int> indices;
    logicChannels(device, names, indices);
    ChannelMap map;
    for (int l = 0; l < kResetLineCount; ++l)
        map.setName(ResetLine(l), given[std::size_t(l)]);
    std::array<int, kResetLineCount> at{};
    if (!map.resolveResets(names, &at, error))
        return false;
    // resolveResets() answers with places in names, which are turned into channel indices here:
    // place 1 with indices 0 and 2 becomes bit 2.
    for (int l = 0; l < kResetLineCount; ++l)
        (*bits)[std::size_t(l)] = at[std::size_t(l)] < 0 ? ChannelMap::kAbsent : indices[std::size_t(at[std::size_t(l)])];
    return true;
}

} // namespace

// start() fills the fields of a capture before the thread begins; from then on the capture thread
// works on them. What other threads touch meanwhile goes through the atomics or one of the two
// mutexes.
struct LiveCapture::Private {
    std::shared_ptr<sigrok::Context> context;
    std::vector<std::shared_ptr<sigrok::HardwareDevice>> devices;

    // One capture.
    std::shared_ptr<sigrok::HardwareDevice> device;
    std::shared_ptr<sigrok::Session> session;
    std::thread thread;
    SampleSink *sink = nullptr;
    LiveConfig config;
    std::array<int, kWires> bits{};
    std::array<int, kResetLineCount> resetBits{ChannelMap::kAbsent, ChannelMap::kAbsent};
    std::unique_ptr<SampleMapper> mapper;
    ChangeReducer reducer;
    RunsEncoder runs;
    QFile runsFile;
    QByteArray mapped;
    QByteArray kept;
    // Runs parallel to kept: origins[i] belongs to kept[i], which hand() relies on.
    std::vector<qint64> origins;
    // Set when the sink took less than it was offered, and carried over to the next batch that is
    // not empty.
    bool gapPending = false;
    QElapsedTimer clock;

    std::atomic<bool> running{false};
    std::atomic<qint64> seen{0};
    std::atomic<qint64> stored{0};
    std::atomic<qint64> lost{0};
    std::atomic<qint64> elapsedMs{0};
    std::atomic<quint64> rate{0};
    std::mutex sessionMutex;       // guards the pointer against stop() from another thread
    mutable std::mutex errorMutex; // guards the text only
    QString error;

    // The first error is kept, as later ones often just follow from it. Never call this with
    // sessionMutex held: requestStop() locks it, and a std::mutex cannot be locked twice by one
    // thread.
    void fail(const QString &why)
    {
        {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (error.isEmpty())
                error = why;
        }
        requestStop();
    }

    void requestStop()
    {
        // The lock keeps finish() from dropping the session between the test and the call. Once
        // the session is gone, a request does nothing.
        std::lock_guard<std::mutex> lock(sessionMutex);
        if (session) {
            try {
                session->stop();
            } catch (const std::exception &) {
                // Already stopping.
            }
        }
    }

    void map(const quint8 *data, qint64 n, int unit)
    {
        // The mapper is built for one unit size, so it is made at the first packet and again if
        // the size changes. start() drops it so that new wire bits take effect.
        if (!mapper || mapper->unitSize() != unit)
            mapper = std::make_unique<SampleMapper>(bits, unit, resetBits);
        // One byte comes out per sample: 1000 samples of 2 bytes read 2000 bytes and write 1000.
        mapped.resize(n);
        mapper->map(data, n * unit, mapped.data());
    }

    bool carriesResets() const
    {
        return resetBits[0] != ChannelMap::kAbsent || resetBits[1] != ChannelMap::kAbsent;
    }

    void logic(sigrok::Logic &logic)
    {
        const int unit = int(logic.unit_size());
        if (unit <= 0)
            return;
        qint64 n = qint64(logic.data_length()) / unit;
        const qint64 before = seen.load();
        bool last = false;
        // Cuts the packet that reaches the limit: with a limit of 1000, 900 seen and 300 arriving,
        // n becomes 100 and the capture is asked to stop. Packets still arriving after that get n
        // = 0. A limit of 0 means none.
        if (config.limitSamples > 0 && before + n >= config.limitSamples) {
            n = std::max<qint64>(0, config.limitSamples - before);
            last = true;
        }
        map(static_cast<const quint8 *>(logic.data_pointer()), n, unit);
        const char *batch = mapped.constData();
        qint64 count = n;
        if (config.changesOnly) {
            kept.clear();
            origins.clear();
            reducer.feed(mapped.constData(), n, kept, origins);
            batch = kept.constData();
            count = kept.size();
        }
        // Counts samples before the reduction, so it can run far ahead of stored. The capture
        // thread alone adds to it while capturing, so a load and a later store are enough.
        seen.store(before + n);
        hand(batch, count);
        elapsedMs.store(clock.elapsed());
        if (last)
            requestStop();
    }

    void hand(const char *batch, qint64 count)
    {
        // Leaves before marked[0] is touched, and keeps a pending gap for the next batch that has
        // samples.
        if (count == 0)
            return;
        // Declared outside the branch because batch may point into it until append() returns.
        QByteArray marked;
        if (gapPending) {
            // The first sample after a refused batch says samples are missing before it.
            marked = QByteArray(batch, count);
            marked[0] = char(marked[0] | ChangeReducer::kGapBit);
            batch = marked.constData();
        }
        // Stored means on disk: what the file refused is lost, not held.
        const qint64 taken = std::clamp<qint64>(sink->append(batch, count), 0, count);
        // If the sink takes 300 of 500, lost grows by 200 and the next batch starts with the gap
        // bit. The clamp counts a negative answer as nothing taken.
        lost.fetch_add(count - taken);
        gapPending = taken < count;
        stored.fetch_add(taken);
        // Origins are added just for the samples the sink took, so the runs stay in step with the
        // stored capture.
        if (config.changesOnly && runsFile.isOpen() && taken > 0) {
            for (qint64 i = 0; i < taken; ++i)
                runs.add(origins[std::size_t(i)]);
            writeRuns();
        }
    }

    void writeRuns()
    {
        const QByteArray bytes = runs.takeBytes();
        if (!bytes.isEmpty() && runsFile.write(bytes) != bytes.size())
            fail(QStringLiteral("cannot write %1: %2").arg(runsFile.fileName(), runsFile.errorString()));
    }

    void packet(const std::shared_ptr<sigrok::Packet> &packet)
    {
        // Exceptions stop here and become the capture's error, instead of passing into the library
        // that called.
        try {
            if (packet->type() == sigrok::PacketType::LOGIC)
                logic(*std::dynamic_pointer_cast<sigrok::Logic>(packet->payload()));
        } catch (const std::exception &e) {
            fail(QStringLiteral("libsigrok: %1").arg(QString::fromUtf8(e.what())));
        }
    }

    void run()
    {
        try {
            // Blocks until the session stops, by request, by a limit or by itself; packets are
            // delivered meanwhile on this thread.
            session->run();
        } catch (const std::exception &e) {
            fail(QStringLiteral("libsigrok: %1").arg(QString::fromUtf8(e.what())));
        }
        finish();
    }

    void finish()
    {
        // The runs are closed off with the number of samples seen, not of those kept, so this has
        // to follow the last packet.
        if (config.changesOnly && runsFile.isOpen()) {
            runs.finish(seen.load());
            writeRuns();
            if (!runsFile.flush())
                fail(QStringLiteral("cannot write %1: %2").arg(runsFile.fileName(), runsFile.errorString()));
            runsFile.close();
        }
        try {
            {
                // Held just for the reset, so that a stop() from another thread finds either a
                // live session or none.
                std::lock_guard<std::mutex> lock(sessionMutex);
                session.reset();
            }
            device->close();
        } catch (const std::exception &) {
            // Closing a device that went away fails; the capture is over anyway.
        }
        elapsedMs.store(clock.elapsed());
        // Comes last: scan() refuses while this is true, and whoever sees it false finds the final
        // counts and error in place.
        running.store(false);
    }
};

LiveCapture::LiveCapture() : d(std::make_unique<Private>()) {}

LiveCapture::~LiveCapture()
{
    // The thread works on Private and must be joined before that goes; destroying a joinable
    // std::thread would also end the program.
    stop();
    wait();
}

namespace {

// The scan options a driver takes of those the port gives.
std::map<const sigrok::ConfigKey *, Glib::VariantBase> scanOptions(sigrok::Driver &driver, const ScanPort &port)
{
    std::map<const sigrok::ConfigKey *, Glib::VariantBase> options;
    // An option is passed on when it has a value and the driver lists it, so one port description
    // can serve every driver scanned.
    const auto takes = driver.scan_options();
    const auto add = [&](const sigrok::ConfigKey *key, const QString &value) {
        if (!value.isEmpty() && takes.count(key))
            options[key] = Glib::Variant<Glib::ustring>::create(value.toStdString());
    };
    add(sigrok::ConfigKey::CONN, port.conn);
    add(sigrok::ConfigKey::SERIALCOMM, port.serialcomm);
    return options;
}

} // namespace

QList<LogicDevice> LiveCapture::scan(const QString &driver, QString *error, const ScanPort &port)
{
    QList<LogicDevice> found;
    if (d->running.load()) {
        if (error)
            *error = QStringLiteral("a capture is running");
        return found;
    }
    // Every scan replaces the list, so device numbers from an earlier one no longer hold.
    d->devices.clear();
    try {
        if (!d->context)
            d->context = sigrok::Context::create();
        for (const auto &[name, drv] : d->context->drivers()) {
            if (!driver.isEmpty() && QString::fromStdString(name) != driver)
                continue;
            std::vector<std::shared_ptr<sigrok::HardwareDevice>> devices;
            try {
                devices = drv->scan(scanOptions(*drv, port));
            } catch (const std::exception &) {
                continue; // one driver's trouble hides no other's devices
            }
            for (const auto &dev : devices) {
                LogicDevice info;
                info.driver = QString::fromStdString(name);
                info.description = describe(*dev);
                for (const auto &ch : dev->channels())
                    if (ch->type() == sigrok::ChannelType::LOGIC)
                        info.logicChannels << QString::fromStdString(ch->name());
                // Skipped before either list grows, so that found[i] and d->devices[i] stay the
                // same device; LiveConfig's device number depends on it.
                if (info.logicChannels.isEmpty())
                    continue;
                readRates(*dev, info);
                found.append(info);
                d->devices.push_back(dev);
            }
        }
    } catch (const std::exception &e) {
        // Devices found before the failure are still returned along with the error.
        if (error)
            *error = QStringLiteral("libsigrok: %1").arg(QString::fromUtf8(e.what()));
    }
    return found;
}

bool LiveCapture::start(const LiveConfig &config, SampleSink &sink, QString *error)
{
    const auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // A capture that ended by itself still has a joinable thread, so wait() has to be called
    // before the next start().
    if (d->running.load() || d->thread.joinable())
        return refuse(QStringLiteral("a capture is running"));
    if (config.device < 0 || std::size_t(config.device) >= d->devices.size())
        return refuse(QStringLiteral("no such device; scan first"));
    d->device = d->devices[std::size_t(config.device)];
    d->config = config;
    // Only the address is kept, so the sink must outlive the capture.
    d->sink = &sink;
    d->runs = RunsEncoder();
    d->mapper.reset();
    d->gapPending = false;
    d->seen = 0;
    d->stored = 0;
    d->lost = 0;
    d->error.clear();
    QString why;
    if (!resolveWires(*d->device, config.wires, &d->bits, &why)
        || !resolveResetLines(*d->device, config.resetLines, &d->resetBits, &why))
        return refuse(why);
    // A reset pulse while the JTAG wires rest is kept as their edges are.
    d->reducer = ChangeReducer(d->carriesResets() ? ChangeReducer::kLevelsAndResets : ChangeReducer::kLevels);
    if (config.changesOnly && !config.runsPath.isEmpty()) {
        d->runsFile.setFileName(config.runsPath);
        if (!d->runsFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return refuse(QStringLiteral("cannot write %1: %2").arg(config.runsPath, d->runsFile.errorString()));
        // The runs belong to the capture beside them and are as private as it is.
        const QString runsSuffix = QStringLiteral(".runs");
        // The capture's own path is the runs path without its suffix: a.jtg.runs gives a.jtg.
        if (config.runsPath.endsWith(runsSuffix))
            capture::restrictLikeCapture(d->runsFile.handle(), config.runsPath.chopped(runsSuffix.size()));
    }
    try {
        d->device->open();
        // Only logic reaches a capture; analog channels would cost the
        // device time for nothing.
        for (const auto &ch : d->device->channels())
            if (ch->type() != sigrok::ChannelType::LOGIC)
                ch->set_enabled(false);
        if (config.sampleRateHz > 0)
            d->device->config_set(sigrok::ConfigKey::SAMPLERATE, Glib::Variant<guint64>::create(config.sampleRateHz));
        // The device is told the limit as well, but logic() still cuts, since a packet may reach
        // past it.
        if (config.limitSamples > 0)
            d->device->config_set(sigrok::ConfigKey::LIMIT_SAMPLES,
                                  Glib::Variant<guint64>::create(guint64(config.limitSamples)));
        if (config.limitMs > 0)
            d->device->config_set(sigrok::ConfigKey::LIMIT_MSEC, Glib::Variant<guint64>::create(guint64(config.limitMs)));
        if (!config.logicPattern.isEmpty()) {
            const auto groups = d->device->channel_groups();
            const auto logic = groups.find("Logic");
            if (logic == groups.end())
                throw std::runtime_error("the device has no pattern generator");
            logic->second->config_set(sigrok::ConfigKey::PATTERN_MODE,
                                      Glib::Variant<Glib::ustring>::create(config.logicPattern.toStdString()));
        }
        // The rate is read back because the device may settle on another than was asked; 0 stands
        // for one it does not tell.
        try {
            d->rate = Glib::VariantBase::cast_dynamic<Glib::Variant<guint64>>(
                          d->device->config_get(sigrok::ConfigKey::SAMPLERATE))
                          .get();
        } catch (const std::exception &) {
            d->rate = 0;
        }
        d->session = d->context->create_session();
        d->session->add_device(d->device);
        // A plain pointer is enough for the callback: the destructor joins the capture thread
        // before Private is destroyed.
        Private *p = d.get();
        d->session->add_datafeed_callback(
            [p](std::shared_ptr<sigrok::Device>, std::shared_ptr<sigrok::Packet> packet) { p->packet(packet); });
    } catch (const std::exception &e) {
        // Undoes the partial setup. The device may not have opened at all, so a failure to close
        // it is ignored.
        d->session.reset();
        try {
            d->device->close();
        } catch (const std::exception &) {
        }
        d->runsFile.close();
        return refuse(QStringLiteral("cannot start %1: %2")
                          .arg(QString::fromStdString(d->device->model()), QString::fromUtf8(e.what())));
    }
    // libsigrok's session belongs to the thread that starts it: its main
    // loop runs where it was started, so both happen on the capture thread.
    std::promise<QString> started;
    // Brings the result of session->start() back from the capture thread, so that this call can
    // return false with the reason.
    std::future<QString> outcome = started.get_future();
    d->clock.start();
    // Set before the thread exists; set afterwards, it could overwrite the false that a quick
    // finish() stores.
    d->running = true;
    d->thread = std::thread([p = d.get(), &started] {
        try {
            p->session->start();
        } catch (const std::exception &e) {
            started.set_value(QString::fromUtf8(e.what()));
            // Closes the runs file and the device and clears running, as after a full capture.
            p->finish();
            return;
        }
        started.set_value(QString());
        p->run();
    });
    const QString failure = outcome.get();
    if (!failure.isEmpty()) {
        // Joining here leaves no joinable thread, so start() can be tried again without wait().
        d->thread.join();
        return refuse(QStringLiteral("cannot start %1: %2").arg(QString::fromStdString(d->device->model()), failure));
    }
    return true;
}

void LiveCapture::stop()
{
    // Returns without waiting for the end; packets may still arrive until the session has stopped.
    if (d->running.load())
        d->requestStop();
}

void LiveCapture::wait()
{
    if (d->thread.joinable())
        d->thread.join();
}

LiveStats LiveCapture::stats() const
{
    // The counters are read one after another, so during a capture they need not belong to the
    // same moment.
    LiveStats s;
    s.running = d->running.load();
    s.seen = d->seen.load();
    s.stored = d->stored.load();
    s.lost = d->lost.load();
    s.elapsedMs = d->elapsedMs.load();
    s.sampleRateHz = d->rate.load();
    if (d->resetBits[std::size_t(ResetLine::Trst)] != ChannelMap::kAbsent)
        s.trstBit = resetLineBit(ResetLine::Trst);
    if (d->resetBits[std::size_t(ResetLine::Srst)] != ChannelMap::kAbsent)
        s.srstBit = resetLineBit(ResetLine::Srst);
    std::lock_guard<std::mutex> lock(d->errorMutex);
    s.error = d->error;
    return s;
}

} // namespace kx::sources
