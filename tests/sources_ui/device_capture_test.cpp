#include "core/capture_meta.h"
#include "core/capture_session.h"
#include "core/origin_map.h"
#include "core/working_capture.h"
#include "ui/channel_map_dialog.h"
#include "ui/device_capture_panel.h"
#include "ui/live_session.h"
#include "ui/port_panel.h"
#include "ui/source_texts.h"
#include "view/analyzer_window.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using kx::DeviceCapturePanel;
using kxtest::WindowFixture;

// The demo device counts up on D0..D7 with the incremental pattern; the
// part of the count a capture sample shows, through the channels of its wires.
int countOf(char sample, const int (&bitOf)[4])
{
    int count = 0;
    for (int w = 0; w < 4; ++w) // TMS, TDO, TDI, TCK
        count |= (sample >> w & 1) << bitOf[w];
    return count;
}

struct DemoWorld : WindowFixture {
    DemoWorld()
    {
        window->showAnalyzer();
        panel = window->deviceCapture();
        panel->setLogicPattern(QStringLiteral("incremental"));
    }
    template <typename T>
    T *control(const char *name)
    {
        return panel->findChild<T *>(QString::fromLatin1(name));
    }
    void pick(const char *combo, const QString &text)
    {
        auto *c = control<QComboBox>(combo);
        const int at = c->findText(text);
        ASSERT_GE(at, 0) << combo << " has no " << text.toStdString();
        c->setCurrentIndex(at);
    }
    // Until the capture has ended; the panel looks at its own ticks.
    void waitForEnd()
    {
        QSignalSpy ended(panel, &DeviceCapturePanel::captureEnded);
        while (panel->isCapturing() && ended.isEmpty())
            ended.wait(200);
    }
    DeviceCapturePanel *panel = nullptr;
};

struct DemoCase {
    const char *name;
    const char *wires[4]; // channel of TCK, TMS, TDI, TDO
    int bitOf[4];         // the same as bits, in capture order TMS, TDO, TDI, TCK
    bool changes;
};

class DemoCapture : public ::testing::TestWithParam<DemoCase> {};

TEST_P(DemoCapture, LandsInTheWorkingCaptureWithTheMappedBitsAndItsMeta)
{
    const DemoCase &c = GetParam();
    constexpr int kSamples = 50000;
    DemoWorld w;
    ASSERT_GE(w.control<QComboBox>("liveDevice")->count(), 1);
    w.pick("liveTCK", QString::fromLatin1(c.wires[0]));
    w.pick("liveTMS", QString::fromLatin1(c.wires[1]));
    w.pick("liveTDI", QString::fromLatin1(c.wires[2]));
    w.pick("liveTDO", QString::fromLatin1(c.wires[3]));
    w.pick("liveRate", QStringLiteral("1 MHz"));
    w.control<QSpinBox>("liveLimit")->setValue(kSamples);
    w.control<QCheckBox>("liveChanges")->setChecked(c.changes);
    const QString before = w.program.capture.path();
    w.window->setWindowTitle(QStringLiteral("x"));

    w.control<QPushButton>("liveStart")->click();
    ASSERT_TRUE(w.panel->isCapturing()) << (w.dialogs.shown.isEmpty() ? "" : w.dialogs.shown[0].text.toStdString());
    w.waitForEnd();

    const kx::WorkingCapture &capture = w.program.capture;
    EXPECT_NE(capture.path(), before) << "a fresh capture";
    EXPECT_FALSE(capture.isSaved());
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("Kestrix"));
    const QByteArray samples = capture.readRange(0, kSamples + 1);
    ASSERT_GT(samples.size(), 2);
    const kx::CaptureMeta meta = kx::CaptureMeta::load(capture.path());
    ASSERT_TRUE(meta.sampleRateHz.has_value());
    EXPECT_DOUBLE_EQ(*meta.sampleRateHz, 1e6);
    EXPECT_FALSE(meta.gapBit);
    EXPECT_EQ(meta.hasRuns, c.changes);
    // The count back from the capture bits: each wire must sit on its bit
    // for the count to go up by one step from sample to sample.
    const int step = c.changes ? 16 : 1;
    const int mask = c.changes ? 0xF0 : 0x0F;
    for (int k = 0; k + 1 < samples.size(); ++k)
        ASSERT_EQ(countOf(samples[k + 1], c.bitOf), (countOf(samples[k], c.bitOf) + step) & mask) << "sample " << k;
    if (!c.changes) {
        EXPECT_EQ(samples.size(), kSamples);
    } else {
        kx::OriginMap map;
        QString error;
        ASSERT_TRUE(map.load(capture.path(), samples.size(), &error)) << error.toStdString();
        EXPECT_EQ(map.totalOrigin(), kSamples);
        for (qint64 k = 1; k + 1 < map.count(); ++k)
            ASSERT_EQ(map.originOf(k + 1) - map.originOf(k), 16) << k;
    }
    const QString status = w.window->analyzerWindow()->statusBar()->currentMessage();
    EXPECT_TRUE(status.contains(QStringLiteral("丢失 0 个"))) << status.toStdString();
}

