// The analyzer window on captures of OpenOCD 0.12 driving our ADIv5 model,
// over SWD (buspirate) and JTAG-DP (remote_bitbang): its debug rows and
// lists read as kestrix-analyze reads the same file, its export is
// kestrix-analyze's output byte for byte, and the protocol the user picks
// is the only one written beside the capture.
#include "analyze_command.h"
#include "jtag_dp_session.h"
#include "jtag_wire.h"
#include "openocd_session.h"
#include "temp_home.h"

#include "analyzer/debug_stream.h"
#include "core/capture_meta.h"
#include "core/settings_store.h"
#include "core/working_capture.h"
#include "view/analyzer_canvas.h"
#include "view/analyzer_window.h"
#include "view/capture_follower.h"
#include "view/debug_index.h"
#include "view/debug_list_model.h"
#include "view/debug_rows.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QStatusBar>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace kx::armdebug {
namespace {

using view::AnalyzerWindow;
using view::DebugListModel;
using view::ListMode;

const QStringList kSwdSession = {
    QStringLiteral("mdw 0x20000000 8"),
    QStringLiteral("mdh 0x20000102 3"),
    QStringLiteral("mww 0x20000040 0xCAFEF00D 2"),
    QStringLiteral("halt"),
    QStringLiteral("wait_halt 1000"),
    QStringLiteral("reg pc"),
    QStringLiteral("step"),
    QStringLiteral("reg r0"),
    // No memory there: FAULT, a sticky error and the ABORT that clears it.
    QStringLiteral("catch {mdw 0x70000000}"),
};

// A session's capture over and over, each copy after a pause of a length
// of its own, written to path: the index's chunk edges then fall all over
// the traffic, inside packets and scans and between a posted read and its
// value.
QString repeatedCapture(const QString &path, const QByteArray &session, qint64 atLeast)
{
    QByteArray out;
    for (int i = 0; out.size() < atLeast; ++i) {
        out += session;
        out += QByteArray(1 + (i * 7919) % 4099, session.back()); // no edge in it
    }
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(out) == out.size());
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> lines(const QByteArray &text)
{
    QList<QByteArray> out = text.split('\n');
    while (!out.isEmpty() && out.back().isEmpty())
        out.removeLast();
    return out;
}

// Two listings line by line: the first that differs, not the whole of both.
void expectSameLines(const QList<QByteArray> &shown, const QList<QByteArray> &printed)
{
    for (qsizetype i = 0; i < std::min(shown.size(), printed.size()); ++i)
        if (shown[i] != printed[i]) {
            ADD_FAILURE() << "line " << i << ": shown\n  " << shown[i].constData() << "\nprinted\n  " << printed[i].constData();
            return;
        }
    EXPECT_EQ(shown.size(), printed.size());
}

// The records of one layer as kestrix-analyze prints them (no protocol or
// summary line), in the order of their first sample as the list has them:
// the command prints a posted read when its value comes.
QList<QByteArray> analyzeLines(const QString &capture, const char *layer)
{
    const kxtest::CommandRun run = kxtest::runAnalyze({QStringLiteral("--layer"), QLatin1String(layer), capture});
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    QList<QByteArray> out;
    for (const QByteArray &line : lines(run.out))
        if (!line.startsWith("[Protocol]") && !line.startsWith("[Summary]"))
            out << line;
    const QRegularExpression samples(QStringLiteral(" samples (\\d+)-\\d+$"));
    const auto firstOf = [&](const QByteArray &line) {
        return samples.match(QString::fromUtf8(line)).captured(1).toLongLong();
    };
    std::stable_sort(out.begin(), out.end(), [&](const QByteArray &a, const QByteArray &b) { return firstOf(a) < firstOf(b); });
    return out;
}

// The window on one capture file, opened as the user opens one.
struct Rig {
    explicit Rig(const QString &path)
    {
        kxtest::clearSettings();
        EXPECT_TRUE(capture.adopt(path));
        window = std::make_unique<AnalyzerWindow>(capture, settings);
        window->resize(1400, 700);
        window->showAndRaise();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
    void settle()
    {
        for (int i = 0; i < 5000 && window->follower().isBusy(); ++i)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        window->catchUp();
    }
    const view::DebugIndex &debug() const { return window->follower().debug(); }
    // Every record of the capture, decoded again as the rows are.
    view::DebugRecords all() const { return debug().meeting(0, debug().length()); }
    DebugListModel *list() const { return qobject_cast<DebugListModel *>(window->scanList()->model()); }
    QComboBox *combo(const char *name) const { return window->findChild<QComboBox *>(QLatin1String(name)); }
    // Enter in the search field: the search runs off the GUI thread, so
    // the answer comes with the event loop.
    void startSearch(const QString &query, Qt::KeyboardModifiers modifiers = {})
    {
        auto *search = window->findChild<QLineEdit *>(QStringLiteral("scanSearch"));
        search->setText(query);
        QTest::keyClick(search, Qt::Key_Return, modifiers);
    }
    void waitForSearch()
    {
        for (int i = 0; i < 5000 && window->isSearching(); ++i)
            QTest::qWait(2);
        QCoreApplication::processEvents();
    }
    void searchFor(const QString &query, Qt::KeyboardModifiers modifiers = {})
    {
        startSearch(query, modifiers);
        waitForSearch();
    }
    QString status() const { return window->statusBar()->currentMessage(); }
    // Every row's whole text, as the details pane gives it.
    QList<QByteArray> listLines() const
    {
        QList<QByteArray> out;
        for (int r = 0; r < list()->rowCount(); ++r)
            out << list()->details(r).toUtf8();
        return out;
    }
    // Markers on samples a and b (1-based), and the list exported between them.
    QByteArray exportBetween(std::int64_t a, std::int64_t b, const QString &target)
    {
        window->canvas()->setMarker(false, a - 1);
        window->canvas()->setMarker(true, b - 1);
        const QString error = window->exportTo(target, analyzer::OutputFormat::Csv, true);
        EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
        return readAll(target);
    }

    kx::WorkingCapture capture;
    kx::IniSettingsStore settings;
    std::unique_ptr<AnalyzerWindow> window;
};

class WindowOnSwd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_target = new AdiTarget;
        s_run = new OpenOcdRun(runOpenOcdSwd(*s_target, kSwdSession));
        s_folder = new QTemporaryDir;
        s_capture = s_folder->filePath(QStringLiteral("swd.jtg"));
        QFile file(s_capture);
        if (file.open(QIODevice::WriteOnly))
            file.write(reinterpret_cast<const char *>(s_run->samples.data()), static_cast<qint64>(s_run->samples.size()));
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        delete s_run;
        delete s_target;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_run->started) << "openocd did not start";
        ASSERT_EQ(s_run->exitCode, 0) << qPrintable(s_run->output);
        QFile::remove(CaptureMeta::metaPathFor(s_capture));
    }

    static AdiTarget *s_target;
    static OpenOcdRun *s_run;
    static QTemporaryDir *s_folder;
    static QString s_capture;
};
AdiTarget *WindowOnSwd::s_target = nullptr;
OpenOcdRun *WindowOnSwd::s_run = nullptr;
QTemporaryDir *WindowOnSwd::s_folder = nullptr;
QString WindowOnSwd::s_capture;

