// Save As onto a disk that is full or fills midway: the copy fails with the
// system's reason, is not adopted, and leaves nothing half-written behind.

#include "files_world.h"
#include "files/capture_copy.h"

#include <QDir>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

using kxtest::FilesWorld;
using kxtest::readBytes;

constexpr qint64 kSmall = 100;       // fits in any buffer: fails only at the end
constexpr qint64 kLarge = 1 << 20;   // fills the disk on the way
constexpr qint64 kRoom = 24 * 1024;  // what the large copy finds free

// The values repeat from 0 to 15, so byte 18 holds 2. Known content lets the tests compare whole
// files afterwards.
QByteArray samples(qint64 n)
{
    QByteArray b(n, '\0');
    for (qint64 i = 0; i < n; ++i)
        b[i] = char(i % 16);
    return b;
}

// Where the copy goes and how little room it finds there.
class FullPlace {
public:
    // Calls go in a fixed order: unavailable() first, since it also does the set-up, then the
    // files a test needs, then leaveRoom(), after which writing may fail. The destructors undo the
    // set-up.
    virtual ~FullPlace() = default;
    virtual QString unavailable() = 0; // empty when this machine offers it
    virtual QString folder() const = 0;
    virtual void leaveRoom(qint64 bytes) = 0;
    virtual QString reason() const = 0; // the system's words for it
};

