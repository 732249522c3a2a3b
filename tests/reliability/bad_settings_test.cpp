// Settings files with garbage in them, through the real settings file.

#include "core/program.h"
#include "core/scratch_folder.h"
#include "core/settings_store.h"
#include "fakes.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct GarbageCase {
    // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char *name;
    QByteArray content;
    qint16 com, baud, wave; // what start-up makes of it
};

QByteArray binaryBytes()
{
    QByteArray b;
    // Since 131 is odd, every run of 256 steps gives each byte value once, and 4096 bytes hold 16
    // such runs. It begins 7, 138, 13 and is the same on every run, so a failure can be repeated.
    for (int i = 0; i < 4096; ++i)
        b.append(char((i * 131 + 7) % 256));
    return b;
}

class Garbage : public ::testing::TestWithParam<GarbageCase> {
protected:
    // The settings file is shared by the tests of this program, so what one case leaves there must
    // not reach the next.
    void TearDown() override { kxtest::clearSettings(); }
    QTemporaryDir tmp;
    kxtest::FixedTicks ticks;
    // Built from tmp.path(), so it has to stay declared after tmp.
    kx::ScratchFolder scratch{tmp.path() + QStringLiteral("/TempData"), tmp.path() + QStringLiteral("/fb")};
};

TEST_P(Garbage, GivesTheDefaultsOrTheLenientReadingAndIsWrittenCleanlyAtShutDown)
{
    const GarbageCase &c = GetParam();
    // Must come before the store is made, which is to find the garbage already in place.
    kxtest::writeSettingsFile(c.content);
    scratch.prepare();
    {
        kx::IniSettingsStore store;
        kx::Program program(store, ticks, scratch);
        program.initialise();
        EXPECT_EQ(program.settings.comPort, c.com);
        EXPECT_EQ(program.settings.baudIndex, c.baud);
        EXPECT_EQ(program.settings.waveSize, c.wave);
        // Saving has to succeed even though the content was garbage: the file could be parsed,
        // unlike those of the Unparsable cases below.
        EXPECT_TRUE(program.saveSettings());
    }
    // A fresh start reads back exactly what shut-down wrote.
    kx::IniSettingsStore again;
    // Paired by index with the values below: LastCom with com, Baud Rate with baud, Wave Size with
    // wave.
    const QStringList keys{QStringLiteral("LastCom"), QStringLiteral("Baud Rate"), QStringLiteral("Wave Size")};
    const QList<qint16> values{c.com, c.baud, c.wave};
    for (int i = 0; i < keys.size(); ++i) {
        QString text;
        // No number reads as "none", so a key that was not written cannot pass for a saved value.
        EXPECT_TRUE(again.readText(QStringLiteral("Option"), keys[i], QStringLiteral("none"), text));
        EXPECT_EQ(text, QString::number(values[i])) << keys[i].toStdString();
    }
}

// 1, 7 and 150 are the defaults. A number beyond 16 bits gives up the whole reading: in
// huge_number the sound 3 and 5 are dropped along with the wave size. A negative wave size falls
// back alone, leaving -5 and -1 as read. Text is read as far as it makes a number: "  12abc" gives
// 12, "abc" gives 0 and "4e2" gives 400. The explicit length of 20 keeps the NUL bytes, where a
// plain C string would end at the first.
INSTANTIATE_TEST_SUITE_P(
    Table, Garbage,
    ::testing::Values(
        GarbageCase{"binary_bytes", binaryBytes(), 1, 7, 150},
        GarbageCase{"nul_bytes_in_a_value", QByteArray("[Option]\nLastCom=4\0\0\xff\n", 20), 4, 7, 150},
        GarbageCase{"huge_number", "[Option]\nLastCom=3\nBaud Rate=5\nWave Size=99999999999999999999\n", 1, 7, 150},
        GarbageCase{"a_thousand_digits", "[Option]\nLastCom=" + QByteArray(1000, '9') + "\n", 1, 7, 150},
        GarbageCase{"just_beyond_16_bits", "[Option]\nBaud Rate=32768\n", 1, 7, 150},
        GarbageCase{"lowest_16_bits", "[Option]\nLastCom=-32768\nBaud Rate=32767\n", -32768, 32767, 150},
        GarbageCase{"negative_numbers", "[Option]\nLastCom=-5\nBaud Rate=-1\nWave Size=-300\n", -5, -1, 150},
        GarbageCase{"missing_group", "[Other]\nLastCom=9\n", 1, 7, 150},
        GarbageCase{"empty_file", "", 1, 7, 150},
        GarbageCase{"words_and_blanks", "[Option]\nLastCom=  12abc\nBaud Rate=abc\nWave Size=4e2\n", 12, 0, 400},
        GarbageCase{"crlf_lines", "[Option]\r\nLastCom=6\r\nWave Size=300\r\n", 6, 7, 300}),
    [](const auto &info) { return std::string(info.param.name); });