TEST_F(WindowOnSwd, RowsAndListsReadAsKestrixAnalyzeAndOpenOcd)
{
    Rig rig(s_capture);
    ASSERT_EQ(rig.debug().protocol(), analyzer::DebugProtocol::Swd);
    EXPECT_EQ(rig.window->canvas()->rows().set, view::RowSet::Swd);
    EXPECT_EQ(rig.window->canvas()->traceLabel(0), QStringLiteral("SWCLK"));
    EXPECT_EQ(rig.window->canvas()->traceLabel(1), QStringLiteral("SWDIO"));
    EXPECT_EQ(rig.window->canvas()->traceLabel(2), QStringLiteral("TDI"));

    // SWD has no scans: the list opens on the accesses, every one of them
    // as kestrix-analyze prints it, in its order.
    ASSERT_EQ(rig.window->listMode(), ListMode::Accesses);
    EXPECT_TRUE(rig.debug().finished()) << "a file the user opened ends where it ends";
    EXPECT_EQ(static_cast<std::size_t>(rig.list()->rowCount()), rig.all().accesses.size());
    expectSameLines(rig.listLines(), analyzeLines(s_capture, "dap"));
    EXPECT_EQ(rig.all().accesses.size(), s_target->accesses().size());
    std::size_t faults = 0;
    for (const analyzer::DebugAccess &a : rig.all().accesses)
        faults += a.ack == analyzer::DebugAck::Fault;
    EXPECT_GE(faults, 1u) << "the read of unmapped memory";
    EXPECT_EQ(rig.all().packets.size(), s_target->accesses().size()) << "one packet per access";

    rig.window->setListMode(ListMode::Memory);
    expectSameLines(rig.listLines(), analyzeLines(s_capture, "mem"));
    // What OpenOCD printed for mdw, word by word, in the memory row's words.
    const QRegularExpressionMatch dump =
        QRegularExpression(QStringLiteral("^0x20000000: ((?:[0-9a-f]{8} ){8})"), QRegularExpression::MultilineOption)
            .match(s_run->output);
    ASSERT_TRUE(dump.hasMatch()) << qPrintable(s_run->output);
    const QStringList words = dump.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::map<std::uint32_t, QString> labels;
    for (const analyzer::MemTransaction &m : rig.all().memory)
        if (m.read && m.size == 32 && !labels.count(m.address))
            labels[m.address] = view::memoryLabel(m);
    for (int i = 0; i < words.size(); ++i) {
        const std::uint32_t address = 0x20000000u + 4u * static_cast<std::uint32_t>(i);
        EXPECT_EQ(labels[address], QStringLiteral("R %1 = 0x%2").arg(view::hexWord(address), words[i].toUpper()));
    }

    // The core's registers and events as the CLI's core lines, and the pc
    // read after the step as OpenOCD printed it.
    rig.window->setListMode(ListMode::Core);
    expectSameLines(rig.listLines(), analyzeLines(s_capture, "core"));
    const QRegularExpressionMatch pc =
        QRegularExpression(QStringLiteral("^pc \\(/32\\): 0x([0-9a-f]{8})$"), QRegularExpression::MultilineOption)
            .match(s_run->output);
    ASSERT_TRUE(pc.hasMatch()) << qPrintable(s_run->output);
    std::vector<QString> events;
    std::optional<std::uint32_t> pcRead;
    for (const analyzer::CoreEvent &e : rig.all().core) {
        events.push_back(view::coreLabel(e));
        if (e.kind == analyzer::CoreEventKind::ReadRegister && e.reg == std::string_view("pc") && !pcRead)
            pcRead = e.value; // the step reads it again after
    }
    EXPECT_EQ(pcRead, pc.captured(1).toUInt(nullptr, 16));
    for (const char *event : {"halt", "step"})
        EXPECT_NE(std::find(events.begin(), events.end(), QLatin1String(event)), events.end()) << event;
}

