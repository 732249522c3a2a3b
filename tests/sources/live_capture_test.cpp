#include "core/origin_map.h"
#include "sources/live_capture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using kx::sources::LiveCapture;
using kx::sources::LiveConfig;

class CollectingSink : public kx::sources::SampleSink {
public:
    qint64 append(const char *samples, qint64 n) override
    {
        // Every third batch refused when asked, as a full disk would; a disk
        // that fills in the middle of a batch takes its first half.
        if (refuseEvery > 0 && ++calls % refuseEvery == 0) {
            const qint64 taken = halfOnRefusal ? n / 2 : 0;
            bytes.append(samples, taken);
            return taken;
        }
        bytes.append(samples, n);
        return n;
    }
    bool halfOnRefusal = false;
    QByteArray bytes;
    int refuseEvery = 0;
    int calls = 0;
};

// The demo device counts up on D0..D7 with the incremental pattern; mapped
// TCK=D0, TMS=D1, TDI=D2, TDO=D3 each count lands on its capture bits.
char mappedCount(int count)
{
    const int tck = count & 1, tms = count >> 1 & 1, tdi = count >> 2 & 1, tdo = count >> 3 & 1;
    return char(tms | tdo << 1 | tdi << 2 | tck << 3);
}

class DemoCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        const auto devices = m_live.scan(QStringLiteral("demo"), &error);
        ASSERT_EQ(devices.size(), 1) << error.toStdString();
        EXPECT_TRUE(devices[0].logicChannels.contains(QStringLiteral("D7")));
        m_config.sampleRateHz = 1000000;
        m_config.wires = {QStringLiteral("D1"), QStringLiteral("D3"), QStringLiteral("D2"), QStringLiteral("D0")};
        m_config.logicPattern = QStringLiteral("incremental");
        m_config.limitSamples = kSamples;
    }

    void capture(CollectingSink &sink)
    {
        QString error;
        ASSERT_TRUE(m_live.start(m_config, sink, &error)) << error.toStdString();
        m_live.wait();
        EXPECT_TRUE(m_live.stats().error.isEmpty()) << m_live.stats().error.toStdString();
    }

    // The count the capture started at, and that each later sample follows it.
    void expectCounting(const QByteArray &samples)
    {
        ASSERT_FALSE(samples.isEmpty());
        int start = -1;
        for (int c = 0; c < 16 && start < 0; ++c)
            if (mappedCount(c) == samples[0])
                start = c;
        ASSERT_GE(start, 0);
        for (int k = 0; k < samples.size(); ++k)
            ASSERT_EQ(samples[k], mappedCount(start + k)) << "sample " << k;
    }

    static constexpr qint64 kSamples = 200000;
    LiveCapture m_live;
    LiveConfig m_config;
    QTemporaryDir m_dir;
};

TEST_F(DemoCapture, EverySampleLandsWithTheMappedBits)
{
    m_config.changesOnly = false;
    CollectingSink sink;
    capture(sink);
    EXPECT_EQ(sink.bytes.size(), kSamples);
    expectCounting(sink.bytes);
    const auto stats = m_live.stats();
    EXPECT_EQ(stats.seen, kSamples);
    EXPECT_EQ(stats.stored, kSamples);
    EXPECT_EQ(stats.lost, 0);
    EXPECT_EQ(stats.sampleRateHz, 1000000u);
}

TEST_F(DemoCapture, ChangesWithTheirRunsGiveBackEverySample)
{
    // D4..D7 change too, but only the four wires count: with D0 toggling on
    // every count nothing is dropped, so map D0 where it changes least.
    m_config.wires = {QStringLiteral("D5"), QStringLiteral("D6"), QStringLiteral("D7"), QStringLiteral("D4")};
    m_config.runsPath = m_dir.filePath(QStringLiteral("c.jtg.runs"));
    CollectingSink sink;
    capture(sink);
    ASSERT_LT(sink.bytes.size(), kSamples / 8);
    kx::OriginMap map;
    QString error;
    ASSERT_TRUE(map.load(m_dir.filePath(QStringLiteral("c.jtg")), sink.bytes.size(), &error)) << error.toStdString();
    EXPECT_EQ(map.totalOrigin(), kSamples);
    // Each kept sample is the count's upper nibble, held for 16 counts.
    for (qint64 k = 1; k + 1 < map.count(); ++k)
        ASSERT_EQ(map.originOf(k + 1) - map.originOf(k), 16) << k;
}

// TRST and SRST go into bits 5 and 6 and count as changes, so a reduced
// capture keeps every pulse of theirs; the stats say which bits carry them,
// for the .meta. The wires sit on the count's upper nibble and TRST on D0,
// which toggles every count: nothing may be dropped.
TEST_F(DemoCapture, TrstAndSrstTravelInBitsFiveAndSixAndCountAsChanges)
{
    m_config.wires = {QStringLiteral("D5"), QStringLiteral("D6"), QStringLiteral("D7"), QStringLiteral("D4")};
    m_config.resetLines = {QStringLiteral("D0"), QStringLiteral("d1")};
    m_config.runsPath = m_dir.filePath(QStringLiteral("r.jtg.runs"));
    CollectingSink sink;
    capture(sink);
    ASSERT_EQ(sink.bytes.size(), kSamples);
    const auto stats = m_live.stats();
    EXPECT_EQ(stats.trstBit, 5);
    EXPECT_EQ(stats.srstBit, 6);
    // D0 and D1 count on: TRST + 2 SRST steps by one, modulo four.
    const auto low2 = [](char c) { return (quint8(c) >> 5 & 1) | (quint8(c) >> 6 & 1) << 1; };
    for (qint64 k = 1; k < sink.bytes.size(); ++k)
        ASSERT_EQ(low2(sink.bytes[k]), (low2(sink.bytes[k - 1]) + 1) % 4) << "sample " << k;

    // A device without such channels leaves the bits low and declares none.
    m_config.resetLines = {};
    m_config.changesOnly = false;
    CollectingSink plain;
    capture(plain);
    EXPECT_EQ(m_live.stats().trstBit, -1);
    EXPECT_EQ(m_live.stats().srstBit, -1);
    for (const char c : plain.bytes)
        ASSERT_EQ(c & 0x60, 0);

    // A channel named for a line must be there.
    m_config.resetLines = {QStringLiteral("D9"), QString()};
    QString error;
    EXPECT_FALSE(m_live.start(m_config, plain, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("\"D9\" for TRST"))) << error.toStdString();
}

// Stored counts what the sink says is in the file, whole batches or part.
TEST_F(DemoCapture, RefusedBatchesAreCountedAndMarked)
{
    for (const bool half : {false, true}) {
        m_config.changesOnly = false;
        CollectingSink sink;
        sink.refuseEvery = 3;
        sink.halfOnRefusal = half;
        capture(sink);
        const auto stats = m_live.stats();
        EXPECT_GT(stats.lost, 0) << half;
        EXPECT_EQ(stats.stored + stats.lost, kSamples) << half;
        EXPECT_EQ(stats.stored, sink.bytes.size()) << half;
        int marked = 0;
        for (char s : sink.bytes)
            marked += (s & 0x10) ? 1 : 0;
        EXPECT_EQ(marked, sink.calls / 3) << half;
    }
}

TEST_F(DemoCapture, AnUnknownChannelIsRefusedBeforeStarting)
{
    m_config.wires[3] = QStringLiteral("D9");
    CollectingSink sink;
    QString error;
    EXPECT_FALSE(m_live.start(m_config, sink, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("\"D9\" for TCK"))) << error.toStdString();
}

} // namespace
