/*
 * Clicks the analyse button on a prepared capture and checks the text that reaches the log. The
 * reference is mostly runAnalyze on the same file, so the log and the command line are held to the
 * same output; some lines are also spelled out. The fixture writes a capture into a temporary
 * directory, has the WorkingCapture adopt it, then clicks and runs the event loop until the worker
 * is done. Adopting has to come before the click. Further cases cover cancelling, the line cap,
 * progress counting and samples that arrive during the run.
 */
#include "analyze_command.h"
#include "capture_builder.h"
#include "capture_fixtures.h"
#include "fakes.h"
#include "swd_host.h"

#include "ui/analyze_action.h"
#include "analyzer/command_analysis.h"
#include "analyzer/log_lines.h"
#include "core/capture_file.h"
#include "core/working_capture.h"
#include "link/receive_road.h"
#include "tap/action_log.h"
#include "tap/tap_panel.h"

#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include "core/capture_meta.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Only a guard against a hung test, not a measurement.
constexpr int kGuardMs = 120000;

// The F1 capture over and over: every round after the first begins with a
// reset from Run-Test/Idle.
QByteArray bigCapture(int rounds)
{
    // Each round holds one IR and one DR scan, which the summary counts in the large test rely on:
    // 150000 rounds give 300000 scans.
    const QByteArray round = kxtest::fixture("IrThenDrAfterReset").capture;
    return round.repeated(rounds);
}

// The widgets are children of host, which owns them; the raw pointers here stay valid as long as
// host does.
class AnalyzeActionTest : public ::testing::Test {
protected:
    AnalyzeActionTest()
    {
        box = new QPlainTextEdit(&host);
        box->setObjectName(QStringLiteral("txtJTAGlog"));
        button = new QPushButton(QStringLiteral("分  析"), &host);
        button->setObjectName(QStringLiteral("cmdReAnalyze"));
        // No member keeps this button: the panel is handed it below, and host owns it.
        auto *clear = new QPushButton(QStringLiteral("清  除"), &host);
        clear->setObjectName(QStringLiteral("cmdClear"));
        frame = new QGroupBox(QStringLiteral("TAP Status Machine"), &host);
        frame->setObjectName(QStringLiteral("Frame2"));
        frame->setGeometry(0, 100, 330, 270);
        log = std::make_unique<kx::ActionLog>(box);
        panel = std::make_unique<kx::TapPanel>(frame, *log, clear);
        action = std::make_unique<kx::AnalyzeAction>(button, *log, capture, &host);
        host.show();
    }
    ~AnalyzeActionTest() override
    {
        // The action goes first, then the panel, while the log, the capture and the widgets they
        // were given still exist.
        action.reset();
        panel.reset();
    }

    // Puts a capture on disk and makes it the working file. The parameter hides the member of the
    // same name, hence this->capture below.
    QString use(const QByteArray &capture, const QString &name = kxtest::kFixtureFile)
    {
        const QString path = dir.filePath(name);
        // EXPECT and not ASSERT: the function returns a value, and gtest's ASSERT macros return
        // without one.
        EXPECT_TRUE(kxtest::writeCapture(path, capture));
        this->capture.adopt(path);
        return path;
    }

    void clickAndWait()
    {
        // The spy is in place before the click, so a run that ends at once is still counted.
        QSignalSpy finished(action.get(), &kx::AnalyzeAction::finished);
        QTest::mouseClick(button, Qt::LeftButton);
        // qWaitFor keeps the event loop turning, so timers and queued signals are served while the
        // worker runs. A failure here leaves this helper but not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !action->isRunning(); }, kGuardMs));
        EXPECT_EQ(finished.count(), 1);
    }

    QMap<QString, QColor> labelColours() const
    {
        // Keyed by object name, so two snapshots compare equal when each label has kept its
        // colour. Labels sharing a name would fall into one entry.
        QMap<QString, QColor> colours;
        for (const QLabel *l : frame->findChildren<QLabel *>())
            colours[l->objectName()] = l->palette().color(l->foregroundRole());
        return colours;
    }

    // Declared first and so destroyed last: the directory is removed after everything that may use
    // its files.
    QTemporaryDir dir;
    kx::WorkingCapture capture;
    QWidget host;
    QPlainTextEdit *box = nullptr;
    QPushButton *button = nullptr;
    QGroupBox *frame = nullptr;
    // These three stand after host, so they are destroyed before the widgets they were built on.
    std::unique_ptr<kx::ActionLog> log;
    std::unique_ptr<kx::TapPanel> panel;
    std::unique_ptr<kx::AnalyzeAction> action;
};