TEST_F(WindowOnSwd, SearchFindsAnAddressOrAValueAndSaysWhenNothingIs)
{
    Rig rig(s_capture);
    rig.window->setListMode(ListMode::Memory);
    const struct {
        const char *query;
        std::uint32_t address; // of the row found, 0 for none
        bool read;
    } kCases[] = {
        {"0x20000044", 0x20000044, false}, // the second word of the mww
        {"cafef00d", 0x20000040, false},   // a value, any case
        {"70000000", 0x70000000, true},    // the faulting read's address
        {"0xDEADBEEF", 0, false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.query);
        rig.window->scanList()->clearSelection();
        rig.window->scanList()->setCurrentIndex({});
        rig.searchFor(QLatin1String(c.query));
        const QModelIndex current = rig.window->scanList()->currentIndex();
        if (!c.address) {
            EXPECT_FALSE(current.isValid());
            EXPECT_EQ(rig.status(), QStringLiteral("未找到“%1”。").arg(QLatin1String(c.query)));
            continue;
        }
        ASSERT_TRUE(current.isValid());
        const analyzer::MemTransaction m = rig.debug().memory(current.row()).value_or(analyzer::MemTransaction{});
        EXPECT_EQ(m.address, c.address);
        EXPECT_EQ(m.read, c.read);
    }
}

