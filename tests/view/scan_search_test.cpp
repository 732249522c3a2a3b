/*
 * Checks the search through a capture's decoded rows, on files written to a temporary directory. A
 * CaptureFollower first indexes the file to its end; searchRows() then takes that index, a
 * SearchRequest with the path, the starting row and the direction, and a predicate that judges one
 * row. The row count in the request comes from the index, so the follower has to finish before a
 * request is made. A SearchProgress goes along with the search, to report how far it has read and
 * to carry a request to cancel.
 */
#include "traffic.h"

#include "view/capture_follower.h"
#include "view/scan_search.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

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
        // The zeros between the scripts hold TCK low, so they clock nothing and the TAP is still
        // in Run-Test/Idle, which is where scan() has to begin.
        middle.scan(false, 0xA5, 16, 0x1234).idle(2);
        end.scan(false, 0xC0FFEE, 24, 0x0).idle(2);
        const QByteArray quiet(4 << 20, '\0');
        // Writes zeros in pieces of 4 MiB, the last one cut short so that the file ends exactly at
        // upTo.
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
        // Closed before the reader opens it by path, so that no bytes are left waiting in the
        // write buffer.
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
    // Members are destroyed in reverse order: the follower before the reader it was built from,
    // and the directory last, when its file is no longer being read.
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
    // The starting row is not the first candidate: "dr" backward from row 3 gives 2, although row
    // 3 is a DR scan itself. A match beyond either end counts as wrapped, as "ir" from 2 passes
    // row 3 and comes round to 1. A value found nowhere leaves wrapped false. The absent value
    // stays last, because the progress read after the loop relies on a search that found no match
    // to stop at.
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

// Rows the query turns down by their kind, width and IDCODE flag are not
// made: the search finds what it finds making every row, each way round.
TEST(ScanSearch, RowsTurnedDownFirstChangeNoAnswer)
{
    kxtest::JtagScript s;
    std::mt19937 rng(12);
    for (int i = 0; i < 4000; ++i) {
        if (i % 500 == 0)
            s.reset().scan(false, 0, 64, 0x06413041ull << 32 | 0x4BA00477ull); // the chain's IDCODEs
        if (i == 2500)
            s.scan(true, 0x1A7C3, 17, 0); // its leftmost digit holds one bit
        const int bits = i == 3000 ? 600 : static_cast<int>(rng() % 40) + 1; // one scan wider than its kept hex
        // C++ leaves the order of these rng() calls open, so the traffic may differ from one build
        // to another. That does no harm, as the test compares two searches of the same file and
        // expects no fixed rows.
        s.scan(rng() % 3 == 0, static_cast<std::uint64_t>(rng()) << 32 | rng(), bits, rng()).idle(static_cast<int>(rng() % 5));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mixed.jtg"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(s.samples);
    f.close();
    FileSampleReader reader(path);
    CaptureFollower follower(reader);
    follower.sync(path, s.samples.size());
    follower.runToEnd();
    const std::int64_t rows = follower.decoded().rowCount();
    for (const char *text : {"ir", "reset", "5", "A7", "1A7C3", "0x4BA0", "4BA00477", "06413041", "STMicro", "ARM",
                             "C0FFEE5A5A", "DEADBEEFDEADBEEF1", "nothing like it"}) {
        const RowQuery query(QString::fromLatin1(text));
        for (const auto &[from, backward] : {std::pair<std::int64_t, bool>{0, false}, {rows / 2, false}, {rows / 2, true}}) {
            SCOPED_TRACE(testing::Message() << text << " from " << from << (backward ? " backward" : ""));
            SearchRequest request;
            request.path = path;
            request.rowCount = rows;
            request.fromRow = from;
            request.backward = backward;
            request.threads = 3;
            const auto matches = [&](const ScanRow &r) { return query.matches(r); };
            SearchProgress made, sketched;
            // The first search has no quick check and serves as the reference for the second.
            // mayMatch() sees just the kind, the width and the IDCODE flag; it may let through a
            // row that matches() then refuses, but must not turn down one that matches() would
            // take. 1A7C3 in the 17-bit scan tests this: 17 / 4 rounded down would leave room for
            // four digits, not five.
            const SearchOutcome all = searchRows(follower.decoded(), request, matches, made);
            const SearchOutcome some = searchRows(follower.decoded(), request, matches, sketched,
                                                  [&](ScanRow::Kind k, std::int64_t b, bool i) { return query.mayMatch(k, b, i); });
            EXPECT_EQ(some.row, all.row);
            EXPECT_EQ(some.wrapped, all.wrapped);
        }
    }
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
    // Accepts whatever row it is given, so an empty result cannot come from the predicate.
    const auto any = [](const ScanRow &) { return true; };
    EXPECT_TRUE(searchRows(follower.decoded(), request, any, progress).cancelled);
    // A new progress is needed because the first one still has cancel set.
    SearchProgress fresh;
    // The index still describes small.jtg and its rows; what fails here is the search's own
    // reading of the path in the request.
    request.path = dir.filePath(QStringLiteral("gone.jtg"));
    const SearchOutcome gone = searchRows(follower.decoded(), request, any, fresh);
    EXPECT_FALSE(gone.row);
    EXPECT_FALSE(gone.error.isEmpty());
}

} // namespace