TEST_F(AnalyzeActionTest, ClickAppendsWhatTheCommandPrintsAndLeavesTheSimulatorAlone)
{
    // By the TAP's rules 0, 1, 0 leads from Test-Logic-Reset to Capture-DR. An analysis that reset
    // or stepped the simulator would then show in its state or its label colours.
    for (bool tms : {false, true, false})
        panel->step(tms);
    const qint16 state = panel->state();
    const QMap<QString, QColor> colours = labelColours();

    for (const kxtest::Fixture &f : kxtest::fixtures()) {
        SCOPED_TRACE(f.name);
        const QString before = log->text();
        // The call to use() also adopts the file, so the click below analyses the same one the
        // command has just read.
        const auto printed = kxtest::runAnalyze({use(f.capture)});
        ASSERT_EQ(printed.exitCode, 0);
        clickAndWait();
        const QStringList lines = kxtest::splitLines(QString::fromUtf8(printed.out));
        // The whole text is compared, with what stood there before: the run must append, and end
        // its last line with CR LF too.
        EXPECT_EQ(log->text(), before + lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    }
    EXPECT_EQ(panel->state(), state);
    EXPECT_EQ(labelColours(), colours);
}

// The log gets the chain's makers, and with the gap bit on, the gaps: what
// the command prints with the same options.
TEST_F(AnalyzeActionTest, ChainMakersAndGapsReachTheLog)
{
    // TMS 11111 resets, 0100 goes on to Shift-DR, and 10 after the 64 bits returns to
    // Run-Test/Idle. The low 32 bits read out are the IDCODE of device 0; the ones behind it are
    // the ones shifted in. That makes 5 + 4 + 64 + 2 = 75 clocks, or 150 samples at two a clock.
    const QByteArray session = kxtest::CaptureBuilder()
                                   .tms("11111").tms("0100")
                                   .shift(0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFF4BA00477ull, 64)
                                   .tms("10")
                                   .bytes();
    // The byte between the sessions has bit 4 set and is sample 151, the number the gap line below
    // names.
    const QString path = use(session + QByteArray(1, '\x10') + session);
    for (const bool gapBit : {false, true}) {
        SCOPED_TRACE(gapBit);
        log->clear();
        action->setGapBit(gapBit);
        clickAndWait();
        QStringList args{path};
        // The command gets the option that matches setGapBit, so both sides read bit 4 alike.
        if (gapBit)
            args.prepend(QStringLiteral("--gap-bit"));
        const QStringList printed = kxtest::splitLines(QString::fromUtf8(kxtest::runAnalyze(args).out));
        EXPECT_EQ(kxtest::splitLines(log->text()), printed);
        // The maker is in the low bits of 0x4BA00477: bits 1 to 7 give the id 0x3B, and bits 8 to
        // 11 hold 4 continuation codes, hence bank 5.
        EXPECT_TRUE(printed.contains(QStringLiteral(
            "[IDCODE] device 0: 0x4BA00477 ARM JTAG-DP, ARM Ltd, part 0xBA00, version 4 (bank 5, id 0x3B)")));
        // Checked both ways: the line has to be there with the gap bit on and absent with it off.
        EXPECT_EQ(printed.contains(QStringLiteral("[Gap] samples lost before sample 151")), gapBit);
    }
}

// The .meta's TRST, SRST and chain reach the log as they reach the command.
TEST_F(AnalyzeActionTest, TheMetaTrstAndChainReachTheLog)
{
    // The 9 IR bits fill the two registers of chain=4,5 with ones, which is BYPASS for both
    // devices. The DR scan then needs 2 bits, one bypass bit for each. The session takes 5 + 5 + 9
    // + 4 + 2 + 2 = 27 clocks, or 54 samples.
    QByteArray session = kxtest::CaptureBuilder()
                             .tms("11111").tms("01100")
                             .shift(0x1FF, 0x1, 9)
                             .tms("1100")
                             .shift(0, 0x2, 2)
                             .tms("10")
                             .bytes();
    for (char &c : session)
        c = static_cast<char>(c | 0x60); // TRST and SRST released
    // Bits 5 and 6 are clear in these samples, so both reset lines read low for 20 samples.
    QByteArray held(20, '\x08');
    const QString path = use(session + held + session);
    // Written after the capture was adopted, so the settings have to be picked up when the
    // analysis runs.
    QFile meta(kx::CaptureMeta::metaPathFor(path));
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
    meta.write("trst=5\nsrst=6\nchain=4,5\n");
    // Closing flushes the text to disk before the action and the command look for it.
    meta.close();
    clickAndWait();
    const QStringList printed = kxtest::splitLines(QString::fromUtf8(kxtest::runAnalyze({path}).out));
    EXPECT_EQ(kxtest::splitLines(log->text()), printed);
    // Samples are numbered from 1: after the 54 of the session the first low one is 55.
    const qsizetype low = session.size() + 1;
    EXPECT_TRUE(printed.contains(QStringLiteral("[TRST] low at sample %1").arg(low))) << printed.join(u'\n').toStdString();
    EXPECT_FALSE(printed.filter(QStringLiteral("dev1 BYPASS")).isEmpty()) << printed.join(u'\n').toStdString();
}

// A capture of ARM debug traffic: the log runs the command's analysis, so
// it shows the protocol line and the debug port's accesses as the command
// prints them, whether the traffic is a JTAG-DP's or SWD, and a plain JTAG
// capture stays as it always read (checked above).
QByteArray jtagDpSession()
{
    // The chain read of an ARM JTAG-DP, DPACC loaded, CTRL/STAT read and
    // its value fetched through RDBUFF (ACK OK/FAULT is 0b010).
    return kxtest::CaptureBuilder()
        .tms("11111").tms("0100")
        .shift(0xFFFFFFFF, 0x4BA00477, 32)
        .tms("10").tms("1100")
        .shift(0xA, 0x1, 4)
        .tms("10").tms("100")
        .shift(0x3, 0x2, 35)
        .tms("10").tms("100")
        .shift(0x7, (std::uint64_t(0xF0000000) << 3) | 0x2, 35)
        .tms("10")
        .bytes();
}

// Builds SWD traffic by letting a host talk to a simulated target over a recorded wire. The
// JTAG-to-SWD switch stands between two line resets, and the identification register at 0x0 is the
// first one read, as SWD requires after a reset.
QByteArray swdSession()
{
    // Each object is built on the one before it, so the order of these declarations matters.
    kx::armdebug::AdiTarget target;
    kx::armdebug::SwdTarget dp{target};
    kx::armdebug::SwdWire wire{dp};
    kx::armdebug::SwdHost host{wire};
    host.lineReset();
    host.jtagToSwd();
    host.lineReset();
    host.idle(2);
    host.read(false, 0x0);
    host.write(false, 0x8, 0);
    host.read(false, 0x4);
    host.read(false, 0xC);
    host.idle(8);
    const std::vector<std::uint8_t> samples = wire.samples();
    // This constructor copies the bytes, so the result outlives the local vector.
    return QByteArray(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size()));
}