TEST_F(WindowOnSwd, SearchInTheCoreListFindsARegisterAnEventOrAValue)
{
    Rig rig(s_capture);
    rig.window->setListMode(ListMode::Core);
    const QRegularExpressionMatch pc =
        QRegularExpression(QStringLiteral("^pc \\(/32\\): 0x([0-9a-f]{8})$"), QRegularExpression::MultilineOption)
            .match(s_run->output);
    ASSERT_TRUE(pc.hasMatch());
    const struct {
        QString query;
        const char *found; // the row's label, empty for none
    } kCases[] = {
        {QStringLiteral("PC"), "R pc = 0x"},             // a register, any case
        {QStringLiteral("halt"), "halt"},                 // an event
        {QStringLiteral("0x") + pc.captured(1), "R pc = 0x"}, // a value
        {QStringLiteral("ABORT"), ""},                    // a DP register: not the core's
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(qPrintable(c.query));
        rig.window->scanList()->setCurrentIndex({});
        rig.searchFor(c.query);
        const QModelIndex current = rig.window->scanList()->currentIndex();
        if (!*c.found) {
            EXPECT_FALSE(current.isValid());
            continue;
        }
        ASSERT_TRUE(current.isValid());
        const std::optional<analyzer::CoreEvent> e = rig.debug().core(current.row());
        ASSERT_TRUE(e);
        EXPECT_TRUE(view::coreLabel(*e).startsWith(QLatin1String(c.found))) << qPrintable(view::coreLabel(*e));
    }
}

