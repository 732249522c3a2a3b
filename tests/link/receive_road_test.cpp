/*
 * Feeds a receive road byte runs written as hex and checks three things: the reply bytes, the
 * samples in the capture file and what take() hands the GUI. A frame is AA, the sample, then the
 * sample's complement, so 05 travels as AA 05 FA; a stored or held sample is answered AC 00, a bad
 * or refused one ED 00. The Road rig gathers replies in one buffer for the whole test, while
 * take() empties the road's mailbox, so its place in the sequence of calls matters.
 */
#include "core/working_capture.h"
#include "link/frame_receiver.h"
#include "link/receive_road.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text)); }

// A file that cannot be opened reads as empty, so a case expecting no samples holds whether or not
// a file was made.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Road {
    // Members are destroyed in reverse order: the road goes before the capture it was built on,
    // and the folder goes last.
    QTemporaryDir tmp;
    kx::WorkingCapture capture;
    kx::ReceiveRoad road{capture};
    QByteArray sent;
    Road() { capture.adopt(tmp.path() + "/capture.jtg"); }
    void feed(const QByteArray &bytes) { road.feed(bytes.constData(), bytes.size(), sent); }
    // Follows the capture's current path, so after startFresh() it reads the new file; a test that
    // wants the old one must keep its path.
    QByteArray samples() const { return fileBytes(capture.path()); }
};

// Each case: the reads as received, the replies expected, the samples the
// file must hold afterwards.
struct BatchCase {
    const char *name;
    std::vector<const char *> batches;
    const char *replies;
    const char *samples;
};

class Receiver : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Receiver, RepliesAndAppendsAsTheProtocolSays)
{
    Road r;
    for (const char *b : GetParam().batches)
        r.feed(hex(b));
    // Both sides are spelt as spaced hex so that a failure prints readable bytes.
    EXPECT_EQ(r.sent.toHex(' '), hex(GetParam().replies).toHex(' '));
    EXPECT_EQ(r.samples().toHex(' '), hex(GetParam().samples).toHex(' '));
    r.capture.poll();
    // A capture without samples counts as saved; a single stored sample makes it unsaved.
    EXPECT_EQ(r.capture.isSaved(), QByteArray(GetParam().samples).isEmpty());
}

