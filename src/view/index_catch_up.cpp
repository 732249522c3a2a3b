#include "index_catch_up.h"
#include "index_live.h"

#include "analyzer/capture_analysis.h"
#include "core/sample_bits.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kx::view {

namespace {

// Per thread: below malloc's own mapping threshold, so that each thread's
// buffer is taken once from its arena and the threads' memory stays small.
constexpr std::int64_t kReadPiece = 64 * 1024;
constexpr int kMaxThreads = 8;
constexpr int kStretchesPerThread = 2;

// What reader gives of [at, at + count): exactly that, or false.
bool readExactly(const SampleReader &reader, std::int64_t at, std::int64_t count, QByteArray &out)
{
    out = reader.read(at, count);
    return out.size() == count;
}

const std::uint8_t *bytesOf(const QByteArray &a) { return reinterpret_cast<const std::uint8_t *>(a.constData()); }

} // namespace

// A stretch of the capture decoded by one decoder: from the edge its
// decoding starts at to the next part's.
struct IndexCatchUp::Part {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    int stateBefore = 0;
    bool betweenScans = false; // starts at an Update edge, not at a reset
    analyzer::AnalysisWriter::ChainCarry assumed; // the chain its writer starts with
    // What it made, numbered within the part: its rows, its checkpoints
    // (those after its start, up to its end), each one's IDCODE mode taken
    // from the part before where it is still inherited.
    std::int64_t rows = 0;
    std::vector<DecodeIndex::Checkpoint> checkpoints;
    std::vector<bool> idcodeInherited;
    BlockMarks marks;
    analyzer::AnalysisWriter::ChainCarry carryAfter;
    bool idcodeAfter = false;
    bool idcodeAfterInherited = false;
    std::unique_ptr<DecodeIndex::Live> live; // kept for the last part only: the index goes on with it
    bool decoded = false;
    bool madeOnce = false; // decoded before, on a chain guessed wrong
};

// A stretch of the checks pass, from a sample with TCK low.
struct IndexCatchUp::Stretch {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    analyzer::CaptureChecks checks;
};

int IndexCatchUp::threadsFor()
{
    return std::min(analyzer::usableProcessors(), kMaxThreads);
}

IndexCatchUp::IndexCatchUp(const DecodeIndex &index, std::int64_t to, int threads, std::int64_t partSamples)
    : m_generation(index.generation()), m_options(index.options()), m_givenChain(index.givenChain()),
      m_from(index.length()), m_to(std::max(to, index.length())), m_threads(std::max(threads, 1)),
      m_partSamples(std::max<std::int64_t>(partSamples, 1024)), m_checks(index.m_checks),
      m_checked(index.m_checked), m_checksOn(index.m_checksOn), m_findingsBefore(index.m_findingsBefore)
{
    std::int64_t none = 0;
    m_initialCarry = DecodeIndex::Live(none, m_options, m_givenChain).m_writer.chainCarry();
}

IndexCatchUp::~IndexCatchUp() = default;

// The work of one run(): the part starts looked for side by side, then
// the parts decoded and the checks' stretches walked by the same threads.
// A part's chain is the one the parts before it end with, once they are
// decoded; until then the latest one known stands in for it, and the part
// is decoded again where that was not it.
class IndexCatchUp::Run {
public:
    Run(IndexCatchUp &job, const SampleReader &reader, const std::atomic<bool> &cancel)
        : m_job(job), m_reader(reader), m_cancel(cancel)
    {
    }

    bool go()
    {
        if (!findParts() || !placeStretches())
            return false;
        m_carry = m_job.m_initialCarry;
        // Parts and stretches taken in turn, so that both end about together.
        const std::size_t parts = m_job.m_parts.size(), stretches = m_job.m_stretches.size();
        for (std::size_t p = 0, s = 0; p < parts || s < stretches;) {
            if (p < parts)
                m_tasks.push_back({false, p++});
            if (s < stretches)
                m_tasks.push_back({true, s++});
        }
        inThreads([this] { work(); });
        return !m_failed && !m_cancel.load(std::memory_order_relaxed) && m_verified == parts;
    }

private:
    struct Task {
        bool stretch = false;
        std::size_t index = 0;
    };