// Files QSettings cannot parse: the user's to mend, so they stay byte for byte.
struct UnparsableCase {
    const char *name;
    QByteArray content;
};

class Unparsable : public ::testing::TestWithParam<UnparsableCase> {
protected:
    void TearDown() override { kxtest::clearSettings(); }
    QTemporaryDir tmp;
    kxtest::FixedTicks ticks;
    kx::ScratchFolder scratch{tmp.path() + QStringLiteral("/TempData"), tmp.path() + QStringLiteral("/fb")};
};

// Reads the file directly, not through QSettings, so comments, order and line ends count in a
// comparison. A file that cannot be opened gives a marker text that equals none of the contents
// used here.
QByteArray settingsBytes()
{
    QFile f(kxtest::settingsFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

TEST_P(Unparsable, GivesTheDefaultsSaysSoAndIsNeverWritten)
{
    kxtest::writeSettingsFile(GetParam().content);
    scratch.prepare();
    // The second round starts from what the first left behind, so it shows that a refused save
    // does not change how the next start goes.
    for (int run = 0; run < 2; ++run) {
        kx::IniSettingsStore store;
        EXPECT_TRUE(store.unreadable());
        EXPECT_EQ(store.unreadableReason(), kx::kSettingsUnparsableText.arg(kxtest::settingsFile()));
        kx::Program program(store, ticks, scratch);
        program.initialise();
        EXPECT_EQ(program.settings.comPort, 1);
        EXPECT_EQ(program.settings.baudIndex, 7);
        EXPECT_EQ(program.settings.waveSize, 150);
        // Gives the save something to write. With unchanged settings, an untouched file would not
        // show that writing was refused.
        program.settings.waveSize = 300;
        EXPECT_FALSE(program.saveSettings()) << "a save that did not happen is not reported as done";
        EXPECT_EQ(settingsBytes(), GetParam().content);
    }
}

// Each row has a group header without its closing bracket. In the last one it stands at the very
// end, so sound groups before it do not make the file acceptable.
INSTANTIATE_TEST_SUITE_P(
    Table, Unparsable,
    ::testing::Values(
        UnparsableCase{"group_header_only", "[Option\nLastCom=8\n"},
        UnparsableCase{"unclosed_header_before_ports",
                       "[Option\nLastCom=8\n[Ports]\ncom1=/dev/ttyUSB0\n"},
        UnparsableCase{"unclosed_header_after_ports",
                       "; mine\n[Ports]\ncom3=/dev/ttyACM0\n[Option]\nLastCom=3\n[Po\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SettingsWrite, AFileSpoiledWhileRunningIsNotWrittenOver)
{
    kxtest::writeSettingsFile("[Option]\nLastCom=3\n[Ports]\ncom1=/dev/ttyUSB0\n");
    // Made while the file is still well formed, so the refusal below cannot come from what the
    // store saw when it was opened.
    kx::IniSettingsStore store;
    ASSERT_FALSE(store.unreadable());
    // Only the bracket after Ports is missing; LastCom still reads 3, and the write below would
    // make it 4.
    const QByteArray spoiled = "[Option]\nLastCom=3\n[Ports\ncom1=/dev/ttyUSB0\n";
    kxtest::writeSettingsFile(spoiled);
    EXPECT_FALSE(store.writeText(QStringLiteral("Option"), QStringLiteral("LastCom"), QStringLiteral("4")));
    // The same store said false before the write, so this state can change during its life and is
    // worth asking for again after a failed write.
    EXPECT_TRUE(store.unreadable());
    EXPECT_EQ(settingsBytes(), spoiled);
    kxtest::clearSettings();
}

TEST(SettingsWrite, KeepsTheUsersOtherGroupsAndKeys)
{
    kxtest::writeSettingsFile("; ports of my bench\n[Ports]\ncom1=/dev/ttyUSB0\ncom7=/dev/serial/by-id/x\n"
                              "[Option]\nLastCom=7\nBaud Rate=5\nWave Size=150\nMine=keep me\n"
                              "[Other]\nk=v\n");
    // The file already holds a value for each of the three saved keys, so the first save has
    // nothing to change and must leave these exact bytes.
    const QByteArray before = settingsBytes();
    QTemporaryDir tmp;
    kxtest::FixedTicks ticks;
    kx::ScratchFolder scratch{tmp.path() + QStringLiteral("/TempData"), tmp.path() + QStringLiteral("/fb")};
    scratch.prepare();
    {
        kx::IniSettingsStore store;
        kx::Program program(store, ticks, scratch);
        program.initialise();
        EXPECT_TRUE(program.saveSettings());
        EXPECT_EQ(settingsBytes(), before) << "nothing changed, nothing rewritten, comment and all";
        // One changed value forces a real write. From here on the checks compare keys and values,
        // no longer the bytes.
        program.settings.waveSize = 300;
        EXPECT_TRUE(program.saveSettings());
    }
    // Opened after the store has gone and through plain QSettings, so the values come from the
    // file and not from the store under test.
    QSettings after(kxtest::settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(after.value("Option/Wave Size").toString(), "300");
    EXPECT_EQ(after.value("Option/Mine").toString(), "keep me");
    EXPECT_EQ(after.value("Ports/com1").toString(), "/dev/ttyUSB0");
    EXPECT_EQ(after.value("Ports/com7").toString(), "/dev/serial/by-id/x");
    EXPECT_EQ(after.value("Other/k").toString(), "v");
    kxtest::clearSettings();
}

// The settings file cannot be read at all.
struct UnreadableCase {
    const char *name;
    bool directory; // a folder in the file's place, else a file without read permission
};

class Unreadable : public ::testing::TestWithParam<UnreadableCase> {
protected:
    void TearDown() override
    {
        // Undoes either case without asking which one ran: the folder is removed if there is one,
        // a file gets its permissions back, and only then are the settings cleared. On the other
        // case each step does nothing harmful.
        QDir(kxtest::settingsFile()).removeRecursively();
        QFile::setPermissions(kxtest::settingsFile(), QFile::ReadOwner | QFile::WriteOwner);
        kxtest::clearSettings();
    }
    QTemporaryDir tmp;
    kxtest::FixedTicks ticks;
    kx::ScratchFolder scratch{tmp.path() + QStringLiteral("/TempData"), tmp.path() + QStringLiteral("/fb")};
};

TEST_P(Unreadable, GivesTheDefaultsAndShutDownGoesOn)
{
    if (GetParam().directory) {
        // A file left at this path would keep mkpath() from making a folder of the same name.
        kxtest::clearSettings();
        ASSERT_TRUE(QDir().mkpath(kxtest::settingsFile()));
    } else {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root reads whatever the permission bits say";
        // The 5 is there to be missed: the test expects the default 1, so a file that could be
        // read after all would show up.
        kxtest::writeSettingsFile("[Option]\nLastCom=5\n");
        // Only reading is taken away; the owner may still write.
        QFile::setPermissions(kxtest::settingsFile(), QFile::WriteOwner);
    }
    scratch.prepare();
    kx::IniSettingsStore store;
    kx::Program program(store, ticks, scratch);
    program.initialise();
    EXPECT_EQ(program.settings.comPort, 1);
    EXPECT_EQ(program.settings.baudIndex, 7);
    EXPECT_EQ(program.settings.waveSize, 150);
    program.settings.waveSize = 300;
    // The result is left open because the two cases may differ: a folder cannot be written as a
    // file, while the other file still allows writing.
    program.saveSettings(); // may fail; must not crash nor hang
    if (GetParam().directory) {
        EXPECT_TRUE(QFileInfo(kxtest::settingsFile()).isDir()) << "nothing of ours is removed";
        EXPECT_TRUE(store.unreadable());
        // The expected wording is taken from the system for the same error number, so the check
        // does not depend on one fixed text.
        EXPECT_TRUE(store.unreadableReason().contains(qt_error_string(EISDIR)))
            << store.unreadableReason().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Unreadable,
                         ::testing::Values(UnreadableCase{"a_folder_in_its_place", true},
                                           UnreadableCase{"no_read_permission", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
