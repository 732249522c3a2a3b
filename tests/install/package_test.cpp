// The Debian package as `make package` builds it: what lintian says of it,
// its control fields, its licences and history, and the firmware a maker
// flashes from it.
#include "tool_run.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

using kxtest::runTool;

// Four minutes, for cpack and lintian alike; runTool's own limit is one.
constexpr int kPackageLimitMs = 240000;

// The package is built once, before the first test, and the tests share it through the static
// members, so they must only read it. An empty s_deb means that the build failed.
class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>();
        // Stripping and the library look-up take a while on a loaded machine.
        const auto run = kxtest::runToolFor(kPackageLimitMs, QStringLiteral("cpack"),
                                 {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), s_dir->path(),
                                  QStringLiteral("--config"), QStringLiteral(KX_BUILD_DIR "/CPackConfig.cmake")});
        // Kept whatever the outcome, because SetUp prints it when there is no package to test.
        s_log = run.out + run.err;
        // Exactly one match is accepted. With none there is nothing to test, and with two it would
        // be open which one the tests speak of; both leave s_deb empty.
        const QStringList debs = QDir(s_dir->path()).entryList({QStringLiteral("kestrix_*.deb")}, QDir::Files);
        if (run.finished && run.exitCode == 0 && debs.size() == 1)
            s_deb = s_dir->filePath(debs.first());
    }
    // Deleting the object removes the folder and the package in it, so s_deb names a real file
    // only while the suite runs.
    static void TearDownTestSuite() { s_dir.reset(); }

    // A fatal failure here makes GoogleTest skip the test's body, so the tests can use s_deb
    // without checking it.
    void SetUp() override { ASSERT_FALSE(s_deb.isEmpty()) << s_log.toStdString(); }

    // Asked for a single field, dpkg-deb prints the value without its name; trimming takes off the
    // line's end so that values compare exactly.
    static QByteArray field(const char *name)
    {
        return runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), s_deb, QString::fromLatin1(name)})
            .out.trimmed();
    }
    static QByteArray contents()
    {
        return runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), s_deb}).out;
    }

    static std::unique_ptr<QTemporaryDir> s_dir;
    static QByteArray s_log;
    static QString s_deb;
};

std::unique_ptr<QTemporaryDir> Package::s_dir;
QByteArray Package::s_log;
QString Package::s_deb;

// Errors and warnings fail; the informational tags do not. The overrides the
// package carries (its firmware's AVR images) are lintian's own to apply.
TEST_F(Package, LintianFindsNoErrorOrWarning)
{
    const auto run = kxtest::runToolFor(kPackageLimitMs, QStringLiteral("lintian"), {QStringLiteral("--no-cfg"), s_deb});
    // False too when the program could not be started, which the message takes as the likely
    // cause.
    ASSERT_TRUE(run.finished) << "lintian is not installed (scripts/install-deps)";
    for (const QByteArray &line : run.out.split('\n'))
        EXPECT_FALSE(line.startsWith("E: ") || line.startsWith("W: ")) << line.toStdString();
    // Looked for in the whole output, whatever letter stands before the tag.
    EXPECT_FALSE(run.out.contains("no-copyright-file"));
}

TEST_F(Package, NamesItsMaintainerAndSuggestsTheBench)
{
    // A name, one space, then a single address in angle brackets whose last part is lower-case
    // letters; anything before or after fails.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[^<>]+ <[^@<>\\s]+@[^@<>\\s]+\\.[a-z]+>$"))
                    .match(QString::fromUtf8(field("Maintainer")))
                    .hasMatch())
        << field("Maintainer").toStdString();
    // Compared whole, so order and punctuation count. Depends is only searched for one library, as
    // its other entries can vary with the build machine.
    EXPECT_EQ(field("Suggests"), QByteArray("sigrok-firmware-fx2lafw, avrdude, gtkwave | pulseview"));
    EXPECT_TRUE(field("Depends").contains("libsigrokcxx")) << field("Depends").toStdString();
}

TEST_F(Package, ShipsItsLicencesHistoryAndEveryFirmwareImage)
{
    const QByteArray listing = contents();
    for (const char *doc : {"./usr/share/doc/kestrix/copyright", "./usr/share/doc/kestrix/changelog.gz",
                            "./usr/share/kestrix/firmware/README"})
        EXPECT_TRUE(listing.contains(doc)) << doc;

    // The list comes from the build folder, so a new sniffer image is required in the package
    // without a change here.
    const QStringList images = QDir(QStringLiteral(KX_BUILD_DIR "/firmware"))
                                   .entryList({QStringLiteral("kestrix-sniffer-*.hex")}, QDir::Files);
    // Without this an empty folder would let the loop pass having checked nothing.
    ASSERT_FALSE(images.isEmpty());
    for (const QString &hex : images) {
        // Only the last suffix goes: kestrix-sniffer-a.b.hex would give kestrix-sniffer-a.b, to
        // which .hex and .elf are then added.
        const QString base = QFileInfo(hex).completeBaseName();
        for (const QString &image : {base + QStringLiteral(".hex"), base + QStringLiteral(".elf")})
            EXPECT_TRUE(listing.contains(("./usr/share/kestrix/firmware/" + image).toUtf8())) << image.toStdString();
    }
    EXPECT_FALSE(listing.contains("send-only")) << "the benchmark's reference is not for flashing";
}

// What lintian reports only as information: every program binds its
// symbols at start into read-only relocations, with a stack protector.
TEST_F(Package, ProgramsCarryDebiansHardening)
{
    QTemporaryDir tree;
    // Unpacks the files only: nothing is installed and no package script runs.
    ASSERT_EQ(runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), s_deb, tree.path()}).exitCode, 0);
    const QStringList programs = QDir(tree.filePath(QStringLiteral("usr/bin"))).entryList(QDir::Files);
    ASSERT_FALSE(programs.isEmpty());
    for (const QString &program : programs) {
        const QString path = tree.filePath(QStringLiteral("usr/bin/") + program);
        const QByteArray headers = runTool(QStringLiteral("readelf"), {QStringLiteral("-lW"), path}).out;
        const QByteArray dynamic = runTool(QStringLiteral("readelf"), {QStringLiteral("-dW"), path}).out;
        const QByteArray symbols = runTool(QStringLiteral("readelf"), {QStringLiteral("--dyn-syms"), QStringLiteral("-W"), path}).out;
        EXPECT_TRUE(headers.contains("GNU_RELRO")) << program.toStdString();
        // GNU_RELRO alone leaves the table of lazily bound functions writable. With BIND_NOW all
        // symbols are resolved at start, so that table can become read-only too.
        EXPECT_TRUE(dynamic.contains("BIND_NOW")) << program.toStdString();
        // Functions with a stack guard call this when the guard was overwritten, so its name among
        // the dynamic symbols shows that guards were compiled in.
        EXPECT_TRUE(symbols.contains("__stack_chk_fail")) << program.toStdString();
    }
}

} // namespace
