/*
 * Checks the facts kept beside a capture and the reduction of a capture to its level changes. The
 * reducer passes on the samples worth keeping together with their original positions, the encoder
 * turns the distances between those positions into varint run lengths, and the map reads them back
 * to translate between kept and original sample numbers. The reduction tests compare this chain
 * with a plain loop over the same samples, fed in batches of many sizes because state has to carry
 * over from one batch to the next. The random generators have fixed seeds, so a failure repeats.
 */
#include "core/capture_meta.h"
#include "core/origin_map.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// One text and what parsing it must give. An empty rate is expected both when the text is refused
// and when the rate is merely ignored; ok tells the two apart.
struct MetaCase {
    const char *text;
    bool ok;
    std::optional<double> rate;
    bool gapBit;
};

class MetaText : public ::testing::TestWithParam<MetaCase> {};

TEST_P(MetaText, ReadsKnownKeysAndRefusesDamage)
{
    const MetaCase &c = GetParam();
    kx::CaptureMeta meta;
    meta.sampleRateHz = 5.0; // parse must not keep anything from before
    QString error;
    EXPECT_EQ(kx::CaptureMeta::parse(QByteArray(c.text), &meta, &error), c.ok) << c.text;
    EXPECT_EQ(meta.sampleRateHz, c.rate) << c.text;
    EXPECT_EQ(meta.gapBit, c.gapBit) << c.text;
    // An error text goes with a refusal and nothing else: an ignored value or an unknown key must
    // leave it empty.
    EXPECT_EQ(error.isEmpty(), c.ok) << c.text;
}

// A refused text must give defaults even for the lines that were fine: the repeated gap_bit and
// the "just words" rows start with a good gap_bit=1 and still expect false. A rate that is a
// positive number but out of range (0.5, 1e-300, 1.8e19) is only dropped, while zero, a negative,
// infinity or a word refuses the whole text. The row with the unknown key also ends without a
// newline, and its last line must still count.
INSTANTIATE_TEST_SUITE_P(
    Table, MetaText,
    ::testing::Values(MetaCase{"", true, std::nullopt, false},
                      MetaCase{"sample_rate_hz=24000000\ngap_bit=1\n", true, 24e6, true},
                      MetaCase{"  sample_rate_hz = 2.5 \r\n", true, 2.5, false},
                      // Out of range: ignored (with a note), the rest still read.
                      MetaCase{"sample_rate_hz=0.5\ngap_bit=1\n", true, std::nullopt, true},
                      MetaCase{"sample_rate_hz=1e-300\n", true, std::nullopt, false},
                      MetaCase{"sample_rate_hz=1.8e19\n", true, std::nullopt, false},
                      MetaCase{"gap_window=0\n", false, std::nullopt, false},
                      MetaCase{"gap_window=256\n", false, std::nullopt, false},
                      MetaCase{"trst=4\n", false, std::nullopt, false},
                      MetaCase{"# written by a later version\nzoom=3\nsample_rate_hz=1e9", true, 1e9, false},
                      MetaCase{"sample_rate_hz=0\n", false, std::nullopt, false},
                      MetaCase{"sample_rate_hz=-1\n", false, std::nullopt, false},
                      MetaCase{"sample_rate_hz=inf\n", false, std::nullopt, false},
                      MetaCase{"sample_rate_hz=fast\n", false, std::nullopt, false},
                      MetaCase{"gap_bit=1\ngap_bit=2\n", false, std::nullopt, false},
                      MetaCase{"gap_bit=1\njust words\n", false, std::nullopt, false},
                      MetaCase{"=1\n", false, std::nullopt, false}));

