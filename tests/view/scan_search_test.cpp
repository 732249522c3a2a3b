#include "traffic.h"

#include "view/capture_follower.h"
#include "view/scan_search.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kx::view;

namespace {

constexpr std::int64_t kSamples = 100000000; // 10^8

// Scans at the start, in the middle and at the very end of 10^8 samples of
// a quiet line.
struct BigCapture {
    BigCapture()
    {
        path = dir.filePath(QStringLiteral("big.jtg"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        kxtest::JtagScript start, middle, end;
        start.reset().scan(false, 0, 32, 0x4BA00477).idle(2).scan(true, 0x8, 4, 0x1).idle(2);
        middle.scan(false, 0xA5, 16, 0x1234).idle(2);
        end.scan(false, 0xC0FFEE, 24, 0x0).idle(2);
        const QByteArray quiet(4 << 20, '\0');
        auto pad = [&](std::int64_t upTo) {
            while (f.size() < upTo)
                f.write(quiet.constData(), std::min<std::int64_t>(quiet.size(), upTo - f.size()));
        };
        f.write(start.samples);
        pad(kSamples / 2);
        f.write(middle.samples);
        pad(kSamples - end.samples.size());
        f.write(end.samples);
        EXPECT_EQ(f.size(), kSamples);
        f.close();
        reader = std::make_unique<FileSampleReader>(path);
        follower = std::make_unique<CaptureFollower>(*reader);
        follower->sync(path, kSamples);
        follower->runToEnd();
    }
    SearchOutcome find(const QString &query, std::int64_t from, bool backward = false)
    {
        SearchRequest request;
        request.path = path;
        request.rowCount = follower->decoded().rowCount();
        request.fromRow = from;
        request.backward = backward;
        return searchRows(follower->decoded(), request, [&](const ScanRow &r) { return rowAnswers(r, query); }, progress);
    }
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<FileSampleReader> reader;
    std::unique_ptr<CaptureFollower> follower;
    SearchProgress progress;
};

TEST(ScanSearch, OneSearchCoversAHundredMillionSamples)
{
    BigCapture big;
    ASSERT_EQ(big.follower->decoded().rowCount(), 4); // IDCODE, IR, the middle DR, the last DR
    struct Case {
        const char *query;
        std::int64_t from;
        bool backward;
        std::optional<std::int64_t> row;
        bool wrapped;
    };
    const Case cases[] = {
        {"C0FFEE", 0, false, 3, false},  // the last scan, 10^8 samples on
        {"1234", 0, false, 2, false},
        {"dr", 3, true, 2, false},       // back from the last row
        {"ir", 2, false, 1, true},       // round from the top
        {"dr", 0, true, 3, true},        // back past the start: round from the end
        {"ARM", 1, false, 0, true},      // a maker's name in the IDCODE's note
        {"DEADBEEF", 0, false, std::nullopt, false},
    };
    for (const Case &c : cases) {
        const SearchOutcome out = big.find(QString::fromLatin1(c.query), c.from, c.backward);
        EXPECT_EQ(out.row, c.row) << c.query;
        EXPECT_EQ(out.wrapped, c.wrapped) << c.query;
        EXPECT_TRUE(out.error.isEmpty());
    }
    // Learning that a value is absent read the whole capture.
    EXPECT_GE(big.progress.samplesDone.load(), kSamples);
}

TEST(ScanSearch, ACancelledSearchAndAMissingFileSayWhatHappened)
{
    kxtest::JtagScript s;
    s.reset().scan(false, 0, 32, 0x4BA00477).idle(2);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.jtg"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(s.samples);
    f.close();
    FileSampleReader reader(path);
    CaptureFollower follower(reader);
    follower.sync(path, s.samples.size());
    follower.runToEnd();
    SearchRequest request;
    request.path = path;
    request.rowCount = follower.decoded().rowCount();
    SearchProgress progress;
    progress.cancel = true;
    const auto any = [](const ScanRow &) { return true; };
    EXPECT_TRUE(searchRows(follower.decoded(), request, any, progress).cancelled);
    SearchProgress fresh;
    request.path = dir.filePath(QStringLiteral("gone.jtg"));
    const SearchOutcome gone = searchRows(follower.decoded(), request, any, fresh);
    EXPECT_FALSE(gone.row);
    EXPECT_FALSE(gone.error.isEmpty());
}

} // namespace
