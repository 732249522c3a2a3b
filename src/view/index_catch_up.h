#pragma once

#include "decode_index.h"
#include "sample_reader.h"

#include "analyzer/analysis_writer.h"
#include "analyzer/capture_checks.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kx::view {

// Decodes a capture's index in parts on threads, with the checks pass in
// stretches beside them: what DecodeIndex::append() makes of the samples
// one after another (checkpoints, row counts, marks, the chain, the
// findings), the same, in a fraction of the time on a big file. A part
// starts at an edge that leaves one TAP state possible whatever came before
// (PartStartFinder, as kestrix-analyze splits a file); the chain a part
// starts with is guessed from the parts decoded before, and a part whose
// guess the part before it does not confirm is decoded again.
//
// Made on the thread that owns the index, from its state then; run() may go
// on another thread while the index is only read; DecodeIndex::adopt()
// takes the outcome.
class IndexCatchUp {
public:
    // A stretch of this many samples on each thread at a time.
    static constexpr std::int64_t kPartSamples = std::int64_t(8) << 20;

    IndexCatchUp(const DecodeIndex &index, std::int64_t to, int threads, std::int64_t partSamples = kPartSamples);
    ~IndexCatchUp();
    IndexCatchUp(const IndexCatchUp &) = delete;
    IndexCatchUp &operator=(const IndexCatchUp &) = delete;

    // Decodes [from, to) through reader, whose read() is called from all
    // the threads at once. False when it was cancelled or the reader gave
    // fewer samples than asked: nothing is then to be adopted.
    bool run(const SampleReader &reader, const std::atomic<bool> &cancel);

    std::int64_t from() const { return m_from; }
    std::int64_t to() const { return m_to; }
    // Samples decoded so far (parts decoded again count twice), for a progress bar.
    std::int64_t samplesDone() const { return m_done.load(std::memory_order_relaxed); }
    // Parts decoded, and those decoded again because their guessed chain
    // was not the one they start with: for the tests' account.
    std::int64_t partCount() const { return static_cast<std::int64_t>(m_parts.size()); }
    std::int64_t partsRedone() const { return m_redone; }
    // For tests: every part guesses that it starts with the chain the
    // capture starts with, so that whatever the threads' timing, each part
    // whose chain differs from it is decoded again.
    void guessBlindly() { m_blind = true; }
    // The number of the decoding threads chosen for this machine.
    static int threadsFor();

private:
    friend class DecodeIndex;
    struct Part;
    struct Stretch;
    class Run;

    std::uint64_t m_generation;
    analyzer::DecoderOptions m_options;
    std::vector<int> m_givenChain;
    std::int64_t m_from;
    std::int64_t m_to;
    int m_threads;
    std::int64_t m_partSamples;
    analyzer::CaptureChecks m_checks; // as the index holds them at from
    std::int64_t m_checked;
    bool m_checksOn;
    analyzer::AnalysisWriter::ChainCarry m_initialCarry;
    std::vector<std::unique_ptr<Part>> m_parts;
    std::vector<Stretch> m_stretches;
    analyzer::CaptureFindings m_findingsBefore; // all stretches but the last
    std::atomic<std::int64_t> m_done{0};
    std::int64_t m_redone = 0;
    bool m_complete = false;
    bool m_blind = false;
};

} // namespace kx::view
