// OpenOCD 0.12 drives the JTAG-DP model in a two-device chain through
// remote_bitbang, as device 0 (as on an STM32) and as device 1 behind a
// boundary-scan TAP; the decode down to memory and core registers is
// checked against what OpenOCD printed and the model's record.
#include "analyze_command.h"
#include "jsonl_records.h"
#include "jtag_dp_session.h"
#include "reduced_capture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace kx::armdebug {
namespace {


// The decode with these options, checked against the session.
void expectDecodeMatches(const JtagSession &session, const QStringList &options, int dpDevice)
{
    const kxtest::jtag::OpenOcdRun &run = session.run;
    const AdiTarget &target = *session.target;
    const QString &capture = session.capture;
    const kxtest::CommandRun decode =
        kxtest::runAnalyze(QStringList{QStringLiteral("--format"), QStringLiteral("jsonl")} + options + QStringList{capture});
    ASSERT_EQ(decode.exitCode, 0) << decode.err.constData();
    std::vector<Record> records;
    for (const QByteArray &line : decode.out.split('\n'))
        if (!line.isEmpty())
            records.push_back(QJsonDocument::fromJson(line).object());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().value(QLatin1String("protocol")).toString(), QLatin1String("jtag"));
    EXPECT_FALSE(inWireOrder(records, {"scan"}).empty()) << "layer all keeps the scans";

