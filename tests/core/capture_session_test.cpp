#include "core/capture_meta.h"
#include "core/capture_session.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using kx::CaptureLease;
using kx::CaptureRequest;
using kx::CaptureSession;
using kx::CaptureSource;
using namespace kx::sessionTexts;

struct RuleCase {
    CaptureSource state;
    CaptureRequest request;
    QString refusal; // empty: allowed
};

const char *nameOf(CaptureSource s)
{
    static const char *const kNames[] = {"Idle", "Serial", "Live", "Import"};
    return kNames[int(s)];
}

const char *nameOf(CaptureRequest r)
{
    static const char *const kNames[] = {"StartSerial", "StartLive", "StartImport", "New",
                                         "Open",        "Save",      "SaveAs",      "Recover"};
    return kNames[int(r)];
}

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, AllowOrRefuseWithTheMessage)
{
    const RuleCase &c = GetParam();
    EXPECT_EQ(CaptureSession::refusalFor(c.state, c.request).toStdString(), c.refusal.toStdString());
}

using S = CaptureSource;
using R = CaptureRequest;

// Every state against every request.
INSTANTIATE_TEST_SUITE_P(
    Table, Rules,
    ::testing::Values(
        // Nothing fills the capture: everything may go on.
        RuleCase{S::None, R::StartSerialLink, {}}, RuleCase{S::None, R::StartLiveCapture, {}},
        RuleCase{S::None, R::StartImport, {}}, RuleCase{S::None, R::NewCapture, {}},
        RuleCase{S::None, R::OpenFile, {}}, RuleCase{S::None, R::Save, {}}, RuleCase{S::None, R::SaveAs, {}},
        RuleCase{S::None, R::Recover, {}},
        // The open port writes whatever the working capture is: a fresh one
        // may take over, no file may be opened or saved under it.
        RuleCase{S::SerialLink, R::StartSerialLink, {}},
        RuleCase{S::SerialLink, R::StartLiveCapture, kLiveRefused},
        RuleCase{S::SerialLink, R::StartImport, kImportRefused}, RuleCase{S::SerialLink, R::NewCapture, {}},
        RuleCase{S::SerialLink, R::OpenFile, kOpenRefused}, RuleCase{S::SerialLink, R::Save, kSaveRefused},
        RuleCase{S::SerialLink, R::SaveAs, kSaveRefused}, RuleCase{S::SerialLink, R::Recover, kOpenRefused},
        // A live capture writes its own file: no second source; another
        // file may take its place (and stops it), a copy may be saved.
        RuleCase{S::LiveCapture, R::StartSerialLink, kPortRefused},
        RuleCase{S::LiveCapture, R::StartLiveCapture, kLiveRunning},
        RuleCase{S::LiveCapture, R::StartImport, kLiveRunning}, RuleCase{S::LiveCapture, R::NewCapture, {}},
        RuleCase{S::LiveCapture, R::OpenFile, {}}, RuleCase{S::LiveCapture, R::Save, {}},
        RuleCase{S::LiveCapture, R::SaveAs, {}}, RuleCase{S::LiveCapture, R::Recover, {}},
        // An import replaces the capture when it ends: nothing else until then.
        RuleCase{S::Import, R::StartSerialLink, kImportRefused},
        RuleCase{S::Import, R::StartLiveCapture, kImportRunning},
        RuleCase{S::Import, R::StartImport, kImportRunning}, RuleCase{S::Import, R::NewCapture, kImportRunning},
        RuleCase{S::Import, R::OpenFile, kImportRunning}, RuleCase{S::Import, R::Save, kImportRunning},
        RuleCase{S::Import, R::SaveAs, kImportRunning}, RuleCase{S::Import, R::Recover, kImportRunning}),
    [](const auto &info) {
        return std::string(nameOf(info.param.state)) + "_" + nameOf(info.param.request);
    });

struct SessionWorld {
    QTemporaryDir tmp;
    CaptureSession session;
    SessionWorld()
    {
        session.capture().setScratchFolder(tmp.path());
        startFresh(QStringLiteral("1.jtg"));
    }
    QString path(const QString &name) const { return tmp.filePath(name); }
    void startFresh(const QString &name) { ASSERT_TRUE(session.capture().startFresh(path(name))); }
};