// Parses, changes one fact, writes the text and parses that again. The known keys must come back
// with their values, and the protocol line, which the parser does not know, must come back as it
// was written.
TEST(CaptureMetaText, TheSourcesFactsAndUnknownKeysSurviveARewrite)
{
    kx::CaptureMeta meta;
    ASSERT_TRUE(kx::CaptureMeta::parse("protocol=swd\nsample_rate_hz=1e-300\ngap_window=16\ntrst=5\nsrst=6\n"
                                       "chain=4,5\n",
                                       &meta));
    EXPECT_EQ(meta.gapWindow, 16);
    EXPECT_EQ(meta.trstBit, 5);
    EXPECT_EQ(meta.srstBit, 6);
    EXPECT_FALSE(meta.sampleRateHz);
    // The rate that was left out is not lost silently: one note quotes it as it stood in the text.
    ASSERT_EQ(meta.notes.size(), 1);
    EXPECT_TRUE(meta.notes.first().contains(QStringLiteral("1e-300"))) << meta.notes.first().toStdString();

    meta.gapBit = true;
    kx::CaptureMeta again;
    ASSERT_TRUE(kx::CaptureMeta::parse(meta.toText(), &again));
    EXPECT_TRUE(again.gapBit);
    EXPECT_EQ(again.gapWindow, 16);
    EXPECT_EQ(again.trstBit, 5);
    EXPECT_EQ(again.srstBit, 6);
    EXPECT_EQ(again.chain, (QList<int>{4, 5}));
    EXPECT_EQ(again.otherLines, (QList<QByteArray>{"protocol=swd"}));
}

TEST(CaptureMetaFiles, SaveThenLoadAndStaleRuns)
{
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("a.jtg"));

    // A capture with nothing beside it is no error; load() gives the defaults.
    kx::CaptureMeta none = kx::CaptureMeta::load(capture);
    EXPECT_FALSE(none.sampleRateHz);
    EXPECT_FALSE(none.gapBit);
    EXPECT_FALSE(none.hasRuns);

    // The test puts the .runs there itself: one byte, a single run of one sample.
    QFile runs(kx::CaptureMeta::runsPathFor(capture));
    ASSERT_TRUE(runs.open(QIODevice::WriteOnly));
    runs.write("\x01", 1);
    runs.close();

    kx::CaptureMeta meta;
    // This rate has no exact binary form, so the equality below holds only if the saved text
    // carries enough digits to give back the same double.
    meta.sampleRateHz = 12345678.9;
    meta.gapBit = true;
    meta.hasRuns = true;
    ASSERT_TRUE(meta.save(capture));
    kx::CaptureMeta back = kx::CaptureMeta::load(capture);
    EXPECT_EQ(back.sampleRateHz, meta.sampleRateHz);
    EXPECT_TRUE(back.gapBit);
    EXPECT_TRUE(back.hasRuns);

    // Saved again for a capture that is not reduced, the runs of the old one
    // must go: they would give its samples wrong times.
    meta.hasRuns = false;
    ASSERT_TRUE(meta.save(capture));
    EXPECT_FALSE(QFile::exists(kx::CaptureMeta::runsPathFor(capture)));
    EXPECT_FALSE(kx::CaptureMeta::load(capture).hasRuns);
}

TEST(CaptureMetaFiles, DamagedFileGivesDefaultsAndAReason)
{
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("a.jtg"));
    QFile f(kx::CaptureMeta::metaPathFor(capture));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("sample_rate_hz=3\ngap_bit=yes\n");
    f.close();
    QString error;
    const kx::CaptureMeta meta = kx::CaptureMeta::load(capture, &error);
    EXPECT_FALSE(meta.sampleRateHz);
    EXPECT_FALSE(meta.gapBit);
    EXPECT_TRUE(error.contains(QStringLiteral("line 2"))) << error.toStdString();
}

// Packs run lengths as the .runs file holds them, with no header or count in front. Lengths below
// 128 take one byte each: {4, 1, 2} becomes 04 01 02.
QByteArray encodeRuns(const std::vector<qint64> &runs)
{
    QByteArray bytes;
    for (qint64 r : runs)
        kx::RunsEncoder::appendVarint(bytes, quint64(r));
    return bytes;
}

