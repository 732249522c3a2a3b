#pragma once
// A JTAG capture clocked out bit by bit (TMS, TDI and TDO set while TCK
// is low, taken as it rises), each scan from Run-Test/Idle and back.
#include "analyzer/debug_analysis.h"
#include "analyzer/jtag_decoder.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kx::armdebug {

class JtagWire {
public:
    // TCK resting low at the start: the TAP is taken to be in Run-Test/Idle.
    JtagWire() : m_samples(analyzer::kRestSamples, 0) {}
    void tms(const char *levels)
    {
        for (; *levels; ++levels)
            cycle(*levels == '1', false, false);
    }
    void scan(bool ir, std::uint64_t tdi, std::uint64_t tdo, int bits)
    {
        tms(ir ? "1100" : "100");
        for (int i = 0; i < bits; ++i)
            cycle(i == bits - 1, i < 64 && ((tdi >> i) & 1), i < 64 && ((tdo >> i) & 1));
        tms("10");
    }
    const std::vector<std::uint8_t> &samples() const { return m_samples; }
    bool writeTo(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly)
               && file.write(reinterpret_cast<const char *>(m_samples.data()), static_cast<qint64>(m_samples.size()))
                      == static_cast<qint64>(m_samples.size());
    }
    // What kestrix-analyze decides for the capture without --layer.
    bool hasJtagDpTraffic() const
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("session.jtg"));
        EXPECT_TRUE(writeTo(path));
        QString error;
        const bool found = analyzer::hasJtagDpTraffic(path, analyzer::DebugAnalysisOptions{}, error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return found;
    }

private:
    void cycle(bool tms, bool tdi, bool tdo)
    {
        const auto levels = static_cast<std::uint8_t>(int(tms) | int(tdo) << 1 | int(tdi) << 2);
        m_samples.push_back(levels);
        m_samples.push_back(levels | 0x08);
    }
    std::vector<std::uint8_t> m_samples;
};

} // namespace kx::armdebug