TEST_F(WindowOnSwd, ExportIsKestrixAnalyzesCsvForTheLayerAndRange)
{
    Rig rig(s_capture);
    const view::DebugRecords all = rig.all();
    const std::vector<analyzer::DebugAccess> &accesses = all.accesses;
    ASSERT_GT(accesses.size(), 20u);
    // From inside one access to inside another: only those wholly within.
    const std::int64_t a = accesses[5].first + 1;
    const std::int64_t b = accesses[accesses.size() - 6].last - 1;
    const QString range = QStringLiteral("%1..%2").arg(a).arg(b);
    for (const auto &[mode, layer] :
         {std::pair{ListMode::Accesses, "dap"}, std::pair{ListMode::Memory, "mem"}, std::pair{ListMode::Core, "core"}}) {
        SCOPED_TRACE(layer);
        rig.window->setListMode(mode);
        const QString target = s_folder->filePath(QStringLiteral("%1.csv").arg(QLatin1String(layer)));
        const QByteArray exported = rig.exportBetween(a, b, target);
        const kxtest::CommandRun cli = kxtest::runAnalyze(
            {QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--layer"), QLatin1String(layer),
             QStringLiteral("--range"), range, s_capture});
        ASSERT_EQ(cli.exitCode, 0) << cli.err.constData();
        EXPECT_EQ(exported, cli.out);
        const int rows = static_cast<int>(lines(exported).size()) - 1; // less the header
        EXPECT_GT(rows, 0);
        if (mode != ListMode::Core) { // the core's records all lie well inside the range
            EXPECT_LT(rows, rig.list()->rowCount()) << "the range leaves rows out";
        }
        // And the whole list, without markers.
        ASSERT_TRUE(rig.window->exportTo(target, analyzer::OutputFormat::Csv, false).isEmpty());
        const kxtest::CommandRun whole = kxtest::runAnalyze(
            {QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--layer"), QLatin1String(layer), s_capture});
        EXPECT_EQ(readAll(target), whole.out);
        EXPECT_EQ(static_cast<int>(lines(whole.out).size()) - 1, rig.list()->rowCount());
    }
}

TEST_F(WindowOnSwd, TheProtocolIsWrittenBesideTheCaptureOnlyWhenTheUserChoosesIt)
{
    const QString meta = CaptureMeta::metaPathFor(s_capture);
    {
        QFile file(meta);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("gap_window=32\nbench_note=probe 3\n");
    }
    std::optional<Rig> opened(std::in_place, s_capture);
    Rig &rig = *opened;
    EXPECT_EQ(rig.debug().protocol(), analyzer::DebugProtocol::Swd) << "detected";
    rig.window->setListMode(ListMode::Memory); // nor does the list's mode write anything
    EXPECT_EQ(readAll(meta), QByteArray("gap_window=32\nbench_note=probe 3\n"));

    QComboBox *protocol = rig.combo("protocolChoice");
    ASSERT_TRUE(protocol);
    protocol->setFocus();
    QTest::keyClick(protocol, Qt::Key_Down); // 自动 -> JTAG
    rig.settle();
    QByteArray written = readAll(meta);
    EXPECT_TRUE(written.contains("protocol=jtag\n")) << written.constData();
    EXPECT_TRUE(written.contains("bench_note=probe 3\n")) << written.constData();
    EXPECT_TRUE(written.contains("gap_window=32\n")) << written.constData();
    EXPECT_EQ(rig.debug().protocol(), analyzer::DebugProtocol::Jtag);
    EXPECT_FALSE(rig.debug().hasTraffic()) << "SWD read as JTAG holds no JTAG-DP scans";
    EXPECT_EQ(rig.window->canvas()->traceLabel(0), QStringLiteral("TCK"));
    const kxtest::CommandRun cli = kxtest::runAnalyze({QStringLiteral("--layer"), QStringLiteral("dap"), s_capture});
    EXPECT_TRUE(cli.out.startsWith("[Protocol] JTAG (as the capture's .meta says)")) << cli.out.left(200).constData();

    // Reopened, the window takes the choice back from the .meta.
    opened.reset();
    Rig again(s_capture);
    EXPECT_EQ(again.combo("protocolChoice")->currentIndex(), 1);
    EXPECT_EQ(again.debug().protocol(), analyzer::DebugProtocol::Jtag);

    // Back to 自动: the key goes, the rest stays, and SWD is detected again.
    QComboBox *choice = again.combo("protocolChoice");
    choice->setFocus();
    QTest::keyClick(choice, Qt::Key_Up);
    again.settle();
    written = readAll(meta);
    EXPECT_FALSE(written.contains("protocol=")) << written.constData();
    EXPECT_TRUE(written.contains("bench_note=probe 3\n")) << written.constData();
    EXPECT_EQ(again.debug().protocol(), analyzer::DebugProtocol::Swd);
    EXPECT_EQ(again.window->canvas()->traceLabel(1), QStringLiteral("SWDIO"));
}

TEST_F(WindowOnSwd, TheIndexFedInPiecesKeepsTheLastAccessUntilTheCaptureIsWhole)
{
    // Fed as a live capture grows: the detection settles on SWD and starts
    // again from the first sample; the read still waiting for its value is
    // reported only once the capture is known to end, as the CLI ends.
    view::DebugIndex index;
    const std::vector<std::uint8_t> &samples = s_run->samples;
    const QByteArray bytes(reinterpret_cast<const char *>(samples.data()), static_cast<qsizetype>(samples.size()));
    const view::BufferReader reader(bytes);
    index.setReader(&reader);
    std::size_t at = 0;
    for (std::size_t piece = 997; at < samples.size();) {
        const std::size_t n = std::min(piece, samples.size() - at);
        const std::int64_t expected = index.length() + static_cast<std::int64_t>(n);
        index.append(samples.data() + at, n);
        at = index.length() == expected ? at + n : 0; // a restart is given everything again
    }
    ASSERT_EQ(index.protocol(), analyzer::DebugProtocol::Swd);
    const std::int64_t open = index.count(view::DebugKind::Accesses);
    index.finish();
    const QList<QByteArray> cli = analyzeLines(s_capture, "dap");
    EXPECT_LE(open, index.count(view::DebugKind::Accesses));
    QList<QByteArray> decoded;
    for (const analyzer::DebugAccess &a : index.meeting(0, index.length()).accesses)
        decoded << view::accessDetails(a).toUtf8();
    expectSameLines(decoded, cli);
}

TEST(WindowOnJtagDp, RowsListsAndExportReadAsKestrixAnalyzeWithTheDpBehindAnotherTap)
{
    // The DP is device 1, behind a 5-bit boundary-scan TAP: found by its IDCODE.
    const JtagSession session = runJtagDpSession(1);
    ASSERT_EQ(session.run.exitCode, 0) << qPrintable(session.run.output);
    Rig rig(session.capture);
    ASSERT_EQ(rig.debug().protocol(), analyzer::DebugProtocol::Jtag);
    EXPECT_EQ(rig.window->canvas()->rows().set, view::RowSet::JtagDebug);
    EXPECT_EQ(rig.window->canvas()->traceLabel(0), QStringLiteral("TCK"));
    EXPECT_EQ(rig.window->listMode(), ListMode::Scans) << "JTAG opens on its scans";
    EXPECT_EQ(rig.all().accesses.size(), session.target->accesses().size());
    for (const analyzer::DebugAccess &a : rig.all().accesses)
        EXPECT_EQ(a.device, 1);

    for (const auto &[mode, layer] : {std::pair{ListMode::Accesses, "dap"}, std::pair{ListMode::Memory, "mem"}}) {
        SCOPED_TRACE(layer);
        rig.window->setListMode(mode);
        expectSameLines(rig.listLines(), analyzeLines(session.capture, layer));
        const view::DebugRecords all = rig.all();
        const std::vector<analyzer::MemTransaction> &memory = all.memory;
        ASSERT_GT(memory.size(), 4u);
        const std::int64_t a = memory[1].first;
        const std::int64_t b = memory[memory.size() - 2].last;
        const QByteArray exported = rig.exportBetween(a, b, session.dir->filePath(QStringLiteral("out.csv")));
        const kxtest::CommandRun cli = kxtest::runAnalyze(
            {QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--layer"), QLatin1String(layer),
             QStringLiteral("--range"), QStringLiteral("%1..%2").arg(a).arg(b), session.capture});
        ASSERT_EQ(cli.exitCode, 0) << cli.err.constData();
        EXPECT_EQ(exported, cli.out);
    }
    // The scans stay in their row and list, the accesses below them.
    rig.window->setListMode(ListMode::Scans);
    EXPECT_GT(rig.window->scanList()->model()->rowCount(), rig.all().accesses.size());
}

// A TAP whose instructions happen to read as DPACC or APACC is no debug
// port: the window shows debug rows only where kestrix-analyze decodes the
// debug layers, from the evidence it looks for in the capture's start.
TEST(WindowOnJtagDp, DebugRowsShowOnlyWhereKestrixAnalyzeFindsADebugPort)
{
    enum class Session { Random, Accesses, RandomThenAccesses, RandomPastTheStartThenAccesses };
    const struct {
        Session session;
        bool shown;
        const char *name;
    } cases[] = {
        {Session::Random, false, "random instructions, 35-bit DR scans with random TDO"},
        {Session::Accesses, true, "DP accesses answered OK or WAIT"},
        {Session::RandomThenAccesses, true, "random scans, then DP accesses early on"},
        {Session::RandomPastTheStartThenAccesses, false, "DP accesses only after the detection's stretch"},
    };
    const auto detectEnd = static_cast<std::size_t>(analyzer::kProtocolDetectBytes);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        JtagWire wire;
        std::uint64_t seed = 777;
        auto random = [&seed] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull, seed >> 20; };
        const auto randomScans = [&](std::size_t until) {
            while (wire.samples().size() < until) {
                wire.scan(true, random() & 0xF, 0x1, 4);
                wire.scan(false, random(), random(), 35);
            }
        };
        const auto accesses = [&] {
            for (int i = 0; i < 20; ++i) {
                wire.scan(true, i % 2 ? 0xA : 0xB, 0x1, 4);
                for (int a = 0; a < 3; ++a)
                    wire.scan(false, random(), (a == 1 ? 0b001 : 0b010) | (random() << 3), 35);
            }
        };
        if (c.session != Session::Accesses)
            randomScans(c.session == Session::RandomPastTheStartThenAccesses ? detectEnd + 1000 : 200000);
        if (c.session != Session::Random)
            accesses();
        ASSERT_EQ(wire.hasJtagDpTraffic(), c.shown) << "kestrix-analyze's own decision";

        // Fed as a live capture comes, in pieces whose ends fall anywhere.
        view::DebugIndex index;
        const std::vector<std::uint8_t> &samples = wire.samples();
        std::int64_t shownAt = -1;
        for (std::size_t at = 0; at < samples.size(); at += 65521) {
            index.append(samples.data() + at, std::min<std::size_t>(65521, samples.size() - at));
            if (shownAt < 0 && index.hasTraffic())
                shownAt = static_cast<std::int64_t>(at);
        }
        EXPECT_EQ(shownAt >= 0, c.shown) << "no debug rows, not even for a while, unless a debug port shows";
        index.finish();
        EXPECT_EQ(index.protocol(), analyzer::DebugProtocol::Jtag);
        EXPECT_EQ(index.hasTraffic(), c.shown);
        EXPECT_EQ(index.count(view::DebugKind::Accesses) > 0, c.shown);
        if (c.shown)
            continue;
        EXPECT_EQ(index.count(view::DebugKind::Memory), 0);
        EXPECT_TRUE(index.meeting(0, index.length()).accesses.empty());
    }
}