// The choosers start at the channel named like the line, as an import
// finds it, and at none where there is no such channel.
TEST(ResetLineChooser, StartsAtTheChannelNamedLikeTheLine)
{
    const struct {
        QStringList channels;
        const char *trst, *srst;
    } cases[] = {
        {{"D0", "ntrst", "SRST", "D3"}, "ntrst", "SRST"},
        {{"TCK", "TMS", "nSRST"}, "（无）", "nSRST"},
        {{"D0", "D1"}, "（无）", "（无）"},
        {{}, "（无）", "（无）"},
    };
    for (const auto &c : cases) {
        QComboBox trst, srst;
        kx::fillResetLineCombo(&trst, c.channels, kx::ResetLine::Trst);
        kx::fillResetLineCombo(&srst, c.channels, kx::ResetLine::Srst);
        EXPECT_EQ(trst.currentText(), QString::fromUtf8(c.trst)) << c.channels.join(u',').toStdString();
        EXPECT_EQ(srst.currentText(), QString::fromUtf8(c.srst)) << c.channels.join(u',').toStdString();
        EXPECT_EQ(trst.count(), c.channels.size() + 1); // every channel, and none
    }
}

// TRST and SRST come from the channels the panel's choosers name: the
// demo device has no channel called so, so both start at none.
TEST(DemoCaptureResetLines, ComeFromTheChosenChannelsIntoBitsFiveAndSix)
{
    constexpr int kSamples = 4000;
    DemoWorld w;
    EXPECT_EQ(w.control<QComboBox>("liveTRST")->currentText(), QStringLiteral("（无）"));
    EXPECT_EQ(w.control<QComboBox>("liveSRST")->currentText(), QStringLiteral("（无）"));
    EXPECT_EQ(w.panel->config().resetLines, (std::array<QString, kx::kResetLineCount>{QStringLiteral("-"), QStringLiteral("-")}));
    w.pick("liveTCK", QStringLiteral("D0"));
    w.pick("liveTMS", QStringLiteral("D1"));
    w.pick("liveTDI", QStringLiteral("D2"));
    w.pick("liveTDO", QStringLiteral("D3"));
    w.pick("liveTRST", QStringLiteral("D4"));
    w.pick("liveSRST", QStringLiteral("D5"));
    w.pick("liveRate", QStringLiteral("1 MHz"));
    w.control<QSpinBox>("liveLimit")->setValue(kSamples);
    w.control<QCheckBox>("liveChanges")->setChecked(false);
    w.control<QPushButton>("liveStart")->click();
    ASSERT_TRUE(w.panel->isCapturing()) << (w.dialogs.shown.isEmpty() ? "" : w.dialogs.shown[0].text.toStdString());
    EXPECT_FALSE(w.control<QComboBox>("liveTRST")->isEnabled());
    w.waitForEnd();

    const QByteArray samples = w.program.capture.readRange(0, kSamples);
    ASSERT_EQ(samples.size(), kSamples);
    // D0..D5 of the count, back from the wires' bits and bits 5 and 6.
    const int wires[4] = {1, 3, 2, 0};
    const auto count = [&](char s) { return countOf(s, wires) | ((s >> 5) & 1) << 4 | ((s >> 6) & 1) << 5; };
    for (int k = 0; k + 1 < samples.size(); ++k)
        ASSERT_EQ(count(samples[k + 1]), (count(samples[k]) + 1) & 0x3F) << "sample " << k;
    const kx::CaptureMeta meta = kx::CaptureMeta::load(w.program.capture.path());
    EXPECT_EQ(meta.trstBit, 5);
    EXPECT_EQ(meta.srstBit, 6);
}

