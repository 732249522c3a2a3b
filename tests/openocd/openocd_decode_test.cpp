#include "openocd_session.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace kxtest::jtag;

namespace {

const QStringList kDeclaredTaps = {
    QStringLiteral("jtag newtap dp tap -irlen 4 -expected-id 0x4ba00477"),
    QStringLiteral("jtag newtap plain tap -irlen 5"),
    QStringLiteral("jtag newtap bs tap -irlen 5 -expected-id 0x06414041"),
};

class OpenOcdDecodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (openOcdProgram().isEmpty())
            GTEST_SKIP() << "openocd is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

// Every complete scan the decode reports is one the model saw, in order,
// with the same bits in and out.
void expectScansMatch(const std::vector<QJsonObject> &decoded, const std::vector<ScanRecord> &model,
                      std::size_t firstModelScan = 0, std::int64_t samplesCut = 0)
{
    ASSERT_EQ(decoded.size(), model.size() - firstModelScan);
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const ScanRecord &want = model[firstModelScan + i];
        const QJsonObject &got = decoded[i];
        SCOPED_TRACE(testing::Message() << "scan " << i);
        EXPECT_EQ(got.value("reg").toString(), want.ir ? "IR" : "DR");
        EXPECT_EQ(got.value("bits").toInt(), static_cast<int>(want.tdi.size()));
        if (!want.tdi.empty()) {
            EXPECT_EQ(got.value("tdi").toString().toStdString(), "0x" + hexOf(want.tdi));
            EXPECT_EQ(got.value("tdo").toString().toStdString(), "0x" + hexOf(want.tdo));
        }
        EXPECT_EQ(got.value("update").toInteger(), want.updateSample - samplesCut);
    }
}

std::vector<QJsonObject> completeScans(const std::vector<QJsonObject> &records)
{
    std::vector<QJsonObject> out;
    for (const QJsonObject &r : recordsOf(records, "scan"))
        if (r.value("complete").toBool())
            out.push_back(r);
    return out;
}

// The IDCODEs OpenOCD says it found, in its order (nearest TDO first).
std::vector<QString> idcodesOpenOcdFound(const QString &output)
{
    std::vector<QString> found;
    static const QRegularExpression kFound(QStringLiteral("tap/device found: (0x[0-9a-fA-F]{8})"));
    for (auto it = kFound.globalMatch(output); it.hasNext();)
        found.push_back(it.next().captured(1).toUpper().replace("0X", "0x"));
    return found;
}

} // namespace

TEST_F(OpenOcdDecodeTest, DeclaredChainWithScansOfManyLengthsDecodesAsTheModelSawIt)
{
    JtagChain chain = threeDeviceChain();
    QStringList commands = kDeclaredTaps;
    commands << "init"
             << "irscan dp.tap 0xE" << "drscan dp.tap 32 0"
             << "irscan dp.tap 0xA" << "drscan dp.tap 35 0x123456789"
             << "irscan bs.tap 0x1" << "drscan bs.tap 32 0"
             << "pathmove RUN/IDLE DRSELECT DRCAPTURE DREXIT1 DRUPDATE RUN/IDLE" // no bits
             << "irscan dp.tap 0xA" << "drscan dp.tap 300 0"
             << "runtest 20"
             // pathmove goes from the current state to a stable one.
             << "pathmove RUN/IDLE DRSELECT DRCAPTURE DREXIT1 DRPAUSE" << "pathmove DRPAUSE DREXIT2 DRSHIFT"
             << "pathmove DRSHIFT DREXIT1 DRUPDATE RUN/IDLE"
             << "pathmove RUN/IDLE DRSELECT IRSELECT IRCAPTURE IREXIT1 IRPAUSE" << "pathmove IRPAUSE IREXIT2 IRSHIFT"
             << "pathmove IRSHIFT IREXIT1 IRUPDATE RUN/IDLE"
             << "shutdown";
    const Session session = runSession(chain, dir, commands);
    ASSERT_TRUE(session.openocd.started);
    ASSERT_FALSE(session.capture.empty()) << session.openocd.output.toStdString();
    const QString path = writeCapture(dir, "declared.jtg", session.capture);
    const std::vector<QJsonObject> records = decodeJsonl(path);
    ASSERT_EQ(session.openocd.exitCode, 0) << session.openocd.output.toStdString();
    ASSERT_EQ(session.scans.size(), 13u); // init reads the chain and checks the IR lengths
    expectScansMatch(completeScans(records), session.scans);
    // OpenOCD found the devices with IDCODEs; the decode's chain read agrees.
    const std::vector<QString> found = idcodesOpenOcdFound(session.openocd.output);
    EXPECT_EQ(found, (std::vector<QString>{"0x4BA00477", "0x06414041"})) << session.openocd.output.toStdString();
    const std::vector<QJsonObject> chains = recordsOf(records, "chain");
    ASSERT_FALSE(chains.empty());
    EXPECT_EQ(chains.front().value("devices").toInt(), 3);
}

