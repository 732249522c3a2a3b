#pragma once

// A session's capture stretched unevenly (as a slower sampler would have
// taken it) and reduced to its level changes with a .runs: the reduced
// capture's records, and a range over any debug layer, are in the
// stretched capture's sample numbers.
#include "analyze_command.h"

#include "core/origin_map.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kx::armdebug {

inline void expectReducedDecodesAsStretched(const std::vector<std::uint8_t> &samples, const QTemporaryDir &folder)
{
    // The session sampled unevenly slower, then reduced to its level
    // changes with a .runs: every record keeps the stretched capture's
    // sample numbers.
    QByteArray stretched;
    for (std::size_t i = 0; i < samples.size(); ++i)
        stretched.append(static_cast<int>(1 + i % 3), static_cast<char>(samples[i]));
    kx::ChangeReducer reducer;
    kx::RunsEncoder runs;
    QByteArray kept;
    reducer.feed(stretched.constData(), stretched.size(), kept, runs);
    ASSERT_TRUE(runs.finish(reducer.seen()));
    const QString whole = folder.filePath(QStringLiteral("stretched.jtg"));
    const QString reduced = folder.filePath(QStringLiteral("reduced.jtg"));
    for (const auto &[path, bytes] : {std::pair{whole, stretched}, std::pair{reduced, kept},
                                      std::pair{reduced + QStringLiteral(".runs"), runs.takeBytes()}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    ASSERT_LT(kept.size(), stretched.size());
    const QStringList args{QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("--layer"), QStringLiteral("all")};
    const kxtest::CommandRun fromWhole = kxtest::runAnalyze(args + QStringList{whole});
    const kxtest::CommandRun fromReduced = kxtest::runAnalyze(args + QStringList{reduced});
    ASSERT_EQ(fromReduced.exitCode, 0) << fromReduced.err.constData();
    // The summary counts the samples decoded, which the reduction took out.
    const auto records = [](const QByteArray &out) { return out.left(out.lastIndexOf("{\"type\":\"summary\"")); };
    EXPECT_GT(fromWhole.out.count("\"type\":\"mem\""), 20);
    EXPECT_EQ(records(fromReduced.out), records(fromWhole.out));

    // A range is in those numbers too, on every debug layer: from the 5th
    // memory transaction's first sample to the 15th's last.
    const QList<QByteArray> memory = kxtest::runAnalyze({QStringLiteral("--format"), QStringLiteral("jsonl"),
                                                         QStringLiteral("--layer"), QStringLiteral("mem"), whole})
                                         .out.split('\n');
    ASSERT_GT(memory.size(), 16);
    const auto sample = [](const QByteArray &line, const char *key) {
        const qsizetype at = line.indexOf(key) + qsizetype(std::strlen(key));
        return line.mid(at, line.indexOf(',', at) - at);
    };
    const QString range = QString::fromLatin1(sample(memory[4], "\"first\":") + ".." + sample(memory[14], "\"last\":").chopped(1));
    for (const char *layer : {"dap", "mem", "core"}) {
        SCOPED_TRACE(layer);
        const QStringList ranged{QStringLiteral("--format"), QStringLiteral("jsonl"), QStringLiteral("--layer"),
                                 QLatin1String(layer), QStringLiteral("--range"), range};
        const kxtest::CommandRun wholeRange = kxtest::runAnalyze(ranged + QStringList{whole});
        const kxtest::CommandRun reducedRange = kxtest::runAnalyze(ranged + QStringList{reduced});
        ASSERT_EQ(reducedRange.exitCode, 0) << reducedRange.err.constData();
        if (std::strcmp(layer, "mem") == 0) {
            EXPECT_EQ(wholeRange.out.count("\"type\":\"mem\""), 11) << qPrintable(range);
        }
        EXPECT_EQ(reducedRange.out, wholeRange.out);
    }
}

} // namespace kx::armdebug