// Bytes that are no valid .runs for a capture of `length` kept samples.
struct DamageCase {
    const char *name;
    QByteArray bytes;
    qint64 length;
};

class DamagedRuns : public ::testing::TestWithParam<DamageCase> {};

// The map must stay empty after a refusal, so that a caller can't look up positions from the runs
// read before the damage.
TEST_P(DamagedRuns, AreRefusedAndLeaveTheMapEmpty)
{
    kx::OriginMap map;
    QString error;
    EXPECT_FALSE(map.parse(GetParam().bytes, GetParam().length, &error)) << GetParam().name;
    EXPECT_TRUE(map.isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// Each row breaks one rule. In the cut varint, 0x81 has its top bit set and so promises a byte
// that never comes. The zero run has three runs for three samples, so the count fits and only the
// 0 is wrong. In the last row each varint is nine groups of seven set bits, 63 in all, which is
// the largest qint64: either run would fit alone, but their sum does not.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedRuns,
    ::testing::Values(DamageCase{"cut varint", QByteArray("\x02\x81", 2), 2},
                      DamageCase{"zero run", QByteArray("\x02\x00\x03", 3), 3},
                      DamageCase{"ten-byte varint", QByteArray(9, '\xff') + QByteArray(1, '\x01'), 1},
                      DamageCase{"more runs than samples", encodeRuns({1, 2, 3}), 2},
                      DamageCase{"fewer runs than samples", encodeRuns({1, 2, 3}), 4},
                      DamageCase{"sum past qint64", QByteArray(8, '\xff') + QByteArray(1, '\x7f') +
                                                        QByteArray(8, '\xff') + QByteArray(1, '\x7f'),
                                 2}));

TEST(OriginMap, LookupsMatchAPlainSumAcrossCheckpoints)
{
    QRandomGenerator gen(17);
    std::vector<qint64> runs;
    // Three full checkpoint spans and five runs more, so lookups also meet a last span that is not
    // full.
    const qint64 n = 3 * kx::OriginMap::kCheckpoint + 5;
    // Short runs below 300 take one or two bytes as varints, and every 97th may take up to five,
    // so a lookup can't get by on a fixed width.
    for (qint64 i = 0; i < n; ++i)
        runs.push_back(i % 97 == 0 ? qint64(gen.bounded(1, 1 << 30)) : qint64(gen.bounded(1, 300)));
    // origin[k] is where run k starts, and one more entry at the end holds the total: runs 4, 1, 2
    // give 0, 4, 5, 7.
    std::vector<qint64> origin(1, 0);
    for (qint64 r : runs)
        origin.push_back(origin.back() + r);

    kx::OriginMap map;
    ASSERT_TRUE(map.parse(encodeRuns(runs), n));
    EXPECT_EQ(map.count(), n);
    EXPECT_EQ(map.totalOrigin(), origin.back());
    // The very first and last runs, and those just before, on and just after a checkpoint, where
    // an error by one would show.
    for (qint64 k : {qint64(0), qint64(1), kx::OriginMap::kCheckpoint - 1, kx::OriginMap::kCheckpoint,
                     kx::OriginMap::kCheckpoint + 1, 2 * kx::OriginMap::kCheckpoint + 7, n - 1}) {
        EXPECT_EQ(map.originOf(k), origin[std::size_t(k)]) << k;
        // Every original sample of the run, its first and last, maps back to k.
        EXPECT_EQ(map.keptIndexAt(origin[std::size_t(k)]), k) << k;
        EXPECT_EQ(map.keptIndexAt(origin[std::size_t(k) + 1] - 1), k) << k;
    }
    // Positions outside the capture are clamped to the first or last kept sample, not refused.
    EXPECT_EQ(map.keptIndexAt(-5), 0);
    EXPECT_EQ(map.keptIndexAt(origin.back() + 10), n - 1);
}

TEST(OriginMap, MissingFileIsAnEmptyMapAndAWrongLengthIsNot)
{
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("a.jtg"));
    kx::OriginMap map;
    // No .runs means the capture was not reduced: load() succeeds and the map stays empty.
    EXPECT_TRUE(map.load(capture, 10));
    EXPECT_TRUE(map.isEmpty());

    QFile f(kx::CaptureMeta::runsPathFor(capture));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(encodeRuns({4, 1, 2}));
    f.close();
    ASSERT_TRUE(map.load(capture, 3));
    // Runs 4 and 1 come before sample 2, so it starts at 5.
    EXPECT_EQ(map.originOf(2), 5);
    QString error;
    // Three runs can't describe four samples, and the error must name the file, since the caller
    // gave only the capture's path.
    EXPECT_FALSE(map.load(capture, 4, &error));
    EXPECT_TRUE(error.contains(f.fileName())) << error.toStdString();
}