// A small tmpfs of our own, filled by another file: "No space left on device".
class FullFileSystem : public FullPlace {
public:
    QString unavailable() override
    {
        // Mounted over the temporary folder, so its path stays the same while its contents live in
        // the small file system. Mounting needs privileges; without them the test is skipped.
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, "size=256k") != 0)
            return QStringLiteral("cannot mount a file system here: %1").arg(qt_error_string(errno));
        m_mounted = true;
        return {};
    }
    // This body runs before m_dir is destroyed, so the mount is gone when the folder itself is
    // removed. MNT_DETACH lets that succeed even with a file there still open.
    ~FullFileSystem() override
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    QString folder() const override { return m_dir.path(); }
    void leaveRoom(qint64 bytes) override
    {
        QFile filler(m_dir.filePath(QStringLiteral(".filler")));
        // Unbuffered, so that each write meets the file system at once and a short or failed one
        // ends the loop below.
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        // Cutting the filler gives the room back: a filler of 200 KiB cut by 24 KiB keeps 176 KiB.
        // With 0 bytes asked for, it keeps its size and the disk stays full.
        filler.resize(qMax<qint64>(0, filler.size() - bytes));
    }
    QString reason() const override { return qt_error_string(ENOSPC); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// A file-size limit on this process, its signal ignored: "File too large".
class FileSizeLimit : public FullPlace {
public:
    // Besides answering, this saves the present limit, which leaveRoom() starts from and the
    // destructor restores.
    QString unavailable() override { return ::getrlimit(RLIMIT_FSIZE, &m_old) == 0 ? QString() : "getrlimit"; }
    ~FileSizeLimit() override
    {
        // A skipped test never lowered the limit, so there is nothing to put back.
        if (!m_engaged)
            return;
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        // The signal comes back only after the limit is lifted; the other way round, a write in
        // between could end the process.
        std::signal(SIGXFSZ, m_oldSignal);
    }
    QString folder() const override { return m_dir.path(); }
    void leaveRoom(qint64 bytes) override
    {
        // Ignored before the limit drops, because the signal's default action ends the process.
        // With it ignored, an oversized write fails with EFBIG instead.
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = m_old;
        // Only the soft limit is lowered. The hard one stays, so the process may raise the soft
        // limit again without privileges.
        l.rlim_cur = rlim_t(bytes);
        ::setrlimit(RLIMIT_FSIZE, &l);
        m_engaged = true;
    }
    QString reason() const override { return qt_error_string(EFBIG); }

private:
    QTemporaryDir m_dir;
    rlimit m_old {};
    void (*m_oldSignal)(int) = SIG_DFL;
    bool m_engaged = false;
};

struct FullCase {
    const char *name;
    // A factory and not an object, so each test gets a fresh place, and building the table mounts
    // or limits nothing.
    std::function<std::unique_ptr<FullPlace>()> place;
    qint64 samples;
    qint64 room;
};

class SaveAsOntoAFullDisk : public ::testing::TestWithParam<FullCase> {};

TEST_P(SaveAsOntoAFullDisk, FailsWithTheSystemsReasonAndIsNotAdopted)
{
    const FullCase &c = GetParam();
    // Declared before the world below and so destroyed after it: the folder is still there while
    // the world is torn down.
    const auto place = c.place();
    if (const QString why = place->unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    FilesWorld w;
    const QByteArray captured = samples(c.samples);
    w.captureSamples(captured);
    const QString working = w.capture().path();
    const QString target = place->folder() + QStringLiteral("/saved.jtg");
    // Must come after the samples are captured. The file-size limit holds for the whole process,
    // so with 10 bytes allowed even the 100-sample capture could not be written.
    place->leaveRoom(c.room);
    w.dialogs.saveChoices.push_back(kxtest::choose(target));

    w.files.saveAs();

    ASSERT_FALSE(w.dialogs.shown.isEmpty()) << "a failed save says so";
    const QString text = w.dialogs.shown.last().text;
    EXPECT_TRUE(text.contains(place->reason())) << text.toStdString();
    EXPECT_TRUE(text.contains(target)) << text.toStdString();
    EXPECT_EQ(w.capture().path(), working) << "the empty copy is not adopted";
    EXPECT_FALSE(w.capture().isSaved());
    EXPECT_TRUE(w.captions.isEmpty());
    EXPECT_EQ(readBytes(working), captured) << "the capture itself is untouched";
    // The name pattern also keeps the hidden .filler file out of the listing.
    EXPECT_EQ(QDir(place->folder()).entryList({QStringLiteral("saved*")}, QDir::Files | QDir::Hidden),
              QStringList()) << "no half copy, no temporary file";
}

TEST_P(SaveAsOntoAFullDisk, LeavesAnEarlierFileOfThatNameAsItWas)
{
    const FullCase &c = GetParam();
    const auto place = c.place();
    if (const QString why = place->unavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString target = place->folder() + QStringLiteral("/saved.jtg");
    kxtest::writeBytes(target, "an older capture");
    // The source lies outside the cramped folder, so it uses none of the room there.
    QTemporaryDir elsewhere;
    const QString from = elsewhere.filePath(QStringLiteral("capture.jtg"));
    kxtest::writeBytes(from, samples(c.samples));
    place->leaveRoom(c.room);
    QString reason;
    EXPECT_FALSE(kx::files::copyCapture(from, target, kx::files::MissingSource::Fails, &reason));
    // Called directly, the copy hands back the bare reason, so it must match exactly; the dialog
    // text above only has to contain it.
    EXPECT_EQ(reason, place->reason());
    EXPECT_EQ(readBytes(target), "an older capture");
}

// In each row the samples outgrow the room: 100 bytes against 0 or 10, and 1 MiB against 24 KiB.
// The small copies can fail as late as the final flush, the large ones partway through.
INSTANTIATE_TEST_SUITE_P(
    Table, SaveAsOntoAFullDisk,
    ::testing::Values(
        FullCase{"small_onto_a_full_file_system", [] { return std::make_unique<FullFileSystem>(); }, kSmall, 0},
        FullCase{"large_filling_the_file_system", [] { return std::make_unique<FullFileSystem>(); }, kLarge, kRoom},
        FullCase{"small_beyond_the_file_size_limit", [] { return std::make_unique<FileSizeLimit>(); }, kSmall, 10},
        FullCase{"large_beyond_the_file_size_limit", [] { return std::make_unique<FileSizeLimit>(); }, kLarge, kRoom}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
