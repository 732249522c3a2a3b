// Settings files with garbage in them, through the real settings file.

#include "core/program.h"
#include "core/scratch_folder.h"
#include "core/settings_store.h"
#include "fakes.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct GarbageCase {
    const char *name;
    QByteArray content;
    qint16 com, baud, wave; // what start-up makes of it
};

QByteArray binaryBytes()
{
    QByteArray b;
    for (int i = 0; i < 4096; ++i)
        b.append(char((i * 131 + 7) % 256));
    return b;
}

class Garbage : public ::testing::TestWithParam<GarbageCase> {
protected:
    void TearDown() override { kxtest::clearSettings(); }
    QTemporaryDir tmp;
    kxtest::FixedTicks ticks;
    kx::ScratchFolder scratch{tmp.path() + QStringLiteral("/TempData"), tmp.path() + QStringLiteral("/fb")};
};

TEST_P(Garbage, GivesTheDefaultsOrTheLenientReadingAndIsWrittenCleanlyAtShutDown)
{
    const GarbageCase &c = GetParam();
    kxtest::writeSettingsFile(c.content);
    scratch.prepare();
    {
        kx::IniSettingsStore store;
        kx::Program module(store, ticks, scratch);
        module.initialise();
        EXPECT_EQ(module.settings.comPort, c.com);
        EXPECT_EQ(module.settings.baudIndex, c.baud);
        EXPECT_EQ(module.settings.waveSize, c.wave);
        EXPECT_TRUE(module.saveSettings());
    }
    // A fresh start reads back exactly what shut-down wrote.
    kx::IniSettingsStore again;
    const QStringList keys{QStringLiteral("LastCom"), QStringLiteral("Baud Rate"), QStringLiteral("Wave Size")};
    const QList<qint16> values{c.com, c.baud, c.wave};
    for (int i = 0; i < keys.size(); ++i) {
        QString text;
        EXPECT_TRUE(again.readText(QStringLiteral("Option"), keys[i], QStringLiteral("none"), text));
        EXPECT_EQ(text, QString::number(values[i])) << keys[i].toStdString();
    }
}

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
        GarbageCase{"group_header_only", "[Option\nLastCom=8\n", 1, 7, 150},
        GarbageCase{"words_and_blanks", "[Option]\nLastCom=  12abc\nBaud Rate=abc\nWave Size=4e2\n", 12, 0, 400},
        GarbageCase{"crlf_lines", "[Option]\r\nLastCom=6\r\nWave Size=300\r\n", 6, 7, 300}),
    [](const auto &info) { return std::string(info.param.name); });

// The settings file cannot be read at all.
struct UnreadableCase {
    const char *name;
    bool directory; // a folder in the file's place, else a file without read permission
};

class Unreadable : public ::testing::TestWithParam<UnreadableCase> {
protected:
    void TearDown() override
    {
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
        kxtest::clearSettings();
        ASSERT_TRUE(QDir().mkpath(kxtest::settingsFile()));
    } else {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root reads whatever the permission bits say";
        kxtest::writeSettingsFile("[Option]\nLastCom=5\n");
        QFile::setPermissions(kxtest::settingsFile(), QFile::WriteOwner);
    }
    scratch.prepare();
    kx::IniSettingsStore store;
    kx::Program module(store, ticks, scratch);
    module.initialise();
    EXPECT_EQ(module.settings.comPort, 1);
    EXPECT_EQ(module.settings.baudIndex, 7);
    EXPECT_EQ(module.settings.waveSize, 150);
    module.settings.waveSize = 300;
    module.saveSettings(); // may fail; must not crash nor hang
    if (GetParam().directory) {
        EXPECT_TRUE(QFileInfo(kxtest::settingsFile()).isDir()) << "nothing of ours is removed";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Unreadable,
                         ::testing::Values(UnreadableCase{"a_folder_in_its_place", true},
                                           UnreadableCase{"no_read_permission", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