// With no taps declared OpenOCD probes the chain and suggests a newtap line
// per device; Kestrix's lines for the same session are the same, and each
// scan after them is split per device as the model saw it.
TEST_F(OpenOcdDecodeTest, AutoprobedChainGivesOpenOcdsOwnDeclarationsAndPerDeviceScans)
{
    JtagChain chain = threeDeviceChain();
    const Session session = runSession(chain, dir,
                                       {"init", "irscan auto0.tap 0xA", "drscan auto0.tap 35 0x2468ACE", "shutdown"});
    ASSERT_EQ(session.openocd.exitCode, 0) << session.openocd.output.toStdString();
    QStringList suggested;
    static const QRegularExpression kUse(QStringLiteral("use \"(jtag newtap [^\"]*)\""));
    // OpenOCD writes a zero id for a device without an IDCODE, which it
    // takes as "any"; Kestrix leaves the option out.
    for (auto it = kUse.globalMatch(session.openocd.output); it.hasNext();)
        suggested << it.next().captured(1).remove(QStringLiteral(" -expected-id 0x00000000"));
    ASSERT_EQ(suggested.size(), 3) << session.openocd.output.toStdString();

    const QString path = writeCapture(dir, "auto.jtg", session.capture);
    const std::vector<QJsonObject> records = decodeJsonl(path);
    expectScansMatch(completeScans(records), session.scans);
    QStringList declared;
    for (const QJsonObject &fit : recordsOf(records, "ir_lengths"))
        for (const QJsonValue tap : fit.value("taps").toArray())
            declared << tap.toObject().value("openocd").toString();
    EXPECT_EQ(declared.join(QLatin1Char(10)).toLower().toStdString(), suggested.join(QLatin1Char(10)).toLower().toStdString());

    // The last two scans: DPACC loaded into device 0, the others in BYPASS;
    // then device 0's 35 bits between two bypass bits.
    const std::vector<QJsonObject> scans = completeScans(records);
    const QJsonArray ir = scans[scans.size() - 2].value("taps").toArray();
    ASSERT_EQ(ir.size(), 3);
    EXPECT_EQ(ir[0].toObject().value("name").toString(), "DPACC");
    EXPECT_EQ(ir[1].toObject().value("name").toString(), "BYPASS");
    const QJsonArray dr = scans.back().value("taps").toArray();
    ASSERT_EQ(dr.size(), 3);
    EXPECT_EQ(dr[0].toObject().value("bits").toInt(), 35);
    EXPECT_EQ(dr[0].toObject().value("tdi").toString(), "0x002468ACE");
    EXPECT_EQ(dr[0].toObject().value("instruction").toString(), "DPACC");
    EXPECT_TRUE(dr[1].toObject().value("bypass").toBool());
    EXPECT_TRUE(dr[2].toObject().value("bypass").toBool());
}

