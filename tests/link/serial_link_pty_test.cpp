// The real serial link on the slave side of a pseudo-terminal, its receive
// thread feeding the receive road.

#include "core/settings_store.h"
#include "core/working_capture.h"
#include "link/receive_road.h"
#include "link/serial_link.h"
#include "pty_device.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <atomic>
#include <unistd.h>

namespace {

using kx::SerialLink;
using Failure = kx::LinkFailure;
// An upper limit, not a delay: the waits end as soon as their condition holds, so only a failing
// test takes this long.
constexpr int kWaitMs = 5000;

// May return null after recording the failure, since a fatal ASSERT cannot be used in a function
// that returns a value. Callers therefore assert the pointer themselves.
std::unique_ptr<kx::sim::PtyDevice> openPty()
{
    QString error;
    auto pty = kx::sim::PtyDevice::open(&error);
    EXPECT_TRUE(pty) << error.toStdString();
    return pty;
}

// Answers every port number with the same path, held by value in the lambda. An empty path plays
// the part of a number that no device has.
SerialLink::Resolver always(const QString &device)
{
    return [device](int) { return device; };
}

// Collects until at least `want` bytes are in or the time is up, and returns what it has. A short
// result is not reported here but fails the caller's comparison. The time limit holds only for a
// non-blocking descriptor, because a blocking read() would sit inside the condition.
QByteArray readMaster(int fd, qsizetype want)
{
    QByteArray got;
    [[maybe_unused]] const bool complete = QTest::qWaitFor([&] {
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, n);
        return got.size() >= want;
    }, kWaitMs);
    return got;
}

// A link on a fresh capture in a temporary folder.
struct LinkRig {
    // The link is declared last so that it is destroyed first, while the road and capture its
    // receive thread feeds still exist.
    QTemporaryDir tmp;
    kx::WorkingCapture capture;
    kx::ReceiveRoad road{capture};
    SerialLink link;
    explicit LinkRig(SerialLink::Resolver resolver = {}) : link(road, nullptr, std::move(resolver))
    {
        capture.startFresh(tmp.filePath("capture.jtg"));
    }
};

// A short write counts as a failure too. The ASSERT leaves only this helper, so the calling test
// runs on.
void writeMaster(int fd, const QByteArray &bytes)
{
    ASSERT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
}

TEST(SerialLinkPty, ExplicitPortsEntryNamesThePseudoTerminal)
{
    auto pty = openPty();
    ASSERT_TRUE(pty);
    const auto settings = kx::openKestrixSettings();
    settings->setValue(QStringLiteral("Ports/com42"), pty->slavePath());
    // Written out before the link is opened, so that its resolver finds the entry.
    settings->sync();

    LinkRig rig; // the resolver of the program: settings, then the device list
    // The four values are port number, baud rate, data bits and stop bits.
    const kx::LinkResult r = rig.link.open({42, 9600, 8, 1});
    ASSERT_TRUE(r.ok()) << r.reason.toStdString();
    EXPECT_TRUE(rig.link.isOpen());
    EXPECT_TRUE(rig.link.describePort(42).contains(pty->slavePath()));

    // Taken out again so that port 42 does not keep pointing at a terminal that is gone.
    settings->remove(QStringLiteral("Ports/com42"));
    settings->sync();
}

TEST(SerialLinkPty, EveryByteReachesTheRoadAndRepliesGoBackInOrder)
{
    auto pty = openPty();
    ASSERT_TRUE(pty);
    LinkRig rig(always(pty->slavePath()));
    rig.road.setEchoEnabled(true);
    ASSERT_TRUE(rig.link.open({1, 256000, 8, 1}).ok());

    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b)); // CR, LF, XON, XOFF, ^C and 0xFF included
    writeMaster(pty->masterFd(), all);
    QByteArray echo;
    // The bytes may arrive over several reads and take() empties the mailbox, so the pieces are
    // added up.
    EXPECT_TRUE(QTest::qWaitFor([&] { echo += rig.road.take().echo; return echo.size() >= all.size(); }, kWaitMs));
    EXPECT_EQ(echo, all) << "raw: nothing translated on the way in";

    // Frames in uneven pieces: the replies come back in order, the samples land in order.
    QByteArray frames;
    QByteArray samples;
    for (int i = 0; i < 300; ++i) {
        // The product wraps at 256 and so runs through every byte value, the header included: i =
        // 134 gives 938, which is AA as a sample.
        const char s = char(i * 7);
        // Each fiftieth frame carries the sample itself as its check, which can never equal the
        // complement. That makes 6 bad frames (0, 50 ... 250) and 294 samples to store.
        frames.append(char(0xAA)).append(s).append(char(i % 50 == 0 ? s : ~s));
        if (i % 50)
            samples.append(s);
    }
    // After AA and AB the check due is 54, but AC comes, hence one ED 00 ahead of the frame
    // replies. No further AA follows in that run, so the road is between frames when the next
    // bytes arrive. The length is given because the zero would end the literal.
    QByteArray expectedReplies("\xED\x00", 2); // AA AB AC within the 256 bytes
    for (int i = 0; i < 300; ++i)
        expectedReplies.append(char(i % 50 ? 0xAC : 0xED)).append('\0');
    for (qsizetype at = 0; at < frames.size();) {
        // Pieces of 1 to 13 bytes, from offsets 0, 1, 3, 7, 15 and on, cut the frames at shifting
        // places; the last piece is clipped to what is left.
        const qsizetype n = std::min<qsizetype>(1 + at % 13, frames.size() - at);
        writeMaster(pty->masterFd(), frames.mid(at, n));
        at += n;
        if (at % 5 == 0)
            QTest::qWait(1);
    }
    EXPECT_EQ(readMaster(pty->masterFd(), expectedReplies.size()), expectedReplies);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.capture.length() >= samples.size(); }, kWaitMs));
    EXPECT_EQ(rig.capture.readRange(0, rig.capture.length()), samples);
}