// The .meta a live capture leaves declares the reset lines it carried, and
// only those: a capture without them means nothing by bits 5 and 6, even
// where an earlier capture of the same name had them.
TEST(LiveCaptureMeta, DeclaresTheResetLinesTheCaptureCarried)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("live.jtg"));
    const struct {
        int trst, srst;
        std::optional<int> wantTrst, wantSrst;
    } cases[] = {{5, 6, 5, 6}, {5, -1, 5, std::nullopt}, {-1, -1, std::nullopt, std::nullopt}, {-1, 6, std::nullopt, 6}};
    for (const auto &c : cases) {
        kx::sources::LiveStats stats;
        stats.sampleRateHz = 1000000;
        stats.trstBit = c.trst;
        stats.srstBit = c.srst;
        ASSERT_TRUE(kx::CaptureSession::recordFacts(path, kx::factsAfterLive(stats, false)));
        const kx::CaptureMeta meta = kx::CaptureMeta::load(path);
        EXPECT_EQ(meta.trstBit, c.wantTrst) << c.trst;
        EXPECT_EQ(meta.srstBit, c.wantSrst) << c.srst;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DemoCapture,
    ::testing::Values(DemoCase{"Every", {"D0", "D1", "D2", "D3"}, {1, 3, 2, 0}, false},
                      DemoCase{"Changes", {"D4", "D7", "D5", "D6"}, {7, 6, 5, 4}, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DemoCaptureAndPort, EachRefusesWhileTheOtherRuns)
{
    DemoWorld w;
    w.control<QSpinBox>("liveLimit")->setValue(0); // until stopped

    w.window->portPanel().toggleOpen();
    ASSERT_TRUE(w.link->opened);
    EXPECT_EQ(w.program.session.source(), kx::CaptureSource::SerialLink);
    w.panel->startCapture();
    EXPECT_FALSE(w.panel->isCapturing());
    ASSERT_EQ(w.dialogs.shown.size(), 1);
    EXPECT_EQ(w.dialogs.shown[0].text, kx::sourceTexts::kLiveRefused);
    w.window->portPanel().toggleOpen();
    EXPECT_EQ(w.program.session.source(), kx::CaptureSource::None) << "closing the port ends its lease";

    w.panel->startCapture();
    ASSERT_TRUE(w.panel->isCapturing());
    EXPECT_EQ(w.program.session.source(), kx::CaptureSource::LiveCapture);
    w.window->portPanel().toggleOpen();
    EXPECT_EQ(w.link->opens.size(), 1) << "the port stays closed";
    ASSERT_EQ(w.dialogs.shown.size(), 2);
    EXPECT_EQ(w.dialogs.shown[1].text, kx::sourceTexts::kPortRefused);

    w.panel->stopCapture();
    w.waitForEnd();
    EXPECT_FALSE(w.panel->isCapturing());
    EXPECT_EQ(w.program.session.source(), kx::CaptureSource::None);
    w.window->portPanel().toggleOpen();
    EXPECT_EQ(w.link->opens.size(), 2) << "opens again once the capture ended";
}

} // namespace