// The reduction, batch by batch, against the obvious reading of the rule.
TEST(ChangeReducer, MatchesABruteForceReductionAcrossBatches)
{
    QRandomGenerator gen(5);
    QByteArray samples;
    for (int i = 0; i < 20000; ++i) {
        // Long runs with rare changes, upper bits noisy (they must not count),
        // now and then a gap marker inside a run.
        const int last = samples.isEmpty() ? 0 : samples.back() & 0x0f;
        int levels = gen.bounded(10) == 0 ? int(gen.bounded(16)) : last;
        int upper = int(gen.bounded(8)) << 5;
        if (gen.bounded(500) == 0)
            upper |= 0x10;
        samples.append(char(levels | upper));
    }
    QByteArray expectedKept;
    std::vector<qint64> expectedOrigins;
    for (int i = 0; i < samples.size(); ++i) {
        // The rule: keep the first sample, each change in the low four bits, and each sample with
        // the gap bit 0x10. After 0x23, 0x43 is dropped, as only upper bits differ, and 0x33 is
        // kept for its gap bit. A 0x03 after that is dropped again: the gap bit going away is no
        // change.
        const bool change = i == 0 || ((samples[i] ^ samples[i - 1]) & 0x0f) || (samples[i] & 0x10);
        if (change) {
            expectedKept.append(samples[i]);
            expectedOrigins.push_back(i);
        }
    }

    kx::ChangeReducer reducer;
    kx::RunsEncoder encoder;
    QByteArray kept;
    QByteArray runs;
    std::vector<qint64> origins;
    for (qint64 at = 0; at < samples.size();) {
        // Batches of 1 to 699 samples. A batch's first sample must be compared with the last one
        // of the batch before, and origins count from the start of the capture, not of the batch.
        const qint64 n = std::min<qint64>(gen.bounded(1, 700), samples.size() - at);
        std::vector<qint64> batch;
        reducer.feed(samples.constData() + at, n, kept, batch);
        for (qint64 o : batch)
            ASSERT_TRUE(encoder.add(o));
        origins.insert(origins.end(), batch.begin(), batch.end());
        // The encoder is emptied after each batch, and the pieces put together must still read as
        // one .runs.
        runs += encoder.takeBytes();
        at += n;
    }
    // The last kept sample's run is open until the total is known, so finish() has to come before
    // the last takeBytes().
    ASSERT_TRUE(encoder.finish(reducer.seen()));
    runs += encoder.takeBytes();

    EXPECT_EQ(kept, expectedKept);
    EXPECT_EQ(origins, expectedOrigins);
    kx::OriginMap map;
    ASSERT_TRUE(map.parse(runs, kept.size()));
    EXPECT_EQ(map.totalOrigin(), samples.size());
    // Every 37th kept sample is looked up, enough to reach all parts of the map.
    for (std::size_t k = 0; k < expectedOrigins.size(); k += 37)
        EXPECT_EQ(map.originOf(qint64(k)), expectedOrigins[k]);
}

struct ReduceCase {
    const char *name;
    int changeEvery; // 0: never; 1: every sample; n: about one in n
    int gapEvery;    // the same for the gap bit
    qint64 batch;    // samples per feed, 0: random sizes
};

