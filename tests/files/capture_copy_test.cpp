/*
 * Checks copying a capture onto another name, using real files in a temporary folder. One table
 * copies a file onto itself under several names and expects the samples to survive. The other
 * tests replace an existing target, look for leftovers in the folder, and try a source that
 * doesn't exist under both MissingSource settings.
 */
#include "files/capture_copy.h"
#include "files_world.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <unistd.h>

namespace {

using kx::files::copyCapture;
using kx::files::MissingSource;
using kxtest::readBytes;
using kxtest::writeBytes;

const QByteArray kSamples("\x0a\x0b\x0c\x0d", 4);

// Other names for the source itself: a copy onto them must not truncate it.
struct AliasCase {
    const char *name;
    std::function<QString(const QString &dir, const QString &source)> alias;
};

class CopyOntoItself : public ::testing::TestWithParam<AliasCase> {};

TEST_P(CopyOntoItself, LeavesTheContentIntact)
{
    QTemporaryDir tmp;
    const QString source = tmp.path() + QStringLiteral("/cap.jtg");
    writeBytes(source, kSamples);
    QString reason;
    // The alias function runs here, after the source has been written, because the link cases need
    // an existing file to link to.
    EXPECT_TRUE(copyCapture(source, GetParam().alias(tmp.path(), source), MissingSource::Fails,
                            &reason))
        << reason.toStdString();
    EXPECT_EQ(readBytes(source), kSamples);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CopyOntoItself,
    ::testing::Values(
        AliasCase{"same_name", [](const QString &, const QString &s) { return s; }},
        AliasCase{"dotted_path",
                  [](const QString &d, const QString &) { return d + QStringLiteral("/./cap.jtg"); }},
        AliasCase{"symbolic_link",
                  [](const QString &d, const QString &s) {
                      QFile::link(s, d + QStringLiteral("/link.jtg"));
                      return d + QStringLiteral("/link.jtg");
                  }},
        AliasCase{"hard_link",
                  [](const QString &d, const QString &s) {
                      const QString h = d + QStringLiteral("/hard.jtg");
                      const bool linked =
                          ::link(QFile::encodeName(s).constData(), QFile::encodeName(h).constData()) == 0;
                      // If the link can't be made, the copy gets an empty name. Returning h would
                      // copy to an ordinary new file and pass without testing a hard link.
                      return linked ? h : QString();
                  }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Copy, ReplacesTheTargetAndLeavesNoTemporaryFileBehind)
{
    QTemporaryDir tmp;
    const QString source = tmp.path() + QStringLiteral("/cap.jtg");
    const QString target = tmp.path() + QStringLiteral("/out.jtg");
    // One mebibyte of a pattern that repeats every 256 bytes, so a copy cut short shows up in the
    // comparison.
    QByteArray big(1 << 20, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    writeBytes(source, big);
    writeBytes(target, "older and longer than nothing");

    ASSERT_TRUE(copyCapture(source, target, MissingSource::Fails, nullptr));

    EXPECT_EQ(readBytes(target), big);
    // Just the source and the target may remain. Hidden files are listed too, so a temporary file
    // with a leading dot would be counted.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(Copy, AMissingSourceIsEmptyOnlyWhenSoAsked)
{
    QTemporaryDir tmp;
    const QString none = tmp.path() + QStringLiteral("/none.jtg");
    const QString target = tmp.path() + QStringLiteral("/out.jtg");
    writeBytes(target, "keep");
    QString reason;
    EXPECT_FALSE(copyCapture(none, target, MissingSource::Fails, &reason));
    EXPECT_FALSE(reason.isEmpty());
    // A refused copy must leave the old target alone, so the source has to be checked before the
    // target is touched.
    EXPECT_EQ(readBytes(target), "keep");
    EXPECT_TRUE(copyCapture(none, target, MissingSource::IsEmpty, &reason));
    EXPECT_EQ(readBytes(target), QByteArray());
}

} // namespace