TEST_F(AnalyzeActionTest, ArmDebugTrafficReachesTheLogAsTheCommandPrintsIt)
{
    const struct {
        const char *name;
        QByteArray capture;
        const char *protocol;
        const char *dp;
    } cases[] = {
        {"JTAG-DP", jtagDpSession(), "[Protocol] JTAG", "[DP] read"},
        {"SWD", swdSession(), "[Protocol] SWD", "DPIDR"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        const QString path = use(c.capture, QStringLiteral("debug.jtg"));
        clickAndWait();
        const QStringList printed = kxtest::splitLines(QString::fromUtf8(kxtest::runAnalyze({path}).out));
        EXPECT_EQ(kxtest::splitLines(log->text()), printed);
        // An assertion, because first() below must not be called on an empty list.
        ASSERT_FALSE(printed.isEmpty());
        EXPECT_TRUE(printed.first().startsWith(QLatin1String(c.protocol))) << printed.join(u'\n').toStdString();
        const QStringList dpLines = printed.filter(QStringLiteral("[DP] "));
        EXPECT_FALSE(dpLines.filter(QLatin1String(c.dp)).isEmpty()) << printed.join(u'\n').toStdString();
    }
    // The debug port's lines count against the log's cap as scans do, and
    // the note says which kinds of line it left out.
    action->setLineCap(1);
    // The JTAG-DP session has four scans. One is shown and three are left out, which with two
    // debug lines makes the five of the note.
    const struct {
        const char *name;
        QByteArray capture;
        const char *note;
    } capped[] = {
        {"JTAG-DP", jtagDpSession(), "[Analyze] 5 more lines left out (3 scan and reset, 2 debug; the log shows the first 1)"},
        {"SWD", swdSession(), "[Analyze] 8 more debug lines left out (the log shows the first 1)"},
    };
    for (const auto &c : capped) {
        SCOPED_TRACE(c.name);
        log->clear();
        use(c.capture, QStringLiteral("debug.jtg"));
        clickAndWait();
        const QStringList shown = kxtest::splitLines(log->text());
        // The kinds of line counted against the cap are added up, since the one shown may be a
        // scan or a debug line. The protocol line and the summary do not count.
        EXPECT_EQ(shown.filter(QStringLiteral("[DP] ")).size() + shown.filter(QStringLiteral("[SWD] ")).size()
                      + shown.filter(QStringLiteral("[IR] ")).size() + shown.filter(QStringLiteral("[DR] ")).size(),
                  1)
            << shown.join(u'\n').toStdString();
        const QStringList notes = shown.filter(QStringLiteral("left out"));
        ASSERT_EQ(notes.size(), 1) << shown.join(u'\n').toStdString();
        EXPECT_TRUE(notes.first().startsWith(QLatin1String(c.note))) << notes.first().toStdString();
    }
}

// The progress box moves on debug traffic as on plain scans: the analysis
// the log runs counts every byte it reads, up to the work the box expects.
TEST_F(AnalyzeActionTest, EveryAnalysisTheLogRunsCountsItsProgressToTheEnd)
{
    const struct {
        const char *name;
        QByteArray capture;
    } cases[] = {
        {"plain JTAG", bigCapture(3)},
        {"JTAG-DP", jtagDpSession().repeated(50)},
        {"SWD", swdSession().repeated(50)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = use(c.capture, QStringLiteral("progress.jtg"));
        // Atomic because the analysis takes a pointer to it and counts while another thread may be
        // reading. Here the call is direct, without button or worker, so the value is final once
        // it returns.
        std::atomic<std::int64_t> progress{0};
        kx::analyzer::AnalysisOptions options;
        options.progress = &progress;
        kx::analyzer::LogLines sink;
        const kx::analyzer::AnalysisResult result = kx::analyzer::analyzeAsCommand(path, c.capture.size(), sink, options);
        EXPECT_EQ(result.outcome, kx::analyzer::AnalysisOutcome::Complete);
        // Equality and not a lower bound: falling short would leave the box unfinished, and
        // overshooting would pass its maximum.
        EXPECT_EQ(progress.load(), kx::analyzer::analysisWork(c.capture.size()));
    }
}

TEST_F(AnalyzeActionTest, WorkingFileNotMadeYetOrUnreadable)
{
    // The first path is never written, and reads as an empty capture. The second is a directory,
    // so reading it fails with the system's own error text.
    const struct {
        QString path;
        QStringList lines;
    } cases[] = {
        {dir.filePath(QStringLiteral("1234.jtg")),
         {QStringLiteral("[Analyze] 1234.jtg: 0 samples, 0 TCK rising edges"),
          QStringLiteral("[Summary] 0 scans (0 IR, 0 DR), 0 resets")}},
        {dir.path(),
         {QStringLiteral("[Analyze] %1: cannot be read: Is a directory")
              .arg(QFileInfo(dir.path()).fileName())}},
    };
    for (const auto &c : cases) {
        log->clear();
        // Adopted directly, because use() would create the file.
        capture.adopt(c.path);
        clickAndWait();
        EXPECT_EQ(kxtest::splitLines(log->text()), c.lines);
    }
}

// The link goes on receiving, answering and appending while the worker
// decodes; what arrives after the click is not part of the analysis.
TEST_F(AnalyzeActionTest, SamplesArrivingDuringAnalysisAreCaptured)
{
    constexpr int kRounds = 150000; // 15.9 million samples
    const QByteArray capture = bigCapture(kRounds);
    const QString path = use(capture, QStringLiteral("big.jtg"));
    action->setLineCap(1000);

    QByteArray replies;
    kx::ReceiveRoad receive(this->capture);
    // Each such frame adds its middle byte, 0x05, to the capture and is answered with the two
    // bytes AC 00, as the checks below expect.
    const char frameBytes[] = {char(0xAA), char(0x05), char(0xFA)};
    int delivered = 0;
    int deliveredWhileRunning = 0;
    QTimer feeder;
    // An interval of 0 fires whenever the event loop comes round. The feeder runs on the test's
    // own thread, inside the wait of clickAndWait, so the plain counters need no lock.
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        receive.feed(frameBytes, sizeof frameBytes, replies);
        ++delivered;
        if (action->isRunning())
            ++deliveredWhileRunning;
    });
    feeder.start();
    clickAndWait();
    feeder.stop();

    // Without this the test could pass with the samples all arriving after the analysis had ended.
    EXPECT_GT(deliveredWhileRunning, 0);
    EXPECT_EQ(kx::capture::length(path), capture.size() + delivered);
    // The length is given because the reply contains a zero byte, which would end a C string
    // early.
    EXPECT_EQ(replies, QByteArray("\xAC\x00", 2).repeated(delivered));
    EXPECT_EQ(kx::capture::readRange(path, capture.size(), delivered), QByteArray(delivered, 0x05));

    const QStringList lines = kxtest::splitLines(log->text());
    // The heading, the unknown-state line, the 1000 lines of the cap, the note on what was left
    // out, and the summary.
    ASSERT_EQ(lines.size(), 1 + 1 + 1000 + 1 + 1);
    // Five TMS-high clocks reach Test-Logic-Reset from any state; at two samples a clock that is
    // sample 10.
    EXPECT_EQ(lines[1], QStringLiteral("[Unknown] state unknown until sample 10"));
    // The count is the size before the feeder began, so the appended samples stay out although
    // they are in the same file.
    EXPECT_EQ(lines.first(), QStringLiteral("[Analyze] big.jtg: %1 samples, %2 TCK rising edges")
                                 .arg(capture.size())
                                 .arg(capture.size() / 2));
    // The summary counts the scans the cap hid as well. The first round's reset starts from an
    // unknown state and is not counted, hence one fewer than the rounds.
    EXPECT_EQ(lines.last(), QStringLiteral("[Summary] %1 scans (%2 IR, %2 DR), %3 resets")
                                .arg(2 * kRounds)
                                .arg(kRounds)
                                .arg(kRounds - 1));
}