class Reduction : public ::testing::TestWithParam<ReduceCase> {};

// Both ways of feeding (origins, or runs straight into an encoder) against
// the obvious reading, on samples that make the word-wide comparison meet
// changes at every place in a word and across batch ends.
TEST_P(Reduction, BothFeedsMatchABruteForceReduction)
{
    const ReduceCase &c = GetParam();
    QRandomGenerator gen(23);
    QByteArray samples;
    for (int i = 0; i < 5000; ++i) {
        const int last = samples.isEmpty() ? 3 : samples.back() & 0x0f;
        int levels = last;
        // Adding 1 to 15 modulo 16 can never give the old level back, so each sample really is a
        // change: 14 plus 3 gives 1.
        if (c.changeEvery == 1)
            levels = (last + 1 + int(gen.bounded(15))) & 0x0f;
        else if (c.changeEvery > 1 && gen.bounded(c.changeEvery) == 0)
            levels = int(gen.bounded(16));
        int upper = int(gen.bounded(8)) << 5;
        if (c.gapEvery > 0 && gen.bounded(c.gapEvery) == 0)
            upper |= 0x10;
        samples.append(char(levels | upper));
    }
    QByteArray expectedKept;
    // The expected bytes come from the same encoder through add(), so this test is about what the
    // feeds hand over, not about the varint format.
    kx::RunsEncoder expectedRuns;
    for (int i = 0; i < samples.size(); ++i)
        if (i == 0 || ((samples[i] ^ samples[i - 1]) & 0x0f) || (samples[i] & 0x10)) {
            expectedKept.append(samples[i]);
            ASSERT_TRUE(expectedRuns.add(i));
        }
    ASSERT_TRUE(expectedRuns.finish(samples.size()));
    const QByteArray expectedBytes = expectedRuns.takeBytes();

    // Each way of feeding has its own reducer and encoder, because both carry state between
    // batches and would otherwise see samples twice.
    kx::ChangeReducer byOrigins;
    kx::ChangeReducer byRuns;
    kx::ChangeReducer plainByRuns; // never with shuffles, as without SSSE3
    plainByRuns.avoidShuffles();
    kx::RunsEncoder encoder;
    kx::RunsEncoder fused;
    kx::RunsEncoder plainFused;
    QByteArray keptByOrigins;
    QByteArray keptByRuns;
    QByteArray keptPlain;
    QByteArray runs;
    QByteArray fusedRuns;
    QByteArray plainRuns;
    for (qint64 at = 0; at < samples.size();) {
        const qint64 n = std::min<qint64>(c.batch > 0 ? c.batch : gen.bounded(1, 40), samples.size() - at);
        std::vector<qint64> origins;
        byOrigins.feed(samples.constData() + at, n, keptByOrigins, origins);
        for (qint64 o : origins)
            ASSERT_TRUE(encoder.add(o));
        runs += encoder.takeBytes();
        // Here the reducer writes run lengths straight into the encoder and no origins are seen on
        // the way; the bytes must be those of the way through add().
        byRuns.feed(samples.constData() + at, n, keptByRuns, fused);
        fusedRuns += fused.takeBytes();
        plainByRuns.feed(samples.constData() + at, n, keptPlain, plainFused);
        plainRuns += plainFused.takeBytes();
        at += n;
    }
    ASSERT_TRUE(encoder.finish(byOrigins.seen()));
    ASSERT_TRUE(fused.finish(byRuns.seen()));
    ASSERT_TRUE(plainFused.finish(plainByRuns.seen()));
    runs += encoder.takeBytes();
    fusedRuns += fused.takeBytes();
    plainRuns += plainFused.takeBytes();
    EXPECT_EQ(keptByOrigins, expectedKept);
    EXPECT_EQ(keptByRuns, expectedKept);
    EXPECT_EQ(keptPlain, expectedKept);
    EXPECT_EQ(runs, expectedBytes);
    EXPECT_EQ(fusedRuns, expectedBytes);
    EXPECT_EQ(plainRuns, expectedBytes);
    // The count covers the whole capture, although takeBytes() emptied the encoder after each
    // batch.
    EXPECT_EQ(fused.keptCount(), expectedKept.size());
}

