#include "core/capture_sink.h"
#include "core/working_capture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Capture {
    QTemporaryDir tmp;
    kx::WorkingCapture capture;
    QString at(const char *name) const { return tmp.path() + "/" + name; }
};

TEST(WorkingCapture, FreshIsEmptyAndUnsavedAdoptedIsSavedUntilItGrows)
{
    Capture c;
    QSignalSpy changed(&c.capture, &kx::WorkingCapture::changed);
    ASSERT_TRUE(c.capture.startFresh(c.at("fresh.jtg")));
    EXPECT_TRUE(QFile::exists(c.at("fresh.jtg")));
    EXPECT_EQ(c.capture.length(), 0);
    EXPECT_FALSE(c.capture.isSaved());

    QFile f(c.at("mine.jtg"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x01\x02\x03", 3);
    f.close();
    ASSERT_TRUE(c.capture.adopt(c.at("mine.jtg")));
    EXPECT_EQ(c.capture.length(), 3) << "known from the open file, no stat per sample";
    EXPECT_TRUE(c.capture.isSaved());
    EXPECT_EQ(c.capture.readRange(1, 10), QByteArray("\x02\x03", 2));
    EXPECT_EQ(changed.count(), 2);

    // A producer thread appends through the sink; the GUI sees it at its tick.
    ASSERT_EQ(c.capture.sink()->store("\x04", 1), 1);
    EXPECT_TRUE(c.capture.isSaved()) << "not before the tick";
    c.capture.poll();
    EXPECT_FALSE(c.capture.isSaved());
    EXPECT_EQ(changed.count(), 3);
    c.capture.poll();
    EXPECT_EQ(changed.count(), 3) << "nothing moved, nothing said";
}

TEST(WorkingCapture, AppendAfterSaveAsGoesToTheAdoptedCopy)
{
    Capture c;
    c.capture.startFresh(c.at("scratch.jtg"));
    c.capture.append("\x01\x02", 2);
    QFile::copy(c.at("scratch.jtg"), c.at("saved.jtg"));
    c.capture.adopt(c.at("saved.jtg"));
    c.capture.append("\x03", 1);
    EXPECT_EQ(fileBytes(c.at("saved.jtg")), QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(fileBytes(c.at("scratch.jtg")), QByteArray("\x01\x02", 2));
}

// Moved away, deleted, or replaced by another file of the same name: the
// capture notices at the tick and goes on in a new file at its path.
struct FileFate {
    const char *name;
    void (*fate)(const Capture &);
};

class MovedUnder : public ::testing::TestWithParam<FileFate> {};

TEST_P(MovedUnder, IsNoticedAndTheCaptureGoesOnAtItsPath)
{
    Capture c;
    c.capture.startFresh(c.at("cap.jtg"));
    c.capture.append("\x01\x02", 2);
    EXPECT_EQ(c.capture.poll(), kx::WorkingCapture::FileState::Fine);
    GetParam().fate(c);
    EXPECT_EQ(c.capture.poll(), kx::WorkingCapture::FileState::Recreated);
    c.capture.append("\x07", 1);
    EXPECT_EQ(fileBytes(c.at("cap.jtg")).right(1), QByteArray("\x07", 1));
    EXPECT_EQ(c.capture.length(), fileBytes(c.at("cap.jtg")).size());
    EXPECT_EQ(c.capture.poll(), kx::WorkingCapture::FileState::Fine);
}

INSTANTIATE_TEST_SUITE_P(
    Fates, MovedUnder,
    ::testing::Values(FileFate{"moved", [](const Capture &c) { QFile::rename(c.at("cap.jtg"), c.at("away.jtg")); }},
                      FileFate{"deleted", [](const Capture &c) { QFile::remove(c.at("cap.jtg")); }},
                      FileFate{"replaced",
                               [](const Capture &c) {
                                   QFile::remove(c.at("cap.jtg"));
                                   QFile f(c.at("cap.jtg"));
                                   f.open(QIODevice::WriteOnly);
                                   f.write("xyz");
                               }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CaptureSink, HoldsWhatTheFileRefusesAndWritesItFirstLater)
{
    QTemporaryDir tmp;
    kx::CaptureSink sink(tmp.path() + "/later/cap.jtg", 4);
    EXPECT_FALSE(sink.open());
    EXPECT_EQ(sink.room(), 4);
    EXPECT_EQ(sink.store("\x01\x02\x03", 3), 3);
    EXPECT_EQ(sink.store("\x04\x05", 2), 1) << "only what the bound holds";
    EXPECT_EQ(sink.held(), 4);
    EXPECT_EQ(sink.room(), 0);
    EXPECT_FALSE(sink.failure().isEmpty());
    EXPECT_EQ(sink.heldSamples(), QByteArray("\x01\x02\x03\x04", 4));
}

} // namespace