TEST(WindowOnJtagDp, ARandomInstructionSessionOpensWithItsScansAndNoDebugRows)
{
    JtagWire wire;
    std::uint64_t seed = 4242;
    auto random = [&seed] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull, seed >> 20; };
    for (int i = 0; i < 600; ++i) {
        wire.scan(true, random() & 0xF, 0x1, 4);
        wire.scan(false, random(), random(), 35);
    }
    QTemporaryDir folder;
    const QString capture = folder.filePath(QStringLiteral("random.jtg"));
    ASSERT_TRUE(wire.writeTo(capture));
    Rig rig(capture);
    EXPECT_FALSE(rig.debug().hasTraffic());
    EXPECT_EQ(rig.window->canvas()->rows().set, view::RowSet::Jtag);
    EXPECT_GT(rig.window->scanList()->model()->rowCount(), 1000) << "the scans are all there";
    const kxtest::CommandRun cli = kxtest::runAnalyze({capture});
    EXPECT_EQ(cli.exitCode, 0) << cli.err.constData();
    EXPECT_FALSE(cli.out.startsWith("[Protocol]")) << "decoded as scans alone: " << cli.out.left(300).constData();
}

// The window holds no record: a long capture's rows are decoded again, a
// chunk at a time from the state kept before it, and read as the CLI
// decoding it whole, core registers included.
void expectLongCaptureReadsAsTheCli(const QString &capture)
{
    Rig rig(capture);
    const qint64 size = QFileInfo(capture).size();
    ASSERT_GT(size, 4 * view::DebugIndex::kChunk);
    for (const auto &[mode, layer] :
         {std::pair{ListMode::Accesses, "dap"}, std::pair{ListMode::Memory, "mem"}, std::pair{ListMode::Core, "core"}}) {
        SCOPED_TRACE(layer);
        rig.window->setListMode(mode);
        const QList<QByteArray> cli = analyzeLines(capture, layer);
        ASSERT_GT(cli.size(), 0);
        expectSameLines(rig.listLines(), cli);
    }
    EXPECT_GE(rig.debug().chunksDecoded(), size / view::DebugIndex::kChunk);
    // What grows with the capture is the decoders' state per chunk and the
    // tallies; the few chunks last decoded are bounded apart.
    EXPECT_LT(rig.debug().memoryBytes() - rig.debug().keptBytes(), static_cast<std::size_t>(size) / 32);
}