// The batch sizes choose where a feed ends: 1 puts a batch end after every sample, 8 keeps to
// whole words, 13 and 17 drift across them, and 5000 gives the whole capture at once. With 4096 a
// second feed takes the other 904. In "no change" only sample 0 is kept, as one run of 5000.
INSTANTIATE_TEST_SUITE_P(Table, Reduction,
                         ::testing::Values(ReduceCase{"no change", 0, 0, 0}, ReduceCase{"every sample", 1, 0, 13},
                                           ReduceCase{"rare changes", 50, 0, 4096},
                                           ReduceCase{"often", 3, 0, 0}, ReduceCase{"gaps only", 0, 7, 8},
                                           ReduceCase{"gaps and changes", 9, 11, 1},
                                           ReduceCase{"one long run", 0, 0, 5000},
                                           // Sixteen changes in a row are taken whole.
                                           ReduceCase{"every sample, long batches", 1, 0, 4096},
                                           ReduceCase{"nearly every sample", 2, 5, 0},
                                           ReduceCase{"every sample, batches of 17", 1, 0, 17},
                                           // Blocks of sixteen taken by shuffles: most samples
                                           // kept, or a few after a long quiet stretch.
                                           ReduceCase{"noise, long batches", 2, 0, 4096},
                                           ReduceCase{"often, long batches", 4, 0, 4096},
                                           ReduceCase{"sparse, long batches", 40, 0, 4096},
                                           ReduceCase{"gaps and changes, long batches", 9, 11, 4096}),
                         [](const auto &info) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter's name, so "gaps only" becomes gaps_only. Names must stay
                             // distinct after this, too.
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// An encoder that does not start with the reduction takes the origins as
// add() would.
TEST(Reduction, AnEncoderStartedLateTakesTheOriginsAsAddWould)
{
    const QByteArray samples("\x01\x01\x02\x02\x02\x03\x03\x03\x03\x04", 10);
    kx::ChangeReducer reducer;
    QByteArray kept;
    std::vector<qint64> origins;
    reducer.feed(samples.constData(), 4, kept, origins);
    kx::RunsEncoder late;
    // Sample 4 goes on with the level of the first feed and is not kept. This encoder's first
    // origin is therefore 5, and its runs are 9 - 5 = 4 and 10 - 9 = 1.
    reducer.feed(samples.constData() + 4, 6, kept, late);
    EXPECT_EQ(kept, QByteArray("\x01\x02\x03\x04", 4));
    ASSERT_TRUE(late.finish(reducer.seen()));
    // The encoder counts just the samples it was given, two of the four in `kept`.
    EXPECT_EQ(late.keptCount(), 2);
    EXPECT_EQ(late.takeBytes(), QByteArray("\x04\x01", 2)); // samples 5 and 9, until 10
}

TEST(RunsEncoder, RefusesOriginsThatDoNotRise)
{
    kx::RunsEncoder encoder;
    EXPECT_TRUE(encoder.add(7)); // the first kept sample counts as 0
    // A repeated origin would make a run of no samples. The refusal leaves the encoder as it was,
    // so 9 is still taken after it.
    EXPECT_FALSE(encoder.add(7));
    EXPECT_TRUE(encoder.add(9));
    // Ending at 9 would leave the last run empty. finish() may be tried again: 12 closes it with 3
    // samples, so the runs are 2 and 3 and the total is 5.
    EXPECT_FALSE(encoder.finish(9));
    EXPECT_TRUE(encoder.finish(12));
    kx::OriginMap map;
    ASSERT_TRUE(map.parse(encoder.takeBytes(), 2));
    EXPECT_EQ(map.originOf(1), 2);
    EXPECT_EQ(map.totalOrigin(), 5);
}

} // namespace