TEST(Lease, OneSourceAtATimeAndTheStateFollowsIt)
{
    SessionWorld w;
    QSignalSpy changed(&w.session, &CaptureSession::changed);
    QString why;
    CaptureLease port = w.session.begin(CaptureSource::SerialLink, &why);
    ASSERT_TRUE(port.isHeld()) << why.toStdString();
    EXPECT_EQ(w.session.source(), CaptureSource::SerialLink);

    // Refused with the rule's words; a second serial begin is a second writer too.
    for (const auto &[source, text] : {std::pair{CaptureSource::LiveCapture, kLiveRefused},
                                       std::pair{CaptureSource::Import, kImportRefused},
                                       std::pair{CaptureSource::SerialLink, QString()}}) {
        why.clear();
        const CaptureLease second = w.session.begin(source, &why);
        EXPECT_FALSE(second.isHeld()) << nameOf(source);
        EXPECT_FALSE(why.isEmpty());
        if (!text.isEmpty()) {
            EXPECT_EQ(why, text);
        }
    }
    EXPECT_EQ(w.session.source(), CaptureSource::SerialLink) << "a refused begin leaves the holder";

    // A moved lease is still the one held; the moved-from one releases nothing.
    CaptureLease moved = std::move(port);
    port.release();
    EXPECT_TRUE(moved.isHeld());
    moved.release();
    EXPECT_EQ(w.session.source(), CaptureSource::None);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(w.session.begin(CaptureSource::Import).isHeld()) << "and it ends with its scope";
    EXPECT_EQ(w.session.source(), CaptureSource::None);
}

TEST(Lease, OfALiveCaptureIsRevokedWhenAnotherFileTakesItsPlace)
{
    SessionWorld w;
    QSignalSpy revoked(&w.session, &CaptureSession::leaseRevoked);
    CaptureLease live = w.session.begin(CaptureSource::LiveCapture);
    ASSERT_TRUE(live.isHeld());

    // The same file again (its side files read anew) keeps it.
    ASSERT_TRUE(w.session.capture().adopt(w.path(QStringLiteral("1.jtg"))));
    EXPECT_TRUE(live.isHeld());
    EXPECT_TRUE(revoked.isEmpty());

    w.startFresh(QStringLiteral("2.jtg"));
    EXPECT_FALSE(live.isHeld());
    EXPECT_EQ(w.session.source(), CaptureSource::None);
    ASSERT_EQ(revoked.count(), 1);
    EXPECT_EQ(revoked[0][0].value<CaptureSource>(), CaptureSource::LiveCapture);

    // The next source's lease is not ended by the revoked one's release.
    CaptureLease port = w.session.begin(CaptureSource::SerialLink);
    live.release();
    EXPECT_TRUE(port.isHeld());
    // The port writes whatever the capture is: a fresh one keeps its lease.
    w.startFresh(QStringLiteral("3.jtg"));
    EXPECT_TRUE(port.isHeld());
    EXPECT_EQ(revoked.count(), 1);
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Facts, GoIntoTheMetaKeepingOtherKeysAndNoMoreOpenThanTheCapture)
{
    SessionWorld w;
    const QString capture = w.path(QStringLiteral("1.jtg"));
    ASSERT_EQ(modeOf(capture), 0600u) << "fresh captures are the user's alone";
    {
        QFile meta(kx::CaptureMeta::metaPathFor(capture));
        ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
        meta.write("sample_rate_hz=5\nprobe=left\nchain=4,5\n");
    }
    ::chmod(QFile::encodeName(kx::CaptureMeta::metaPathFor(capture)).constData(), 0644);

    kx::SourceFacts facts;
    facts.sampleRateHz = 24e6;
    facts.gapBit = true;
    facts.gapWindow = 255;
    facts.trstBit = 5;
    facts.srstBit = 6;
    QString error;
    ASSERT_TRUE(CaptureSession::recordFacts(capture, facts, &error)) << error.toStdString();

    const kx::CaptureMeta meta = kx::CaptureMeta::load(capture);
    EXPECT_EQ(meta.sampleRateHz, 24e6);
    EXPECT_TRUE(meta.gapBit);
    EXPECT_EQ(meta.gapWindow, 255);
    EXPECT_EQ(meta.trstBit, 5);
    EXPECT_EQ(meta.srstBit, 6);
    EXPECT_EQ(meta.chain, (QList<int>{4, 5})) << "what the user set stays";
    EXPECT_EQ(meta.otherLines, (QList<QByteArray>{"probe=left"}));
    EXPECT_EQ(modeOf(kx::CaptureMeta::metaPathFor(capture)), 0600u);

    // A rate no capture has is left out rather than stored.
    facts.sampleRateHz = -5e6;
    ASSERT_TRUE(CaptureSession::recordFacts(capture, facts));
    EXPECT_FALSE(kx::CaptureMeta::load(capture).sampleRateHz.has_value());
}

TEST(Facts, ThatCannotBeWrittenSayWhichFileAndWhy)
{
    SessionWorld w;
    const QString capture = w.path(QStringLiteral("1.jtg"));
    // A folder where the .meta belongs: nothing can be renamed onto it.
    ASSERT_TRUE(QDir().mkpath(kx::CaptureMeta::metaPathFor(capture)));
    QString error;
    EXPECT_FALSE(CaptureSession::recordFacts(capture, {}, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入“1.jtg.meta”："))) << error.toStdString();
    EXPECT_GT(error.size(), QStringLiteral("无法写入“1.jtg.meta”：").size()) << "with the reason";
}

} // namespace