TEST_F(WindowOnSwd, ALongCaptureIsDecodedAgainAChunkAtATimeAsTheCliDecodesItWhole)
{
    const QByteArray session(reinterpret_cast<const char *>(s_run->samples.data()),
                             static_cast<qsizetype>(s_run->samples.size()));
    const QString capture =
        repeatedCapture(s_folder->filePath(QStringLiteral("long-swd.jtg")), session, 5 * view::DebugIndex::kChunk);
    expectLongCaptureReadsAsTheCli(capture);

    // Zoomed out the rows come from the tallies: each session's FAULT shows
    // in its column, and a box's row is the first record in it.
    Rig rig(capture);
    const view::DebugRowBoxes far = view::debugRowBoxes(rig.debug(), view::fitAll(rig.debug().length(), 400), 3);
    ASSERT_FALSE(far.decoded);
    const auto faults = std::count_if(far.accesses.begin(), far.accesses.end(),
                                      [](const view::DebugBox &b) { return b.tone == view::DebugTone::Fault; });
    EXPECT_GE(faults, 4) << "one a copy of the session";
    for (const view::DebugBox &box : far.accesses) {
        const std::optional<analyzer::DebugAccess> a = rig.debug().access(box.record);
        ASSERT_TRUE(a);
        EXPECT_GE(a->first, static_cast<std::int64_t>(view::fitAll(rig.debug().length(), 400).xToSample(box.x0)) + 1
                                - view::DebugIndex::kBlock);
    }
}