    // Every access as the model took it, in the order of the wire.
    const std::vector<Record> accesses = inWireOrder(records, {"dp", "ap"});
    const std::vector<ModelAccess> &model = target.accesses();
    ASSERT_EQ(accesses.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        const Record &r = accesses[i];
        SCOPED_TRACE(QJsonDocument(r).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(r.value(QLatin1String("transport")).toString(), QLatin1String("jtag"));
        EXPECT_EQ(r.value(QLatin1String("device")).toInt(), dpDevice);
        EXPECT_EQ(r.value(QLatin1String("type")).toString() == QLatin1String("ap"), model[i].ap);
        EXPECT_EQ(r.value(QLatin1String("op")).toString() == QLatin1String("read"), model[i].read);
        EXPECT_EQ(hexValue(r.value(QLatin1String("addr"))), static_cast<std::uint32_t>(model[i].address));
        if (!r.value(QLatin1String("value")).isNull() && model[i].ack == TargetAck::Ok) {
            EXPECT_EQ(hexValue(r.value(QLatin1String("value"))), model[i].value);
        }
    }
    std::vector<Record> memory;
    for (const Record &r : inWireOrder(records, {"mem"}))
        if (!r.value(QLatin1String("value")).isNull())
            memory.push_back(r);
    ASSERT_EQ(memory.size(), target.memory().size());
    for (std::size_t i = 0; i < memory.size(); ++i) {
        SCOPED_TRACE(QJsonDocument(memory[i]).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(hexValue(memory[i].value(QLatin1String("addr"))), target.memory()[i].address);
        EXPECT_EQ(hexValue(memory[i].value(QLatin1String("value"))), target.memory()[i].value);
        EXPECT_EQ(memory[i].value(QLatin1String("size")).toInt(), target.memory()[i].size);
    }

    // What OpenOCD printed: "0x20000000: 02255100 ..." and "r0 (/32): 0x40011000".
    std::map<std::uint32_t, std::uint32_t> read;
    for (const Record &m : memory)
        if (m.value(QLatin1String("op")).toString() == QLatin1String("read"))
            read[hexValue(m.value(QLatin1String("addr")))] = hexValue(m.value(QLatin1String("value")));
    const QRegularExpression dump(QStringLiteral("^0x([0-9a-f]{8}): ((?:[0-9a-f]+ )+)$"), QRegularExpression::MultilineOption);
    int values = 0;
    for (auto match = dump.globalMatch(run.output); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        std::uint32_t address = m.captured(1).toUInt(nullptr, 16);
        for (const QString &value : m.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            EXPECT_EQ(read[address], value.toUInt(nullptr, 16)) << std::hex << address;
            address += static_cast<std::uint32_t>(value.size() / 2);
            ++values;
        }
    }
    EXPECT_EQ(values, 8 + 6);
    std::map<QString, std::uint32_t> registers;
    for (const Record &c : inWireOrder(records, {"core"}))
        if (c.value(QLatin1String("op")).toString() == QLatin1String("read"))
            registers.emplace(c.value(QLatin1String("reg")).toString(), hexValue(c.value(QLatin1String("value"))));
    const QRegularExpression reg(QStringLiteral("^(r0|sp) \\(/32\\): 0x([0-9a-f]{8})$"), QRegularExpression::MultilineOption);
    int printed = 0;
    for (auto match = reg.globalMatch(run.output); match.hasNext(); ++printed) {
        const QRegularExpressionMatch m = match.next();
        EXPECT_EQ(registers[m.captured(1)], m.captured(2).toUInt(nullptr, 16)) << qPrintable(m.captured(1));
    }
    EXPECT_EQ(printed, 2) << qPrintable(run.output);
    EXPECT_EQ(target.ramWord(0x20000084), 0x5EED1234u);
}

// Without --layer, a capture with debug-port traffic shows it (the default
// is all); the DP is found by its IDCODE wherever it sits, or where the
// user puts it.
TEST(OpenOcdJtagDp, MemoryAndRegistersThroughTheChainAreWhatOpenOcdPrinted)
{
    if (kxtest::jtag::openOcdProgram().isEmpty())
        GTEST_SKIP() << "openocd is not installed (scripts/install-deps installs it)";
    struct Case {
        int dpDevice;
        QStringList options;
    };
    const Case cases[] = {
        {0, {}},
        {0, {QStringLiteral("--layer"), QStringLiteral("all")}},
        {1, {}},
        {1, {QStringLiteral("--chain"), QStringLiteral("5,4")}},
        {1, {QStringLiteral("--chain"), QStringLiteral("5,4"), QStringLiteral("--dp-device"), QStringLiteral("1")}},
    };
    std::map<int, JtagSession> sessions;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "DP device " << c.dpDevice << " " << qPrintable(c.options.join(' ')));
        auto at = sessions.find(c.dpDevice);
        if (at == sessions.end()) {
            at = sessions.emplace(c.dpDevice, runJtagDpSession(c.dpDevice)).first;
            ASSERT_TRUE(at->second.run.started);
            ASSERT_EQ(at->second.run.exitCode, 0) << qPrintable(at->second.run.output);
        }
        expectDecodeMatches(at->second, c.options, c.dpDevice);
    }

    // A DP put where it is not gives no access, rather than bypass bits taken for one.
    const kxtest::CommandRun wrong = kxtest::runAnalyze({QStringLiteral("--format"), QStringLiteral("jsonl"),
                                                         QStringLiteral("--layer"), QStringLiteral("dap"),
                                                         QStringLiteral("--dp-device"), QStringLiteral("0"),
                                                         sessions.at(1).capture});
    ASSERT_EQ(wrong.exitCode, 0) << wrong.err.constData();
    EXPECT_FALSE(wrong.out.contains("\"type\":\"dp\"")) << wrong.out.left(400).constData();
}

// The JTAG-DP's records of a reduced capture, and a range over them, are
// in the original capture's numbers, as its scans are.
TEST(OpenOcdJtagDp, AReducedCaptureNumbersItsRecordsAsTheOriginalDid)
{
    if (kxtest::jtag::openOcdProgram().isEmpty())
        GTEST_SKIP() << "openocd is not installed (scripts/install-deps installs it)";
    const JtagSession session = runJtagDpSession(0);
    ASSERT_TRUE(session.run.started);
    ASSERT_EQ(session.run.exitCode, 0) << qPrintable(session.run.output);
    QFile file(session.capture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    expectReducedDecodesAsStretched(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), *session.dir);
}

} // namespace
} // namespace kx::armdebug
