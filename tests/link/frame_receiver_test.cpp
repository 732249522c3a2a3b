/*
 * Feeds batches of received bytes to the receive path and checks the replies sent, the samples in
 * the capture file and the status texts. A frame is the header AA, one data byte and a check byte
 * that brings data plus check to FF; a good one is answered AC 00 and a bad one ED 00. The state
 * of an unfinished frame is kept between batches, so many tests cut a frame in two and change
 * something in between. Most tests use the whole path with fakes around it, while one drives the
 * receiver alone.
 */
#include "core/capture_file.h"
#include "core/globals.h"
#include "fakes.h"
#include "link/receive_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Bytes are written as hex text because many batches and replies hold 00, which would end a plain
// C string.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text)); }

// A file that cannot be opened reads as empty, so a test that must tell a missing file from an
// empty one has to check for existence itself.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The path is declared last because it is built from the members above it. Members are destroyed
// in reverse order, so it also goes before them.
struct Link {
    QTemporaryDir tmp;
    kx::Globals g;
    kxtest::RecordingOutput out;
    kxtest::FakeStatusPanels status;
    kxtest::FakeEcho echo;
    kx::ReceivePath path{g, out, &status, &echo};
    Link()
    {
        g.strCaptureFile = tmp.path() + "/capture.jtg";
        // Starts as true so that a test can see it turn false once a sample is appended.
        g.bIfSaved = true;
    }
    QByteArray samples() const { return fileBytes(g.strCaptureFile); }
};

// Each case: the batches as received, the replies expected, the samples the
// file must hold afterwards.
struct BatchCase {
    const char *name;
    // Each string is handed over in its own handleBatch call, which is how a frame gets split over
    // several events.
    std::vector<const char *> batches;
    const char *replies;
    const char *samples;
};

class Receiver : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Receiver, RepliesAndAppendsAsTheProtocolSays)
{
    Link l;
    for (const char *b : GetParam().batches)
        l.path.handleBatch(hex(b));
    // Both sides are compared as spaced hex, so a failure prints readable bytes.
    EXPECT_EQ(l.out.sent.toHex(' '), hex(GetParam().replies).toHex(' '));
    EXPECT_EQ(l.samples().toHex(' '), hex(GetParam().samples).toHex(' '));
    // The flag may stay true only if the case appended no sample.
    EXPECT_EQ(l.g.bIfSaved, QByteArray(GetParam().samples).isEmpty());
}

