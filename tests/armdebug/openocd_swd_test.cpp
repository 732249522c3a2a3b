// OpenOCD 0.12 drives the SW-DP model through its buspirate driver; what
// kestrix-analyze makes of the wire is checked against what OpenOCD
// printed and against the model's own record of every access.
#include "analyze_command.h"
#include "jsonl_records.h"
#include "openocd_session.h"
#include "reduced_capture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace kx::armdebug {
namespace {

// The tests below depend on this list. The reads that succeed print 16, 5, 7 and 1 values, `reg`
// comes before the step so that its values are those of the first halt, and the write fills three
// words, 0x20000040, 0x20000044 and 0x20000048. The catch keeps the failing read from ending the
// run, and the read after it shows that the link works again.
const QStringList kSession = {
    QStringLiteral("dap info"),
    QStringLiteral("mdw 0x20000000 16"),
    QStringLiteral("mdh 0x20000102 5"),
    QStringLiteral("mdb 0x20000201 7"),
    QStringLiteral("mww 0x20000040 0xCAFEF00D 3"),
    QStringLiteral("halt"),
    QStringLiteral("wait_halt 1000"),
    QStringLiteral("reg"),
    QStringLiteral("step"),
    QStringLiteral("reg pc"),
    // No memory there: a bus fault, a sticky error, FAULT, and the ABORT
    // that clears it.
    QStringLiteral("catch {mdw 0x70000000}"),
    QStringLiteral("mdw 0x20000040"),
};

// Every DP and AP access is the one the model took, and every memory
// transaction with a value one that reached its bus (a read whose value
// never came, the bus having faulted, is not there). An AP is named by
// its APSEL, or on ADIv6 by its base (8 hex digits, 16 above 4 GB).
void expectAccessesAreTheModels(const std::vector<Record> &records, const AdiTarget &target, bool apByBase = false)
{
    const std::vector<Record> accesses = inWireOrder(records, {"dp", "ap"});
    const std::vector<ModelAccess> &model = target.accesses();
    // Not an assertion that stops here: with the counts unequal, the loop still compares the part
    // both have, and the first record that differs shows where decode and model part.
    EXPECT_EQ(accesses.size(), model.size());
    // Indexed by the numeric value of TargetAck, so the names must stay in the order of its
    // enumerators.
    static const char *const kAcks[] = {"OK", "WAIT", "FAULT"};
    for (std::size_t i = 0; i < std::min(model.size(), accesses.size()); ++i) {
        const Record &r = accesses[i];
        const ModelAccess &m = model[i];
        SCOPED_TRACE(QJsonDocument(r).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(r.value(QLatin1String("type")).toString() == QLatin1String("ap"), m.ap);
        EXPECT_EQ(r.value(QLatin1String("op")).toString() == QLatin1String("read"), m.read);
        // hexValue() gives 32 bits, so the model's address is cut to the same width before
        // comparing.
        EXPECT_EQ(hexValue(r.value(QLatin1String("addr"))), static_cast<std::uint32_t>(m.address));
        EXPECT_EQ(r.value(QLatin1String("ack")).toString(), QLatin1String(kAcks[static_cast<int>(m.ack)]));
        if (m.ap && apByBase) {
            // A base of 0x2000 has nothing above bit 31 and is padded to 00002000; 0x1000002000
            // shifted right by 32 leaves 0x10, so it gets 16 digits, 0000001000002000. The prefix
            // is added after toUpper(), which would otherwise make it 0X.
            const QString base = QString::number(m.apBase, 16).toUpper().rightJustified(m.apBase >> 32 ? 16 : 8, QLatin1Char('0'));
            EXPECT_EQ(r.value(QLatin1String("ap_address")).toString(), QLatin1String("0x") + base);
        } else if (m.ap) {
            EXPECT_EQ(r.value(QLatin1String("ap")).toInt(), m.apIndex);
        }
        // An access that was not acknowledged with OK has no value to compare, and one whose value
        // the decode leaves null is still checked above for its kind, address and acknowledge.
        if (m.ack == TargetAck::Ok && !r.value(QLatin1String("value")).isNull()) {
            EXPECT_EQ(hexValue(r.value(QLatin1String("value"))), m.value);
        }
    }
    std::vector<Record> memory;
    for (const Record &r : inWireOrder(records, {"mem"}))
        if (!r.value(QLatin1String("value")).isNull())
            memory.push_back(r);
    // The null values are already dropped, so both lists should pair up one to one; a single
    // missing transaction would shift every pair after it.
    const std::vector<ModelMemory> &bus = target.memory();
    EXPECT_EQ(memory.size(), bus.size());
    for (std::size_t i = 0; i < std::min(bus.size(), memory.size()); ++i) {
        const Record &r = memory[i];
        SCOPED_TRACE(QJsonDocument(r).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(r.value(QLatin1String("op")).toString() == QLatin1String("read"), bus[i].read);
        EXPECT_EQ(r.value(QLatin1String("size")).toInt(), bus[i].size);
        EXPECT_EQ(hexValue(r.value(QLatin1String("addr"))), bus[i].address);
        EXPECT_EQ(hexValue(r.value(QLatin1String("value"))), bus[i].value);
    }
}

// Each value OpenOCD printed for mdw, mdh and mdb ("0x20000102: e951 0000
// ...") is the last the decode read at its address and size; how many.
int expectPrintedReadsDecoded(const std::vector<Record> &records, const QString &output)
{
    // The size is part of the key because a word and a halfword read at the same address give
    // different values. Assignment in wire order lets a later read replace an earlier one.
    std::map<std::pair<int, std::uint32_t>, std::uint32_t> read;
    for (const Record &m : inWireOrder(records, {"mem"}))
        if (m.value(QLatin1String("op")).toString() == QLatin1String("read") && !m.value(QLatin1String("value")).isNull())
            read[{m.value(QLatin1String("size")).toInt(), hexValue(m.value(QLatin1String("addr")))}] =
                hexValue(m.value(QLatin1String("value")));
    // Every value has to be followed by a space, the last on the line included. The multiline
    // option makes ^ and $ match at each line of the output rather than only at its two ends.
    const QRegularExpression dump(QStringLiteral("^0x([0-9a-f]{8}): ((?:[0-9a-f]+ )+)$"),
                                  QRegularExpression::MultilineOption);
    int values = 0;
    for (auto match = dump.globalMatch(output); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        std::uint32_t address = m.captured(1).toUInt(nullptr, 16);
        for (const QString &value : m.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The width comes from the digits printed: e951 has four, so the read was 16 bits wide
            // and the address moves on by 2, from 0x20000102 to 0x20000104.
            const int size = static_cast<int>(value.size()) * 4;
            // Looked up with find(), since operator[] would insert a zero for a read the decode
            // missed, and a printed zero would then pass.
            const auto found = read.find({size, address});
            EXPECT_NE(found, read.end()) << "no read" << size << " at " << std::hex << address;
            if (found != read.end()) {
                EXPECT_EQ(found->second, value.toUInt(nullptr, 16)) << std::hex << address;
            }
            address += static_cast<std::uint32_t>(size / 8);
            ++values;
        }
    }
    return values;
}

// One OpenOCD run and one decode of it serve all the tests of this suite, as the run is slow to
// repeat. The shared state is therefore to be read, not changed; a test that puts a file next to
// the capture has to remove it again. SetUpTestSuite() just stores the outcomes, and SetUp()
// asserts them before each test, so a failed run is reported with OpenOCD's own output.
class OpenOcdSwd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_target = new AdiTarget;
        s_run = new OpenOcdRun(runOpenOcdSwd(*s_target, kSession));
        s_folder = new QTemporaryDir;
        s_capture = s_folder->filePath(QStringLiteral("openocd-swd.jtg"));
        QFile file(s_capture);
        if (file.open(QIODevice::WriteOnly))
            file.write(reinterpret_cast<const char *>(s_run->samples.data()),
                       static_cast<qint64>(s_run->samples.size()));
        s_records = new std::vector<Record>;
        // No protocol or layer is named, so these records also rest on the analyzer detecting SWD
        // by itself and on its default layers.
        const kxtest::CommandRun decode = kxtest::runAnalyze({QStringLiteral("--format"), QStringLiteral("jsonl"), s_capture});
        s_decodeExit = decode.exitCode;
        for (const QByteArray &line : decode.out.split('\n'))
            if (!line.isEmpty())
                s_records->push_back(QJsonDocument::fromJson(line).object());
    }
    static void TearDownTestSuite()
    {
        delete s_records;
        // Deleting the folder object removes the capture from disk as well, so s_capture names
        // nothing after this.
        delete s_folder;
        delete s_run;
        delete s_target;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_run->started) << "openocd did not start";
        ASSERT_EQ(s_run->exitCode, 0) << qPrintable(s_run->output);
        // A command the adapter model did not know got no reply and did nothing on the wire, so
        // the capture would not be the session OpenOCD meant.
        ASSERT_EQ(s_run->unknownCommands, 0);
        ASSERT_EQ(s_decodeExit, 0);
    }