    bool stopping() const { return m_failed.load(std::memory_order_relaxed) || m_cancel.load(std::memory_order_relaxed); }

    template <typename Work> void inThreads(Work work)
    {
        std::vector<std::thread> pool;
        for (int t = 1; t < m_job.m_threads; ++t) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error &) {
                break; // fewer threads: this one works too
            }
        }
        work();
        for (std::thread &t : pool)
            t.join();
    }

    // Where each part's decoding starts: stretches of m_partSamples, each
    // after the first from the first edge in it that leaves one state
    // possible (a reset, else an Update edge into Run-Test/Idle); a stretch
    // with neither belongs to the part before it.
    bool findParts()
    {
        const std::int64_t from = m_job.m_from, to = m_job.m_to;
        const std::int64_t count = (to - from + m_job.m_partSamples - 1) / m_job.m_partSamples;
        struct Found {
            std::int64_t at = -1;
            int stateBefore = 0;
            bool atReset = true;
        };
        std::vector<Found> found(static_cast<std::size_t>(std::max<std::int64_t>(count, 1)));
        std::atomic<std::int64_t> next{1};
        inThreads([&] {
            QByteArray piece;
            for (std::int64_t k; (k = next++) < count && !stopping();) {
                const std::int64_t begin = from + k * m_job.m_partSamples;
                const std::int64_t end = std::min(to, begin + m_job.m_partSamples);
                if (!readExactly(m_reader, begin - 1, 1, piece)) {
                    m_failed = true;
                    return;
                }
                analyzer::PartStartFinder finder((bytesOf(piece)[0] & sample::kTck) != 0);
                Found &f = found[static_cast<std::size_t>(k)];
                for (std::int64_t at = begin; at < end && f.at < 0; at += kReadPiece) {
                    const std::int64_t n = std::min(kReadPiece, end - at);
                    if (!readExactly(m_reader, at, n, piece)) {
                        m_failed = true;
                        return;
                    }
                    const std::int64_t edge = finder.find(bytesOf(piece), static_cast<std::size_t>(n));
                    if (edge >= 0) {
                        f.at = at + edge;
                        f.stateBefore = finder.stateBefore();
                    }
                }
                if (f.at < 0 && finder.idleEdge() >= 0) {
                    f.at = begin + finder.idleEdge();
                    f.stateBefore = finder.idleStateBefore();
                    f.atReset = false;
                }
            }
        });
        if (stopping())
            return false;
        auto first = std::make_unique<Part>();
        first->begin = from;
        m_job.m_parts.push_back(std::move(first));
        for (std::int64_t k = 1; k < count; ++k) {
            const Found &f = found[static_cast<std::size_t>(k)];
            if (f.at < 0)
                continue;
            auto part = std::make_unique<Part>();
            part->begin = f.at;
            part->stateBefore = f.stateBefore;
            part->betweenScans = !f.atReset;
            m_job.m_parts.back()->end = f.at;
            m_job.m_parts.push_back(std::move(part));
        }
        m_job.m_parts.back()->end = to;
        return true;
    }

    // The checks' stretches over what the index has not checked: each after
    // the first from a sample with TCK low, so that no TCK-high period runs
    // across two, and their findings add up to those of one pass.
    bool placeStretches()
    {
        if (!m_job.m_checksOn || m_job.m_checked >= m_job.m_to)
            return true;
        const std::int64_t from = m_job.m_checked, to = m_job.m_to;
        const int count = m_job.m_threads * kStretchesPerThread;
        const std::int64_t size = (to - from + count - 1) / count;
        std::vector<std::int64_t> begins{from};
        QByteArray look;
        for (int t = 1; t < count; ++t) {
            std::int64_t at = std::max(from + t * size, begins.back());
            for (bool low = false; !low && at < to;) {
                const std::int64_t n = std::min<std::int64_t>(4096, to - at);
                if (!readExactly(m_reader, at, n, look))
                    return false;
                const auto *s = bytesOf(look);
                const auto *hit = std::find_if(s, s + n, [](std::uint8_t v) { return (v & sample::kTck) == 0; });
                low = hit != s + n;
                at += hit - s;
            }
            if (at > begins.back() && at < to)
                begins.push_back(at);
        }
        begins.push_back(to);
        for (std::size_t t = 0; t + 1 < begins.size(); ++t) {
            Stretch s{begins[t], begins[t + 1], m_job.m_checks};
            if (t > 0) {
                if (!readExactly(m_reader, s.begin - 1, 1, look))
                    return false;
                s.checks = analyzer::CaptureChecks();
                s.checks.resumeAfter(s.begin, bytesOf(look)[0]);
            }
            m_job.m_stretches.push_back(std::move(s));
        }
        return true;
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [&] {
                return stopping() || !m_redo.empty() || m_next < m_tasks.size() || m_verified == m_job.m_parts.size();
            });
            if (stopping())
                return;
            Task task;
            analyzer::AnalysisWriter::ChainCarry carry;
            if (!m_redo.empty()) {
                task = {false, m_redo.front()};
                m_redo.pop_front();
                carry = m_job.m_parts[task.index - 1]->carryAfter;
            } else if (m_next < m_tasks.size()) {
                task = m_tasks[m_next++];
                carry = m_job.m_blind ? m_job.m_initialCarry : m_carry;
            } else {
                return; // every part is decoded and confirmed
            }
            lock.unlock();
            bool ok;
            if (task.stretch) {
                ok = check(m_job.m_stretches[task.index]);
            } else {
                Part &part = *m_job.m_parts[task.index];
                part.assumed = std::move(carry);
                ok = decode(part, task.index == 0, task.index + 1 == m_job.m_parts.size());
            }
            lock.lock();
            if (!ok) {
                m_failed = true;
                m_wake.notify_all();
                return;
            }
            if (!task.stretch) {
                m_job.m_parts[task.index]->decoded = true;
                confirm();
            }
        }
    }

    // Confirms the parts decoded in order as far as they go; a part whose
    // guessed chain is not the one the part before it ends with is to be
    // decoded again with that one. Under the lock.
    void confirm()
    {
        auto &parts = m_job.m_parts;
        while (m_verified < parts.size() && parts[m_verified]->decoded) {
            Part &part = *parts[m_verified];
            if (m_verified > 0) {
                const auto &before = parts[m_verified - 1]->carryAfter;
                // At a reset every device loads its reset instruction:
                // the ones held before it do not matter.
                const bool same = part.betweenScans ? before == part.assumed : before.sameChain(part.assumed);
                if (!same) {
                    part.decoded = false;
                    m_redo.push_back(m_verified);
                    ++m_job.m_redone;
                    break;
                }
            }
            m_carry = part.carryAfter;
            ++m_verified;
        }
        m_wake.notify_all();
    }

    bool check(Stretch &s)
    {
        QByteArray piece;
        for (std::int64_t at = s.begin; at < s.end && !stopping(); at += kReadPiece) {
            const std::int64_t n = std::min(kReadPiece, s.end - at);
            if (!readExactly(m_reader, at, n, piece))
                return false;
            s.checks.feed(bytesOf(piece), static_cast<std::size_t>(n));
        }
        return !stopping();
    }

    enum class Fed { Whole, Stopped, Failed };

    // Feeds the part to live's decoder in pieces that never cross a chunk's
    // end, asking afterPiece(at) after each whether to go on: Stopped when it
    // said no, Failed when reading failed or the job is being given up.
    template <typename AfterPiece>
    Fed feedPart(const Part &part, DecodeIndex::Live &live, AfterPiece afterPiece)
    {
        QByteArray piece;
        for (std::int64_t at = part.begin; at < part.end;) {
            if (stopping())
                return Fed::Failed;
            const std::int64_t chunkEnd = (at | (DecodeIndex::kChunk - 1)) + 1;
            const std::int64_t n = std::min({kReadPiece, part.end - at, chunkEnd - at});
            if (!readExactly(m_reader, at, n, piece))
                return Fed::Failed;
            live.m_decoder.feed(bytesOf(piece), static_cast<std::size_t>(n));
            live.tckHigh = (bytesOf(piece)[n - 1] & sample::kTck) != 0;
            at += n;
            m_job.m_done.fetch_add(n, std::memory_order_relaxed);
            if (!afterPiece(at))
                return Fed::Stopped;
        }
        return Fed::Whole;
    }

    // Decodes the part with a decoder of its own, as the index's would have
    // gone through it, noting a checkpoint at every chunk's start after the
    // part's (the first part: from its own).
    bool decode(Part &part, bool first, bool last)
    {
        if (part.madeOnce)
            return redecode(part, last);
        part.madeOnce = true;
        part.rows = 0;
        part.checkpoints.clear();
        part.idcodeInherited.clear();
        // Exactly as many as it notes: the parts' checkpoints all wait for adopt().
        part.checkpoints.reserve(static_cast<std::size_t>((part.end - part.begin) / DecodeIndex::kChunk + 2));
        const std::int64_t firstBlock = part.begin >> SummaryIndex::kBaseShift;
        part.marks.reset(firstBlock, ((part.end - 1) >> SummaryIndex::kBaseShift) - firstBlock + 1);
        auto live = std::make_unique<DecodeIndex::Live>(part.rows, m_job.m_options, m_job.m_givenChain);
        live->pins = m_job.m_options.resetLineMask();
        live->blockMarks = &part.marks;
        if (!first) {
            live->m_writer.takeChainCarry(part.assumed, part.betweenScans);
            live->m_decoder.resumeAt(part.begin, part.stateBefore);
            live->idcodeInherited = true;
            live->tckHigh = false; // the part starts at a rising edge
        }
        const auto note = [&] {
            part.checkpoints.push_back(live->checkpoint(part.checkpoints.empty() ? nullptr : &part.checkpoints.back()));
            part.idcodeInherited.push_back(live->idcodeInherited);
        };
        if (first && (part.begin & (DecodeIndex::kChunk - 1)) == 0)
            note();
        const Fed fed = feedPart(part, *live, [&](std::int64_t at) {
            if ((at & (DecodeIndex::kChunk - 1)) == 0 && at < m_job.m_to)
                note();
            return true;
        });
        if (fed == Fed::Failed)
            return false;
        part.carryAfter = live->m_writer.chainCarry();
        part.idcodeAfter = live->idcodeMode;
        part.idcodeAfterInherited = live->idcodeInherited;
        live->blockMarks = nullptr;
        if (last)
            part.live = std::move(live);
        return true;
    }

    // The part again, with the chain it starts with: only the chain points
    // can differ, the rows, states and marks do not depend on the chain.
    // Where a checkpoint's chain point comes out as the first decoding's,
    // the writer is where it was then, and the rest stands as it was made.
    bool redecode(Part &part, bool last)
    {
        std::int64_t rows = 0;
        auto live = std::make_unique<DecodeIndex::Live>(rows, m_job.m_options, m_job.m_givenChain);
        live->pins = m_job.m_options.resetLineMask();
        live->blockMarks = &part.marks; // the same marks again
        live->m_writer.takeChainCarry(part.assumed, part.betweenScans);
        live->m_decoder.resumeAt(part.begin, part.stateBefore);
        std::size_t next = 0; // the checkpoint to come
        const Fed fed = feedPart(part, *live, [&](std::int64_t at) {
            if ((at & (DecodeIndex::kChunk - 1)) != 0 || at >= m_job.m_to || next >= part.checkpoints.size())
                return true;
            DecodeIndex::Checkpoint &cp = part.checkpoints[next++];
            const analyzer::AnalysisWriter::ChainPoint now = live->m_writer.chainPoint();
            if (sameChainPoint(now, *cp.chain))
                return false; // from here on as first made
            cp.chain = DecodeIndex::Live::keptChainPoint(now);
            return true;
        });
        if (fed == Fed::Failed)
            return false;
        if (fed == Fed::Stopped)
            return true;
        part.carryAfter = live->m_writer.chainCarry();
        live->blockMarks = nullptr;
        if (last) {
            live->idcodeMode = part.idcodeAfter;
            live->idcodeInherited = part.idcodeAfterInherited;
            part.live = std::move(live);
        }
        return true;
    }


    IndexCatchUp &m_job;
    const SampleReader &m_reader;
    const std::atomic<bool> &m_cancel;
    std::atomic<bool> m_failed{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Task> m_tasks;
    std::size_t m_next = 0;
    std::deque<std::size_t> m_redo;
    std::size_t m_verified = 0; // parts before it are decoded with the chain they start with
    analyzer::AnalysisWriter::ChainCarry m_carry; // the chain the parts confirmed end with
};