// A failed check uses up its byte. In AA 00 AA 05 FA the second AA stands where FF was due, so the
// frame gets ED 00 and 05 FA is left as noise; only a further AA starts a new frame.
INSTANTIATE_TEST_SUITE_P(
    Table, Receiver,
    ::testing::Values(
        BatchCase{"one_batch", {"AA05FA"}, "AC00", "05"},
        BatchCase{"split_over_three_reads", {"AA", "05", "FA"}, "AC00", "05"},
        BatchCase{"bad_check", {"AA0505"}, "ED00", ""},
        BatchCase{"header_value_as_data", {"AAAA55"}, "AC00", "AA"},
        BatchCase{"header_value_used_up_as_check", {"AA00AA05FA"}, "ED00", ""},
        BatchCase{"then_next_header_starts", {"AA00AA05FAAA01FE"}, "ED00AC00", "01"},
        BatchCase{"noise_before_header", {"1234AA05FA"}, "AC00", "05"},
        BatchCase{"two_frames_one_read", {"AA01FEAA02FD"}, "AC00AC00", "0102"},
        BatchCase{"uneven_reads", {"AA01", "FEAA02FDAA", "03", "FC"}, "AC00AC00AC00", "010203"},
        BatchCase{"empty_read", {""}, "", ""},
        BatchCase{"noise_only", {"000102"}, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReceiveRoad, EchoGathersTheReadsInOrderOnlyWhileOn)
{
    Road r;
    r.road.setEchoEnabled(true);
    // No AA in these bytes, so they belong to no frame, yet the echo must still show them.
    r.feed(hex("000AFF"));
    r.feed(hex("AA05FA"));
    kx::ReceivedBatch b = r.road.take();
    EXPECT_EQ(b.echo, hex("000AFFAA05FA"));
    EXPECT_EQ(b.accepted, 1);
    EXPECT_TRUE(r.road.take().echo.isEmpty()) << "taken once";

    r.road.setEchoEnabled(false);
    r.feed(hex("AA06F9"));
    b = r.road.take();
    EXPECT_TRUE(b.echo.isEmpty());
    EXPECT_EQ(r.samples(), hex("0506")) << "frames are handled with the echo off";
}

TEST(ReceiveRoad, TheEchoKeepsTheNewestBytesWithinItsBound)
{
    Road r;
    r.road.setEchoEnabled(true);
    QByteArray all;
    // Each chunk is filled with its own index, so endsWith() would catch bytes kept from the wrong
    // end or out of order. The values stop at 99, below AA, so no frame ever starts.
    for (int i = 0; i < 100; ++i) {
        const QByteArray chunk(1000, char(i));
        all += chunk;
        r.feed(chunk);
    }
    const kx::ReceivedBatch b = r.road.take();
    EXPECT_EQ(b.echo.size(), kx::ReceiveRoad::kEchoBound);
    EXPECT_TRUE(all.endsWith(b.echo));
    EXPECT_EQ(b.echoDropped, all.size() - kx::ReceiveRoad::kEchoBound);
}

TEST(ReceiveRoad, SamplesGoToTheCaptureTheyArrivedIn)
{
    Road r;
    // The trailing AA opens a second frame that is completed only after the switch of files, so
    // its sample 02 belongs to the second capture.
    r.feed(hex("AA01FEAA"));
    const QString first = r.capture.path();
    r.capture.startFresh(r.tmp.path() + "/second.jtg");
    r.feed(hex("02FD"));
    EXPECT_EQ(fileBytes(first), hex("01"));
    EXPECT_EQ(r.samples(), hex("02"));
}

TEST(ReceiveRoad, ATimeOutAbandonsTheHalfFrameSoTheNextFrameCounts)
{
    Road r;
    r.feed(hex("AA05"));
    EXPECT_TRUE(r.road.inFrame());
    r.road.timeOut();
    EXPECT_FALSE(r.road.inFrame());
    EXPECT_EQ(r.road.take().messages, QStringList{"Time out occur!"});
    // Had the half frame AA 05 been kept, this AA would be taken as its check byte: the reply
    // would be ED 00 and 06 F9 would pass as noise.
    r.feed(hex("AA06F9"));
    EXPECT_EQ(r.sent, hex("AC00")) << "no reply for the abandoned frame";
    EXPECT_EQ(r.samples(), hex("06"));

    r.road.timeOut(); // between frames: nothing to abandon, nothing said
    EXPECT_TRUE(r.road.take().messages.isEmpty());
}

TEST(ReceiveRoad, AFileThatCannotBeMadeHoldsTheSamplesUntilItCan)
{
    Road r;
    const QString folder = r.tmp.path() + "/no-such-folder";
    // The folder does not exist yet, so the file cannot be created and the sample has to wait in
    // memory.
    r.capture.startFresh(folder + "/capture.jtg");
    r.feed(hex("AA05FA"));
    EXPECT_EQ(r.sent, hex("AC00")) << "held, so accepted";
    EXPECT_EQ(r.capture.heldSamples(), 1);
    const kx::ReceivedBatch b = r.road.take();
    EXPECT_TRUE(b.storeStatus.contains("capture.jtg")) << b.storeStatus.toStdString();

    // The folder comes back: the held sample goes in first, then the new one.
    QDir().mkpath(folder);
    EXPECT_EQ(r.capture.poll(), kx::WorkingCapture::FileState::Fine);
    r.feed(hex("AA06F9"));
    EXPECT_EQ(r.samples(), hex("0506"));
    EXPECT_EQ(r.capture.heldSamples(), 0);
    // The status text now tells that the capture file is being written again.
    EXPECT_EQ(r.road.take().storeStatus, "采集文件恢复写入");
}

TEST(ReceiveRoad, AGoodFrameWithNowhereToKeepItsSampleIsRefused)
{
    Road r;
    r.capture.setHeldBound(2);
    r.capture.startFresh(r.tmp.path() + "/missing/capture.jtg");
    // With room for two, 01 and 02 are held and 03 is refused though its check is right. 04 04
    // fails its check, so it is not counted in refusedForSpace.
    r.feed(hex("AA01FEAA02FDAA03FCAA0404"));
    EXPECT_EQ(r.sent, hex("AC00AC00ED00ED00")) << "two held; the third good one refused, the bad one rejected";
    const kx::ReceivedBatch b = r.road.take();
    EXPECT_EQ(b.accepted, 2);
    EXPECT_EQ(b.refusedForSpace, 1);

    QDir().mkpath(r.tmp.path() + "/missing");
    r.capture.poll();
    r.feed(hex("AA03FC"));
    EXPECT_EQ(r.samples(), hex("010203")) << "the device sent the refused sample again";
}

// The GUI's receive tick rests on an empty mailbox; what the GUI must see
// wakes it, once, and what it needs not see leaves it resting.
struct WakeCase {
    const char *name;
    bool echo;
    const char *bytes;
    bool timeOut;
    int wakes;
};

class RestingRoad : public ::testing::TestWithParam<WakeCase> {};

TEST_P(RestingRoad, WakesTheGuiOnceForMailAndNeverForNothing)
{
    Road r;
    int wakes = 0;
    r.road.setWaker([&wakes] { ++wakes; });
    r.road.setEchoEnabled(GetParam().echo);
    const auto deliver = [&r] {
        // In the time-out case each delivery ends its own half frame, so the next one starts
        // between frames again.
        r.feed(hex(GetParam().bytes));
        if (GetParam().timeOut)
            r.road.timeOut();
    };
    // A true answer also marks the GUI as resting; the waker is called only from that state, which
    // is why two deliveries give one wake.
    ASSERT_TRUE(r.road.restIfEmpty());
    deliver();
    deliver(); // more of the same before the GUI looks
    EXPECT_EQ(wakes, GetParam().wakes);
    // Mail not yet taken keeps the GUI awake; once taken it may rest again.
    EXPECT_EQ(r.road.restIfEmpty(), GetParam().wakes == 0);
    r.road.take();
    EXPECT_TRUE(r.road.restIfEmpty());
    deliver();
    // Resting again re-arms the waker, so a case that woke the GUI once has now done so twice.
    EXPECT_EQ(wakes, GetParam().wakes * 2);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestingRoad,
    ::testing::Values(WakeCase{"a_stored_sample", false, "AA05FA", false, 1},
                      WakeCase{"a_rejected_frame_with_the_echo_off", false, "AA0505", false, 0},
                      WakeCase{"a_rejected_frame_echoed", true, "AA0505", false, 1},
                      WakeCase{"a_half_frame_that_times_out", false, "AA", true, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReceiveRoad, HexEchoUsesTwoUpperCaseDigitsAndABlank)
{
    // The blank after the last byte stays, so the texts of successive reads can be joined as they
    // are.
    EXPECT_EQ(kx::ReceiveRoad::hexEcho("\x05\xAA\xFA", 3), "05 AA FA ");
    EXPECT_EQ(kx::ReceiveRoad::hexEcho("", 0), "");
}

TEST(FrameReceiver, DataIsTheSampleOfTheLastGoodFrame)
{
    kx::FrameReceiver r;
    using R = kx::FrameReceiver::Result;
    EXPECT_EQ(r.feed(0xAA), R::Pending);
    EXPECT_EQ(r.feed(0x3C), R::Pending);
    EXPECT_EQ(r.feed(0xC3), R::Good);
    // data() gives the middle byte 3C, not its complement C3 that came last.
    EXPECT_EQ(r.data(), 0x3C);
    EXPECT_EQ(r.feed(0xAA), R::Pending);
    EXPECT_EQ(r.feed(0x05), R::Pending);
    EXPECT_EQ(r.feed(0x05), R::Bad);
}

} // namespace