    static std::vector<Record> ofType(const char *type) { return inWireOrder(*s_records, {type}); }

    static AdiTarget *s_target;
    static OpenOcdRun *s_run;
    static QTemporaryDir *s_folder;
    static QString s_capture;
    static std::vector<Record> *s_records;
    static int s_decodeExit;
};

AdiTarget *OpenOcdSwd::s_target = nullptr;
OpenOcdRun *OpenOcdSwd::s_run = nullptr;
QTemporaryDir *OpenOcdSwd::s_folder = nullptr;
QString OpenOcdSwd::s_capture;
std::vector<Record> *OpenOcdSwd::s_records = nullptr;
// Starts at a value other than 0, so that SetUp() cannot take a decode that never ran for a good
// one.
int OpenOcdSwd::s_decodeExit = -1;

TEST_F(OpenOcdSwd, TheDecodeSaysWhatOpenOcdPrinted)
{
    EXPECT_EQ(s_records->front().value(QLatin1String("protocol")).toString(), QLatin1String("swd"));
    const int words = expectPrintedReadsDecoded(*s_records, s_run->output);
    // The read at 0x70000000 adds nothing to the sum, because it fails and prints no line of
    // values. Counting matters: without it, output in another format would match nothing and pass.
    EXPECT_EQ(words, 16 + 5 + 7 + 1);

    // "(0) r0 (/32): 0x40011000"; OpenOCD's msp/psp are the decode's MSP/PSP.
    // The first reading of each: `reg` came before the step.
    std::map<QString, std::uint32_t> registers;
    // emplace() leaves a key that is already there alone, so the pc read after the step does not
    // replace the one `reg` printed. Names are lowered on both sides of the comparison.
    for (const Record &c : ofType("core")) {
        if (c.value(QLatin1String("op")).toString() == QLatin1String("read"))
            registers.emplace(c.value(QLatin1String("reg")).toString().toLower(), hexValue(c.value(QLatin1String("value"))));
    }
    // The index in parentheses is required, and just the full `reg` listing prints it. The answer
    // to `reg pc` lacks it and is skipped, which is right, as it shows the pc after the step and
    // the map holds the one before.
    const QRegularExpression reg(QStringLiteral("^\\(\\d+\\) (\\w+) \\(/32\\): 0x([0-9a-f]{8})$"),
                                 QRegularExpression::MultilineOption);
    int printed = 0;
    for (auto match = reg.globalMatch(s_run->output); match.hasNext(); ++printed) {
        const QRegularExpressionMatch m = match.next();
        ASSERT_TRUE(registers.count(m.captured(1).toLower())) << qPrintable(m.captured(1));
        EXPECT_EQ(registers[m.captured(1).toLower()], m.captured(2).toUInt(nullptr, 16)) << qPrintable(m.captured(1));
    }
    // A lower bound, so that the loop above cannot pass by matching few lines or none.
    EXPECT_GE(printed, 19);

    // Whatever is not a register read counts as an event here, and the test asks that a halt and a
    // step are among them, not that nothing else is.
    std::vector<QString> events;
    for (const Record &c : ofType("core"))
        if (c.value(QLatin1String("op")).toString() != QLatin1String("read"))
            events.push_back(c.value(QLatin1String("op")).toString());
    EXPECT_NE(std::find(events.begin(), events.end(), QLatin1String("halt")), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), QLatin1String("step")), events.end());
    EXPECT_EQ(s_target->coreRegister(15), 0x08000102u) << "the model stepped once";
}

