#pragma once

#include "jtag_decoder.h"

#include "core/origin_map.h"

// Between the decoder and a writer, for a capture reduced to its level
// changes (NAME.jtg.runs): every sample number an event carries becomes the
// original capture's, so each record and layer above says where it was in
// the capture the user took. Samples count from 1 on both sides.
namespace kx::analyzer {

// Kept sample k's original number (both from 1); 0 stays 0 (no sample).
std::int64_t originalSample(const OriginMap &origins, std::int64_t kept);

class OriginListener : public DecoderListener {
public:
    OriginListener(DecoderListener &target, const OriginMap &origins) : m_target(target), m_origins(origins) {}

    std::int64_t original(std::int64_t kept) const { return originalSample(m_origins, kept); }

    void onStateChange(std::int64_t sample, int state) override { m_target.onStateChange(original(sample), state); }
    void onScan(const ScanView &scan) override { m_target.onScan(mapped(scan)); }
    void onReset(std::int64_t sample) override { m_target.onReset(original(sample)); }
    void onUnfinished(const ScanView &scan) override { m_target.onUnfinished(mapped(scan)); }
    void onStateKnown(std::int64_t sample, int state) override { m_target.onStateKnown(original(sample), state); }
    void onResetEnd(std::int64_t first, std::int64_t last) override
    {
        m_target.onResetEnd(original(first), original(last));
    }
    void onGap(std::int64_t sample) override { m_target.onGap(original(sample)); }
    void onStateAssumed(std::int64_t sample, int state) override { m_target.onStateAssumed(original(sample), state); }
    void onTrst(std::int64_t sample) override { m_target.onTrst(original(sample)); }
    void onSrst(std::int64_t sample, bool asserted) override { m_target.onSrst(original(sample), asserted); }

private:
    ScanView mapped(const ScanView &scan) const;

    DecoderListener &m_target;
    const OriginMap &m_origins;
};

} // namespace kx::analyzer
