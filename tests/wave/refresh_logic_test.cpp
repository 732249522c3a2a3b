#include "core/app_settings.h"
#include "core/working_capture.h"
#include "recording_canvas.h"
#include "wave/trace_drawer.h"
#include "wave/wave_refresh.h"

#include <QFile>
#include <chrono>
#include <functional>
#include <thread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kw = kx::wave;

namespace {

// A file of `size` bytes whose last bytes are `tail`; the rest is a hole, so
// even a capture of billions of samples costs no disk.
bool writeSparse(const QString &path, qint64 size, const QByteArray &tail)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(size))
        return false;
    return f.seek(size - tail.size()) && f.write(tail) == tail.size();
}

struct LongCapture : ::testing::Test {
    QTemporaryDir tmp;
    kx::AppSettings settings;
    kx::WorkingCapture capture;
    kxtest::RecordingHost host;
    kw::WaveRefresh refresh{settings, capture, host};

    void SetUp() override
    {
        capture.startFresh(tmp.filePath("long.jtg"));
        settings.waveSize = 250;
        host.values = true;
    }
    // Scrolls to the end as the user would, and runs the tick that follows.
    void tickAtEnd()
    {
        refresh.tick();
        host.bar.setValue(host.bar.maximum());
        host.paper.clear();
        refresh.tick();
    }
    QString lastNumber() const
    {
        const auto &t = host.paper.texts;
        return t.isEmpty() ? QString() : t.back().text;
    }
};

TEST_F(LongCapture, ABillionSamplesScrollToTheEndAndPrintTheirNumbers)
{
    const qint64 n = 1000000000;
    ASSERT_TRUE(writeSparse(capture.path(), n, QByteArray("\x08\x00\x08", 3)));
    tickAtEnd();
    EXPECT_EQ(host.bar.maximum(), n - 45);
    EXPECT_EQ(host.bar.value(), n - 45);
    ASSERT_FALSE(host.paper.texts.isEmpty());
    // The last cell is index 45: "1000000000" centred at 125 + 11250 - 400.
    EXPECT_EQ(lastNumber(), QStringLiteral("1000000000"));
    EXPECT_EQ(host.paper.texts.back().x, 10975);
    EXPECT_EQ(host.paper.texts.back().y, 2500);
    // TCK of the last three samples: high, low, high.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(refresh.drawer().lastOffset(r), r == 3 ? -400 : 0);
}

TEST_F(LongCapture, BeyondThirtyTwoBitsTheFirst2147483647SamplesAreShown)
{
    const qint64 n = (qint64(1) << 31) + 10;
    ASSERT_TRUE(writeSparse(capture.path(), n, QByteArray(11, '\x0F')));
    tickAtEnd();
    EXPECT_EQ(host.bar.maximum(), 2147483647 - 45);
    EXPECT_EQ(lastNumber(), QStringLiteral("2147483647"));
    // Sample 2147483647 is the byte before the eleven set ones: TCK low.
    EXPECT_EQ(refresh.drawer().lastOffset(3), 0);
}

// A tick that finds what the last picture was drawn from draws nothing and
// reads nothing; anything that picture depends on draws it again (a file
// rewritten in place with the same length: WithTheSameWindowTicksDrawOver...).
struct RefreshRig {
    QTemporaryDir tmp;
    kx::AppSettings settings;
    kx::WorkingCapture capture;
    kxtest::RecordingHost host;
    kw::WaveRefresh refresh{settings, capture, host};
};

TEST(WaveRefresh, ATickWithNothingNewDrawsNothing)
{
    const QByteArray samples(200, '\x09');
    const struct {
        const char *name;
        std::function<void(RefreshRig &)> change;
        bool drawsAgain;
    } cases[] = {
        {"nothing", [](RefreshRig &) {}, false},
        {"more samples", [](RefreshRig &f) { f.capture.append("\x08", 1); }, true},
        {"another position", [](RefreshRig &f) { f.host.bar.setValue(f.host.bar.value() + 1); }, true},
        {"another scale", [](RefreshRig &f) { f.settings.waveSize = 150; }, true},
        {"values off", [](RefreshRig &f) { f.host.values = false; }, true},
        {"the background laid over it", [](RefreshRig &f) { f.refresh.forgetPicture(); }, true},
    };
    for (const auto &c : cases) {
        RefreshRig f;
        ASSERT_TRUE(f.capture.startFresh(f.tmp.filePath("idle.jtg")));
        f.settings.waveSize = 250;
        f.host.values = true;
        ASSERT_TRUE(f.capture.append(samples.constData(), samples.size()));
        // A file that changed a moment ago may change again unseen: ticks
        // draw it until its change lies back further than the clock's step.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        f.refresh.tick();
        ASSERT_FALSE(f.host.paper.lines.isEmpty()) << c.name;
        f.host.paper.lines.clear();
        f.host.paper.texts.clear();
        c.change(f);
        f.refresh.tick();
        EXPECT_EQ(!f.host.paper.lines.isEmpty(), c.drawsAgain) << c.name;
    }
}

} // namespace