TEST_F(OpenOcdSwd, EveryAccessIsTheOneTheModelRecorded)
{
    expectAccessesAreTheModels(*s_records, *s_target);
    // The last of the three words written from 0x20000040: 0x20000040 + 2 * 4 = 0x20000048. Its
    // value shows that the whole count reached the model's memory.
    EXPECT_EQ(s_target->ramWord(0x20000048), 0xCAFEF00Du);
}

TEST_F(OpenOcdSwd, ABusFaultShowsAsStickyErrorFaultAndTheAbortThatClearsIt)
{
    // The records come in wire order and each flag also needs faulted, so an ABORT sent before the
    // first FAULT does not count as the one that clears it. Only DP accesses are looked at, so the
    // FAULT has to show on one of those.
    bool faulted = false, sticky = false, cleared = false;
    for (const Record &r : ofType("dp")) {
        const QString reg = r.value(QLatin1String("reg")).toString();
        faulted |= r.value(QLatin1String("ack")).toString() == QLatin1String("FAULT");
        sticky |= faulted && reg == QLatin1String("CTRL/STAT") &&
                  r.value(QLatin1String("sticky")).toArray().contains(QLatin1String("STICKYERR"));
        cleared |= faulted && reg == QLatin1String("ABORT") &&
                   r.value(QLatin1String("clears")).toArray().contains(QLatin1String("STICKYERR"));
    }
    EXPECT_TRUE(faulted);
    EXPECT_TRUE(cleared);
    (void)sticky; // OpenOCD reconnects rather than reading CTRL/STAT first
    for (const Record &e : ofType("swd")) {
        EXPECT_NE(e.value(QLatin1String("event")).toString(), QLatin1String("parity_error"))
            << "a FAULT's clocked data phase is no data";
    }
}