// A logic analyzer started while the debugger rests: the capture begins
// with TCK still in Run-Test/Idle, and every scan after is there.
TEST_F(OpenOcdDecodeTest, ACaptureStartedWithTheTapAtRestKeepsItsFirstScans)
{
    JtagChain chain = threeDeviceChain();
    QStringList commands = kDeclaredTaps;
    commands << "init" << "irscan dp.tap 0xE" << "drscan dp.tap 32 0" << "irscan dp.tap 0xE" << "drscan dp.tap 32 0"
             << "shutdown";
    const Session session = runSession(chain, dir, commands);
    ASSERT_EQ(session.openocd.exitCode, 0) << session.openocd.output.toStdString();
    ASSERT_GE(session.scans.size(), 4u);
    // Cut just after the edge into Run-Test/Idle that follows the first
    // drscan, and stand in the samples a running analyzer takes meanwhile.
    const std::size_t firstKept = session.scans.size() - 2;
    auto cut = static_cast<std::size_t>(session.scans[firstKept - 1].updateSample);
    while (cut < session.capture.size() && (session.capture[cut] & 0x08) == 0)
        ++cut; // to the edge into Run-Test/Idle
    while (cut < session.capture.size() && (session.capture[cut] & 0x08) != 0)
        ++cut; // and past it
    constexpr std::size_t kRest = 40;
    std::vector<std::uint8_t> capture(kRest + session.capture.size() - cut, session.capture[cut]);
    std::copy(session.capture.begin() + static_cast<std::ptrdiff_t>(cut), session.capture.end(),
              capture.begin() + static_cast<std::ptrdiff_t>(kRest));
    const QString path = writeCapture(dir, "rest.jtg", capture);

    const std::vector<QJsonObject> records = decodeJsonl(path);
    const std::vector<QJsonObject> assumed = recordsOf(records, "assumed");
    ASSERT_EQ(assumed.size(), 1u);
    EXPECT_EQ(assumed[0].value("state").toString(), "Run-Test/Idle");
    const auto samplesCut = static_cast<std::int64_t>(cut) - static_cast<std::int64_t>(kRest);
    expectScansMatch(completeScans(records), session.scans, firstKept, samplesCut);
    EXPECT_TRUE(recordsOf(records, "unknown").empty());
    // Asked to assume nothing, the same capture keeps today's answer.
    EXPECT_TRUE(recordsOf(decodeJsonl(path, {"--start-state", "unknown"}), "assumed").empty());
}

// TRST low puts the TAP in Test-Logic-Reset whatever TMS does: the decode
// follows, and the instructions loaded before are gone.
TEST_F(OpenOcdDecodeTest, TrstIsAReset)
{
    JtagChain chain = threeDeviceChain();
    QStringList commands = kDeclaredTaps;
    commands << "reset_config trst_only" << "init" << "irscan dp.tap 0xA"
             << "pathmove RUN/IDLE DRSELECT DRCAPTURE DREXIT1 DRPAUSE" // a scan left open ...
             << "adapter assert trst" << "adapter deassert trst"    // ... and cut by TRST
             << "irscan dp.tap 0xE" << "drscan dp.tap 32 0" << "shutdown";
    const Session session = runSession(chain, dir, commands);
    ASSERT_EQ(session.openocd.exitCode, 0) << session.openocd.output.toStdString();
    const bool trstInRecord = std::any_of(session.resets.begin(), session.resets.end(),
                                          [](const ResetRecord &r) { return r.byTrst; });
    ASSERT_TRUE(trstInRecord);
    const QString path = writeCapture(dir, "trst.jtg", session.capture);
    const std::vector<QJsonObject> records = decodeJsonl(path);
    expectScansMatch(completeScans(records), session.scans);
    const std::vector<QJsonObject> trst = recordsOf(records, "trst");
    ASSERT_FALSE(trst.empty());
    std::int64_t lastTrst = 0;
    for (const ResetRecord &r : session.resets)
        if (r.byTrst)
            lastTrst = r.sample;
    EXPECT_EQ(trst.back().value("sample").toInteger(), lastTrst);
    // The IDCODE read after it is named as one.
    const std::vector<QJsonObject> idcodes = recordsOf(records, "idcode");
    ASSERT_FALSE(idcodes.empty());
    EXPECT_EQ(idcodes.back().value("value").toString(), "0x4BA00477");
}
