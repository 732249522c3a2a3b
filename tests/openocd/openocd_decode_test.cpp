#include "openocd_session.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>

using namespace kxtest::jtag;

namespace {

constexpr std::uint32_t kArmDp = 0x4BA00477;     // ARM JTAG-DP
constexpr std::uint32_t kStm32Bscan = 0x06414041; // an STM32F1's boundary-scan TAP

// Three devices, device 0 nearest TDO: a 4-bit debug port with a 35-bit
// register under 0xA, a 5-bit device with BYPASS only, and a 5-bit
// boundary-scan TAP whose IDCODE instruction is 0x1.
JtagChain threeDeviceChain()
{
    std::vector<std::unique_ptr<TapModel>> devices;
    auto dp = std::make_unique<StandardTap>(4, kArmDp, 0xE);
    dp->addRegister(0xA, 35);
    devices.push_back(std::move(dp));
    devices.push_back(std::make_unique<StandardTap>(5, std::nullopt));
    devices.push_back(std::make_unique<StandardTap>(5, kStm32Bscan, 0x1));
    return JtagChain(std::move(devices));
}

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
                      std::size_t firstModelScan = 0)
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
        EXPECT_EQ(got.value("update").toInteger(), want.updateSample);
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
    QFile::copy(path, "/tmp/i21-declared.jtg"); QFile::copy(path + ".meta", "/tmp/i21-declared.jtg.meta");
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