TEST(SerialLinkPty, ClosingWhileBytesStreamLeavesEveryAcceptedSampleStored)
{
    auto pty = openPty();
    ASSERT_TRUE(pty);
    LinkRig rig(always(pty->slavePath()));
    ASSERT_TRUE(rig.link.open({1, 256000, 8, 1}).ok());
    std::atomic<bool> stop{false};
    std::thread device([&] {
        const QByteArray frame("\xAA\x05\xFA", 3);
        while (!stop.load()) {
            // A failed write is taken as a full terminal queue, so the thread pauses briefly and
            // tries again.
            if (::write(pty->masterFd(), frame.constData(), 3) < 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // EXPECT rather than ASSERT: returning while the thread is still joinable would end the whole
    // program through std::terminate. Waiting for over 1000 samples puts the close in the middle
    // of the stream.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.capture.length() > 1000; }, kWaitMs));
    // The device thread is still writing here, so the close has to stop the receiving side by
    // itself.
    rig.link.close();
    const qint64 stored = rig.capture.length();
    stop = true;
    // Joined before the replies are drained, so that nobody else uses the descriptor any more.
    device.join();
    EXPECT_FALSE(rig.link.isOpen());
    // Every AC 00 that went out stands for a stored sample.
    QByteArray replies;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pty->masterFd(), buf, sizeof buf)) > 0)
        replies.append(buf, n);
    EXPECT_EQ(rig.capture.length(), stored) << "nothing is stored after the close";
    // At most, not equal: replies may be lost when the line closes, but more replies than samples
    // would mean that an accepted sample was not stored.
    EXPECT_LE(replies.count(QByteArray("\xAC\x00", 2)), stored);
}

TEST(SerialLinkPty, ADeviceLostMidFrameIsReportedOnceAndItsHalfFrameDropped)
{
    auto pty = openPty();
    ASSERT_TRUE(pty);
    LinkRig rig(always(pty->slavePath()));
    // Set up before the open so that no early signal is missed.
    QSignalSpy lost(&rig.link, &kx::Link::deviceLost);
    ASSERT_TRUE(rig.link.open({1, 256000, 8, 1}).ok());
    // One whole frame, then the first two bytes of another.
    writeMaster(pty->masterFd(), QByteArray("\xAA\x01\xFE\xAA\x02", 5));
    // The first sample must be in before the hang-up, which could otherwise discard bytes not yet
    // read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.capture.length() == 1; }, kWaitMs));
    const QString slave = pty->slavePath();
    pty.reset(); // the master goes: the line hangs up
    EXPECT_TRUE(lost.wait(kWaitMs));
    // Leaves time for a second report to show up, if there were one.
    QTest::qWait(200);
    EXPECT_EQ(lost.count(), 1) << "a hung-up line is reported once, not again and again";
    EXPECT_FALSE(rig.link.isOpen());
    EXPECT_TRUE(lost.first().first().toString().startsWith("设备已断开")) << lost.first().first().toString().toStdString();
    EXPECT_FALSE(rig.road.inFrame()) << "the next connection's bytes must not complete the old frame";
}

TEST(SerialLinkPty, AHalfFrameIsAbandonedAfterTheSilenceTheRateAllows)
{
    // The allowed silence depends on the rate: a byte takes ten bits on the wire, about 33 ms at
    // 300 baud but only 0.04 ms at 256000.
    for (const int baud : {256000, 300}) {
        auto pty = openPty();
        ASSERT_TRUE(pty);
        LinkRig rig(always(pty->slavePath()));
        ASSERT_TRUE(rig.link.open({1, baud, 8, 1}).ok());
        writeMaster(pty->masterFd(), QByteArray("\xAA\x05", 2));
        const int budget = SerialLink::frameTimeOutMs(baud);
        // Half the allowed silence must pass without a message; the wait below then gives the
        // time-out ample room.
        QTest::qWait(budget / 2);
        EXPECT_TRUE(rig.road.take().messages.isEmpty()) << baud << ": not yet";
        QStringList said;
        EXPECT_TRUE(QTest::qWaitFor([&] { said += rig.road.take().messages; return !said.isEmpty(); }, budget * 4));
        EXPECT_EQ(said, QStringList{"Time out occur!"}) << baud;
        writeMaster(pty->masterFd(), QByteArray("\xAA\x06\xF9", 3));
        EXPECT_EQ(readMaster(pty->masterFd(), 2), QByteArray("\xAC\x00", 2)) << baud << ": the next frame counts";
        EXPECT_TRUE(QTest::qWaitFor([&] { return rig.capture.length() == 1; }, kWaitMs));
        EXPECT_EQ(rig.capture.readRange(0, 1), QByteArray("\x06", 1));
    }
}

// How each open failure is brought about, and what the caller must be told.
struct OpenFailureCase {
    const char *name;
    Failure expected;
    bool needsNonRoot;
};

class SerialLinkOpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(SerialLinkOpenFailure, LeavesThePortClosedWithTheSystemsReason)
{
    const OpenFailureCase c = GetParam();
    if (c.needsNonRoot && ::geteuid() == 0)
        GTEST_SKIP() << "root opens a device whatever its permissions";
    auto pty = openPty();
    ASSERT_TRUE(pty);
    QTemporaryDir dir;
    QString device = pty->slavePath();
    // Declared outside the switch so that the first link keeps the device open while the second
    // one tries.
    std::unique_ptr<LinkRig> holder;
    switch (c.expected) {
    case Failure::NoSuchDevice:
        // An empty path means that the number resolves to nothing; the other case names a file
        // that is absent from a fresh folder.
        device = std::string(c.name) == "unknown number" ? QString() : dir.filePath("ttyGone0");
        break;
    case Failure::Busy:
        holder = std::make_unique<LinkRig>(always(device));
        ASSERT_TRUE(holder->link.open({1, 9600, 8, 1}).ok());
        break;
    case Failure::PermissionDenied:
        // Mode 0 takes away every permission, which stops an ordinary user but not root; hence the
        // skip above.
        ASSERT_EQ(::chmod(QFile::encodeName(device).constData(), 0), 0);
        break;
    // Catches a table row whose failure has no set-up here, instead of letting it run against a
    // working device.
    default:
        FAIL() << "no way to bring it about";
    }

    LinkRig rig(always(device));
    const kx::LinkResult r = rig.link.open({1, 9600, 8, 1});
    EXPECT_FALSE(rig.link.isOpen());
    EXPECT_EQ(r.failure, c.expected) << r.reason.toStdString();
    EXPECT_FALSE(r.reason.isEmpty());
    if (holder) {
        EXPECT_TRUE(holder->link.isOpen()) << "the first holder keeps the device";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialLinkOpenFailure,
    ::testing::Values(OpenFailureCase{"missing device", Failure::NoSuchDevice, false},
                      OpenFailureCase{"unknown number", Failure::NoSuchDevice, false},
                      OpenFailureCase{"held by another open", Failure::Busy, false},
                      OpenFailureCase{"no permission", Failure::PermissionDenied, true}),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, so "missing device" becomes
        // missing_device. The cast matters because isalnum() is undefined for negative values.
        std::string n = info.param.name;
        for (char &ch : n)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });

// A pseudo-terminal carries baud and stop bits but keeps 8 data bits, whatever
// is asked, so the data bits are checked on hardware only.
struct LineCase {
    kx::PortConfig config;
    // B0 marks a rate that has no constant; the test then leaves the speed unchecked and looks at
    // the other settings only.
    speed_t speed;
    bool twoStops;
};

class SerialLinkLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SerialLinkLine, OpenAppliesTheLine)
{
    const LineCase c = GetParam();
    auto pty = openPty();
    ASSERT_TRUE(pty);
    LinkRig rig(always(pty->slavePath()));
    const kx::LinkResult r = rig.link.open(c.config);
    ASSERT_TRUE(r.ok()) << r.reason.toStdString();

    // The line settings belong to the terminal, so any descriptor reads them.
    const int fd = ::open(QFile::encodeName(pty->slavePath()).constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio {};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    if (c.speed != B0) {
        EXPECT_EQ(::cfgetispeed(&tio), c.speed);
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    }
    // CSTOPB set means two stop bits, clear means one.
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStops);
    EXPECT_EQ(tio.c_cflag & PARENB, 0U) << "parity is always none";
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0U) << "raw: bytes pass unchanged";
}

// 14400 and 256000 have no Bnnn constant: they are set as they are (BOTHER).
INSTANTIATE_TEST_SUITE_P(Cases, SerialLinkLine,
                         ::testing::Values(LineCase{{1, 9600, 8, 1}, B9600, false},
                                           LineCase{{1, 115200, 8, 2}, B115200, true},
                                           LineCase{{1, 300, 8, 1}, B300, false},
                                           LineCase{{1, 256000, 8, 1}, B0, false},
                                           LineCase{{1, 14400, 8, 2}, B0, true}));

} // namespace