// A search over a long capture decodes it again a chunk at a time, off the
// GUI thread: the window goes on with its event loop meanwhile, next and
// previous find what the list's own find does and go round the ends, and a
// window closed mid-search stops it.
TEST_F(WindowOnSwd, ASearchOverALongCaptureRunsBesideTheEventLoop)
{
    const QByteArray session(reinterpret_cast<const char *>(s_run->samples.data()),
                             static_cast<qsizetype>(s_run->samples.size()));
    const QString capture =
        repeatedCapture(s_folder->filePath(QStringLiteral("long-search.jtg")), session, 5 * view::DebugIndex::kChunk);
    std::optional<Rig> opened(std::in_place, capture);
    Rig &rig = *opened;
    rig.window->setListMode(ListMode::Memory);
    const QString query = QStringLiteral("70000000"); // the faulting read, once a copy of the session

    rig.window->scanList()->setCurrentIndex({});
    bool turnedWhileSearching = false;
    QTimer::singleShot(0, rig.window.get(), [&] { turnedWhileSearching = rig.window->isSearching(); });
    rig.startSearch(query);
    EXPECT_TRUE(rig.window->isSearching()) << "the key press came back before the answer";
    EXPECT_FALSE(rig.window->scanList()->currentIndex().isValid());
    rig.waitForSearch();
    EXPECT_TRUE(turnedWhileSearching);

    // Forward through every copy and round the end, as the list finds them.
    std::vector<int> rows;
    for (int from = 0;;) {
        const DebugListModel::Found f = rig.list()->find(query, from, false);
        ASSERT_TRUE(f.row);
        if (f.wrapped)
            break;
        rows.push_back(*f.row);
        from = *f.row + 1;
    }
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rig.window->scanList()->currentIndex().row(), rows[0]);
    for (std::size_t i = 1; i <= rows.size(); ++i) {
        rig.searchFor(query);
        EXPECT_EQ(rig.window->scanList()->currentIndex().row(), rows[i % rows.size()]) << i;
    }
    EXPECT_EQ(rig.status(), QStringLiteral("已从头查找。")) << "round the end to the first";
    rig.searchFor(query, Qt::ShiftModifier);
    EXPECT_EQ(rig.window->scanList()->currentIndex().row(), rows.back()) << "back round the start";

    rig.searchFor(QStringLiteral("0xDEADBEEF"));
    EXPECT_EQ(rig.status(), QStringLiteral("未找到“0xDEADBEEF”。"));
    EXPECT_EQ(rig.window->scanList()->currentIndex().row(), rows.back()) << "the selection stays";

    // Closed mid-search: the search stops with the window (a thread left
    // running would end the process).
    rig.startSearch(QStringLiteral("0xDEADBEEF"));
    EXPECT_TRUE(rig.window->isSearching());
    opened.reset();
}

TEST(WindowOnJtagDp, ALongCaptureIsDecodedAgainAChunkAtATimeAsTheCliDecodesItWhole)
{
    const JtagSession session = runJtagDpSession(1);
    ASSERT_EQ(session.run.exitCode, 0) << qPrintable(session.run.output);
    expectLongCaptureReadsAsTheCli(repeatedCapture(session.dir->filePath(QStringLiteral("long.jtg")),
                                                   readAll(session.capture), 5 * view::DebugIndex::kChunk));
}

} // namespace
} // namespace kx::armdebug