// The receiver does not start over on an AA inside a frame. In AA 00 AA 05 FA the second AA is
// taken as the check byte; 00 + AA is not FF, so the reply is ED 00, and 05 FA is then noise
// without a header. In AA AA 55 the second AA is data, and AA + 55 = FF accepts it.
INSTANTIATE_TEST_SUITE_P(
    Table, Receiver,
    ::testing::Values(
        BatchCase{"one_batch", {"AA05FA"}, "AC00", "05"},
        BatchCase{"split_over_three_events", {"AA", "05", "FA"}, "AC00", "05"},
        BatchCase{"bad_check", {"AA0505"}, "ED00", ""},
        BatchCase{"header_value_as_data", {"AAAA55"}, "AC00", "AA"},
        BatchCase{"header_value_used_up_as_check", {"AA00AA05FA"}, "ED00", ""},
        BatchCase{"then_next_header_starts", {"AA00AA05FAAA01FE"}, "ED00AC00", "01"},
        BatchCase{"noise_before_header", {"1234AA05FA"}, "AC00", "05"},
        BatchCase{"two_frames_one_batch", {"AA01FEAA02FD"}, "AC00AC00", "0102"},
        BatchCase{"empty_batch", {""}, "", ""},
        BatchCase{"noise_only", {"000102"}, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReceivePath, EchoOnAddsTheBatchAsHexBeforeTheFramesAreHandled)
{
    Link l;
    l.echo.enabled = true;
    l.path.handleBatch(hex("000AFF"));
    EXPECT_EQ(l.echo.text, "00 0A FF ");
    l.path.handleBatch(hex("AA05FA"));
    EXPECT_EQ(l.echo.text, "00 0A FF AA 05 FA ");
    EXPECT_EQ(l.echo.edits, 2) << "one edit per batch";
    EXPECT_EQ(l.samples(), hex("05"));

    // The switch is looked at for each batch, so turning it off stops the echo at once and leaves
    // the earlier text alone.
    l.echo.enabled = false;
    l.path.handleBatch(hex("AA06F9"));
    EXPECT_EQ(l.echo.text, "00 0A FF AA 05 FA ");
    EXPECT_EQ(l.samples(), hex("0506")) << "frames are handled with the echo off";
}

TEST(ReceivePath, CreatesTheCaptureFileEvenWhenNoFrameCompletes)
{
    Link l;
    // Makes sure that the file found later was created by the batch and not by the set-up.
    ASSERT_FALSE(QFileInfo::exists(l.g.strCaptureFile));
    l.path.handleBatch(hex("AA05"));
    EXPECT_TRUE(QFileInfo::exists(l.g.strCaptureFile));
    EXPECT_EQ(kx::capture::length(l.g.strCaptureFile), 0);
    EXPECT_TRUE(l.g.bIfSaved) << "nothing appended";
}

TEST(ReceivePath, SamplesGoToWhicheverFileIsWorkingWhenTheyArrive)
{
    Link l;
    // The batch ends with the header of a second frame. The working file is changed before its
    // data and check bytes come, so the sample 02 must go to the new file although its frame began
    // under the old one.
    l.path.handleBatch(hex("AA01FEAA"));
    const QString first = l.g.strCaptureFile;
    l.g.strCaptureFile = l.tmp.path() + "/second.jtg";
    l.path.handleBatch(hex("02FD"));
    EXPECT_EQ(fileBytes(first), hex("01"));
    EXPECT_EQ(l.samples(), hex("02"));
}

TEST(FrameReceiver, StatePersistsAcrossAClosedAndReopenedPort)
{
    // The receiver knows nothing of the port: closing and opening it between
    // two batches is two batches.
    Link l;
    l.path.handleBatch(hex("AA05"));
    l.path.handleBatch(hex("FA"));
    EXPECT_EQ(l.out.sent, hex("AC00"));
    EXPECT_EQ(l.samples(), hex("05"));
}

TEST(FrameReceiver, TimeOutAfterTwoTicksDropsTheFrame)
{
    Link l;
    auto &r = l.path.receiver();
    l.path.handleBatch(hex("AA"));
    // The header arms the time-out with two ticks.
    EXPECT_EQ(r.nTimeOutCounter(), 2);
    EXPECT_TRUE(r.bTimeOutEnable());
    r.SystemTimerTick();
    r.SystemTimerTick();
    r.SystemTimerTick(); // stays at 0
    EXPECT_EQ(r.nTimeOutCounter(), 0);
    // With the counter at 0 this byte is not taken as the data of the old frame. It is no header
    // either, so it starts nothing new.
    l.path.handleBatch(hex("05"));
    EXPECT_EQ(l.status.panelText(2), "Time out occur!");
    EXPECT_TRUE(l.out.sent.isEmpty()) << "no reply for an abandoned frame";
    EXPECT_TRUE(r.bTimeOutEnable()) << "the time-out stays armed until the next header";
    // A fresh header starts a normal frame, and accepting that frame disarms the time-out.
    l.path.handleBatch(hex("AA05FA"));
    EXPECT_EQ(l.out.sent, hex("AC00"));
    EXPECT_EQ(l.samples(), hex("05"));
    EXPECT_FALSE(r.bTimeOutEnable());
}

TEST(FrameReceiver, WithoutTicksAFrameWaitsWithoutLimit)
{
    // Nothing in this fixture calls SystemTimerTick by itself, so the counter stands still between
    // the batches.
    Link l;
    l.path.handleBatch(hex("AA"));
    l.path.handleBatch(hex("05"));
    l.path.handleBatch(hex("FA"));
    EXPECT_EQ(l.out.sent, hex("AC00"));
    EXPECT_TRUE(l.status.panelText(2).isEmpty());
}

TEST(FrameReceiver, ChOutDataKeepsItsValueUnlessAFrameIsAccepted)
{
    kxtest::RecordingOutput out;
    kx::FrameReceiver r(out);
    // A value that is none of the bytes sent, so any write to it would show.
    quint8 data = 0x77;
    // 05 + 05 is 0A and not FF, so the third byte rejects the frame.
    for (quint8 b : {0xAA, 0x05, 0x05}) // rejected
        EXPECT_FALSE(r.FrameCheckStatueMachineEngine(b, data));
    EXPECT_EQ(data, 0x77);
    EXPECT_FALSE(r.FrameCheckStatueMachineEngine(0xAA, data));
    EXPECT_FALSE(r.FrameCheckStatueMachineEngine(0x3C, data));
    // C3 is FF - 3C. Only this last byte returns true and hands out the data.
    EXPECT_TRUE(r.FrameCheckStatueMachineEngine(0xC3, data));
    EXPECT_EQ(data, 0x3C);
}

TEST(FrameReceiver, AReplyThatCannotBeSentIsPassedOver)
{
    Link l;
    // Both samples must be stored although neither reply gets out, so storing may not depend on
    // the result of sending.
    l.out.failing = true;
    l.path.handleBatch(hex("AA05FAAA06F9"));
    EXPECT_EQ(l.samples(), hex("0506"));
}

TEST(ReceivePath, AnUnwritableCaptureFileIsReportedAndFramesAreStillAnswered)
{
    Link l;
    // The parent folder is missing, so the file cannot be created.
    l.g.strCaptureFile = l.tmp.path() + "/no-such-folder/capture.jtg";
    l.path.handleBatch(hex("AA05FA"));
    EXPECT_EQ(l.out.sent, hex("AC00"));
    EXPECT_TRUE(l.status.panelText(2).contains("capture.jtg")) << l.status.panelText(2).toStdString();
    // The sample that could not be written is kept in memory until a later batch can write it.
    EXPECT_EQ(l.path.pendingSamples(), 1);

    // The folder comes back: the kept sample goes in first, then the new one.
    QDir().mkpath(l.tmp.path() + "/no-such-folder");
    l.path.handleBatch(hex("AA06F9"));
    EXPECT_EQ(l.samples(), hex("0506"));
    EXPECT_EQ(l.path.pendingSamples(), 0);
    EXPECT_EQ(l.status.panelText(2), "采集文件恢复写入");
}

TEST(ReceivePath, ACaptureFileDeletedWhileCapturingIsCreatedAgainAndSaid)
{
    Link l;
    l.path.handleBatch(hex("AA05FA"));
    ASSERT_TRUE(QFile::remove(l.g.strCaptureFile));
    l.path.handleBatch(hex("AA06F9"));
    // The 05 already written went with the deleted file and is not written again.
    EXPECT_EQ(l.samples(), hex("06"));
    EXPECT_TRUE(l.status.panelText(2).contains("已重新创建")) << l.status.panelText(2).toStdString();
}

TEST(ReceivePath, HexEchoUsesTwoUpperCaseDigitsAndABlank)
{
    // The length is passed separately, as received bytes may include 00.
    EXPECT_EQ(kx::ReceivePath::hexEcho("\x05\xAA\xFA", 3), "05 AA FA ");
    EXPECT_EQ(kx::ReceivePath::hexEcho("", 0), "");
}

} // namespace