TEST_F(AnalyzeActionTest, CancelAddsOneLineAndKeepsTheLog)
{
    // Large enough for the worker to be still busy when the cancel button is pressed.
    use(bigCapture(150000), QStringLiteral("big.jtg"));
    log->appendLine(QStringLiteral("[Keep Run-Test/Idle]"));
    const QString before = log->text();
    action->setProgressDelay(0);
    QSignalSpy finished(action.get(), &kx::AnalyzeAction::finished);

    // Started directly and not through clickAndWait, which would run the event loop until the
    // analysis had finished.
    action->run();
    auto *progress = host.findChild<QProgressDialog *>(QStringLiteral("dlgAnalyzeProgress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    auto *cancel = progress->findChild<QPushButton *>();
    ASSERT_NE(cancel, nullptr);
    // The click is handled before it returns, and the checks below run no event loop: cancelling
    // has to be complete by then.
    cancel->click();

    EXPECT_FALSE(action->isRunning());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(log->text(), before + QStringLiteral("[Analyze] big.jtg: cancelled\r\n"));
    EXPECT_FALSE(progress->isVisible());

    // Nothing of the cancelled run lingers: the next click analyses afresh.
    const QString next = use(kxtest::fixture("OneBitBypass").capture);
    // The log is not cleared, so the comparison below skips two lines: the one put there at the
    // start and the one about the cancelling.
    clickAndWait();
    EXPECT_EQ(kxtest::splitLines(log->text()).mid(2),
              kxtest::splitLines(QString::fromUtf8(kxtest::runAnalyze({next}).out)));
}

TEST_F(AnalyzeActionTest, ProgressBoxGoesWhenTheAnalysisEnds)
{
    const QString path = use(kxtest::fixture("ThousandBits").capture);
    // With no delay the box may show even for a short analysis, which gives the check below
    // something to find.
    action->setProgressDelay(0);
    clickAndWait();
    // Passes for a box that is hidden as well as for one already deleted.
    for (const QProgressDialog *p : host.findChildren<QProgressDialog *>())
        EXPECT_FALSE(p->isVisible());
    EXPECT_EQ(kxtest::splitLines(log->text()),
              kxtest::splitLines(QString::fromUtf8(kxtest::runAnalyze({path}).out)));
}

} // namespace