bool IndexCatchUp::run(const SampleReader &reader, const std::atomic<bool> &cancel)
{
    m_complete = false;
    m_parts.clear();
    m_stretches.clear();
    if (m_from >= m_to)
        return false;
    if (!Run(*this, reader, cancel).go())
        return false;
    // The findings of every stretch but the last, which goes on as the
    // index's own checks.
    if (!m_stretches.empty()) {
        analyzer::CaptureChecks before(analyzer::CaptureChecks::Width::Word);
        before.addLater(m_findingsBefore);
        for (std::size_t s = 0; s + 1 < m_stretches.size(); ++s)
            before.addLater(m_stretches[s].checks.findings());
        m_findingsBefore = before.findings();
    }
    m_complete = true;
    return true;
}

bool DecodeIndex::canCatchUp() const
{
    return m_length == 0 && !m_withheld && !m_options.gapBit && m_options.trstBit < 0 && m_options.srstBit < 0;
}

bool DecodeIndex::adopt(IndexCatchUp &done, SummaryIndex &summary)
{
    if (!done.m_complete || done.m_generation != m_generation || done.m_from != m_length || !canCatchUp()
        || summary.length() < done.m_to || done.m_parts.empty())
        return false;
    ++m_generation;
    if (!done.m_stretches.empty()) {
        m_checks = done.m_stretches.back().checks;
        m_findingsBefore = done.m_findingsBefore;
        m_checked = done.m_to;
    }
    m_length = done.m_to;
    if (findings().cjtag()) {
        // Not 4-wire JTAG: as the decode that the checks ran ahead of, no row.
        m_withheld = true;
        m_rows = 0;
        m_checkpoints.clear();
        return true;
    }
    std::int64_t rows = m_rows;
    bool idcode = false;
    std::size_t checkpoints = m_checkpoints.size();
    for (const auto &part : done.m_parts)
        checkpoints += part->checkpoints.size();
    m_checkpoints.reserve(checkpoints);
    for (auto &part : done.m_parts) {
        for (std::size_t i = 0; i < part->checkpoints.size(); ++i) {
            Checkpoint &cp = part->checkpoints[i];
            cp.rowsBefore += rows;
            if (part->idcodeInherited[i])
                cp.idcodeMode = idcode;
            m_checkpoints.push_back(std::move(cp));
            setSafeChunk(m_checkpoints.size() - 1);
        }
        part->checkpoints = {};
        rows += part->rows;
        if (!part->idcodeAfterInherited)
            idcode = part->idcodeAfter;
        const std::vector<std::uint8_t> marks = part->marks.unpacked();
        summary.addBlockMarks(part->marks.firstBlock, marks.data(), marks.size());
        part->marks.packed = {};
    }
    m_rows = rows;
    // The last part's decoder goes on with the samples that come next.
    m_live = std::move(done.m_parts.back()->live);
    m_live->rows = &m_rows;
    m_live->idcodeMode = idcode;
    m_live->idcodeInherited = false;
    return true;
}

} // namespace kx::view