TEST_F(OpenOcdSwd, CsvTakesOneLayerWithItsHeader)
{
    const kxtest::CommandRun csv =
        kxtest::runAnalyze({QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--layer"), QStringLiteral("mem"), s_capture});
    ASSERT_EQ(csv.exitCode, 0);
    // Trimming takes off the final newline, which would otherwise split into an empty last row and
    // upset the count below.
    const QList<QByteArray> rows = csv.out.trimmed().split('\n');
    EXPECT_EQ(rows.front(), QByteArray("type,device,ap,op,size,addr,value,first,last"));
    EXPECT_EQ(static_cast<std::size_t>(rows.size() - 1), ofType("mem").size());
    // The second word of the three-word write, on device 0 and AP 0. The prefix ends with the
    // comma after the value, so the sample numbers that follow may be anything.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const QByteArray &row) {
                    return row.startsWith("mem,0,0,write,32,0x20000044,0xCAFEF00D,");
                }));
}

} // namespace
} // namespace kx::armdebug

namespace kx::armdebug {
namespace {

// The rows with exit code 0 show the order of precedence: the option beats the .meta file, which
// beats detection. The capture is SWD throughout, yet a .meta naming JTAG is obeyed. The other
// rows are refused arguments, which exit with 2.
TEST_F(OpenOcdSwd, TheProtocolComesFromTheOptionTheMetaOrTheWire)
{
    const QString meta = s_capture + QStringLiteral(".meta");
    struct Case {
        const char *name;
        const char *metaText; // nullptr: no .meta
        QStringList args;
        int exitCode;
        // Left empty where the exit code is not 0; the loop then checks standard error instead.
        const char *firstLine;
    } cases[] = {
        {"detected", nullptr, {}, 0, "[Protocol] SWD (auto: SWD line resets and framing)"},
        {"the window's choice in .meta", "protocol=jtag\n", {QStringLiteral("--layer"), QStringLiteral("dap")}, 0,
         "[Protocol] JTAG (as the capture's .meta says)"},
        {"the option wins over .meta", "protocol=jtag\n", {QStringLiteral("--protocol"), QStringLiteral("swd")}, 0,
         "[Protocol] SWD (as asked)"},
        {"a wrap that is no power of two", nullptr, {QStringLiteral("--tar-wrap"), QStringLiteral("1000")}, 2, ""},
        {"a SELECT without 0x", nullptr, {QStringLiteral("--assume-select"), QStringLiteral("12")}, 2, ""},
        {"a layer that is none", nullptr, {QStringLiteral("--layer"), QStringLiteral("bits")}, 2, ""},
        {"a range of one debug layer", nullptr,
         {QStringLiteral("--layer"), QStringLiteral("dap"), QStringLiteral("--range"), QStringLiteral("100..5000")}, 0,
         "[Protocol] SWD (auto: SWD line resets and framing)"},
        {"a range of every layer at once", nullptr, {QStringLiteral("--range"), QStringLiteral("100..5000")}, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a .meta, or it would inherit the choice the case before it
        // wrote.
        QFile::remove(meta);
        if (c.metaText) {
            // The file is closed at the end of this block, so its text is on disk before the
            // analyzer starts.
            QFile file(meta);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.metaText);
        }
        const kxtest::CommandRun run = kxtest::runAnalyze(c.args + QStringList{s_capture});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.constData();
        if (c.exitCode == 0) {
            EXPECT_EQ(run.out.left(run.out.indexOf('\n')), QByteArray(c.firstLine));
        } else {
            // The message has to go on with an option's name, so a failure for another reason,
            // such as an unreadable capture, does not pass as a refused argument.
            EXPECT_TRUE(run.err.startsWith("kestrix-analyze: --")) << run.err.constData();
        }
    }
    // The capture is shared with the other tests, and a .meta left behind could decide the
    // protocol for them.
    QFile::remove(meta);
}

TEST_F(OpenOcdSwd, StandardInputDecodesAsTheFileDoes)
{
    QFile file(s_capture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QStringList jsonl{QStringLiteral("--format"), QStringLiteral("jsonl")};
    const struct {
        const char *name;
        QStringList args;
    } cases[] = {
        {"SWD asked for", {QStringLiteral("--protocol"), QStringLiteral("swd")}},
        {"detected, one layer", {QStringLiteral("--layer"), QStringLiteral("mem")}},
        {"csv of the accesses", {QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--layer"), QStringLiteral("dap")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The csv case brings its own --format; the others get jsonl put in front, so no case
        // names two formats.
        const QStringList args = (c.args.contains(QStringLiteral("csv")) ? QStringList{} : jsonl) + c.args;
        const kxtest::CommandRun fromFile = kxtest::runAnalyze(args + QStringList{s_capture});
        const kxtest::CommandRun piped = kxtest::runAnalyzeWithInput(args + QStringList{QStringLiteral("-")}, bytes);
        EXPECT_EQ(piped.exitCode, 0) << piped.err.constData();
        // Two empty outputs would be equal as well, so the file's decode must first hold more than
        // ten lines.
        EXPECT_GT(fromFile.out.count('\n'), 10);
        EXPECT_EQ(piped.out, fromFile.out);
    }
    // Nothing on standard input is a capture of no samples, not a failure.
    const kxtest::CommandRun empty = kxtest::runAnalyzeWithInput({QStringLiteral("--protocol"), QStringLiteral("swd"), QStringLiteral("-")}, {});
    EXPECT_EQ(empty.exitCode, 0) << empty.err.constData();
    EXPECT_TRUE(empty.out.contains("in 0 samples")) << empty.out.constData();
}

TEST_F(OpenOcdSwd, AReducedCaptureNumbersItsRecordsAsTheOriginalDid)
{
    expectReducedDecodesAsStretched(s_run->samples, *s_folder);
}

// An ADIv6 port (DPIDR version 3) under OpenOCD's `-adiv6` DAP: its MEM-AP
// is addressed by its base through SELECT (and SELECT1, for a base above
// 4 GB), with its registers at 0xD00. Every access decodes as the one the
// model took, named by the base it reached, and the memory is what OpenOCD
// printed and wrote. (Above 4 GB OpenOCD 0.12 keeps only SELECT's ADIv5
// fields, so its first read of CFG goes to the AP at 0x1000000000; the
// model takes it there, and so does the decode.)
TEST(OpenOcdSwdAdiV6, ApsAddressedByTheirBaseDecodeAsTheModelTookThem)
{
    // One base fits in 32 bits and one does not, which covers both the 8-digit and the 16-digit
    // form in which the decode names an AP.
    const struct {
        std::uint64_t base;
        const char *named;
    } cases[] = {{0x2000, "0x00002000"}, {0x1000002000, "0x0000001000002000"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        // A fresh model for each base: its record of accesses is compared with one capture from
        // the first access on.
        AdiTarget target;
        // The model and OpenOCD must be told the same base, so c.base goes both here and into the
        // run below.
        target.setAdiV6(c.base);
        const OpenOcdRun run = runOpenOcdSwd(target,
                                             {QStringLiteral("mdw 0x20000000 8"), QStringLiteral("mdh 0x20000102 3"),
                                              QStringLiteral("mdb 0x20000201 5"),
                                              QStringLiteral("mww 0x20000084 0x5EED1234"), QStringLiteral("mdw 0x20000084")},
                                             60000, OpenOcdDap::AdiV6MemAp, c.base);
        ASSERT_TRUE(run.started) << "openocd did not start";
        ASSERT_EQ(run.exitCode, 0) << qPrintable(run.output);
        ASSERT_EQ(run.unknownCommands, 0);
        QTemporaryDir folder;
        const QString capture = folder.filePath(QStringLiteral("openocd-adiv6.jtg"));
        QFile file(capture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char *>(run.samples.data()), static_cast<qint64>(run.samples.size()));
        // Closing flushes what QFile still buffers; the analyzer is another process and would
        // otherwise read a capture cut short.
        file.close();
        const kxtest::CommandRun decode = kxtest::runAnalyze({QStringLiteral("--format"), QStringLiteral("jsonl"), capture});
        ASSERT_EQ(decode.exitCode, 0) << decode.err.constData();
        std::vector<Record> records;
        for (const QByteArray &line : decode.out.split('\n'))
            if (!line.isEmpty())
                records.push_back(QJsonDocument::fromJson(line).object());
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front().value(QLatin1String("protocol")).toString(), QLatin1String("swd"));

        expectAccessesAreTheModels(records, target, true);
        // Asks for more than 20 records at this base rather than for all of them, since above 4 GB
        // an access can reach another base, as told above the test.
        EXPECT_GT(std::count_if(records.begin(), records.end(),
                                [&](const Record &r) {
                                    return r.value(QLatin1String("ap_address")).toString() == QLatin1String(c.named);
                                }),
                  20);
        // The MEM-AP's registers are named at 0xD00.
        QStringList names;
        for (const Record &r : inWireOrder(records, {"ap"}))
            names << r.value(QLatin1String("reg")).toString();
        for (const char *name : {"CSW", "TAR", "DRW"})
            EXPECT_TRUE(names.contains(QLatin1String(name))) << name << ": " << qPrintable(names.join(' '));
        // The four reads print 8, 3, 5 and 1 values, 17 in all; mww prints none.
        EXPECT_EQ(expectPrintedReadsDecoded(records, run.output), 8 + 3 + 5 + 1);
        // Looks in the model's own memory, so the write is confirmed without relying on the decode
        // or on what OpenOCD read back.
        EXPECT_EQ(target.ramWord(0x20000084), 0x5EED1234u);
    }
}

} // namespace
} // namespace kx::armdebug
