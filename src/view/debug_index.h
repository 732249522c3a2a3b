#pragma once

#include "analyzer/adi_decoder.h"
#include "analyzer/debug_analysis.h"
#include "analyzer/swd_decoder.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace kx {
struct CaptureMeta;
}

namespace kx::view {

class SampleReader;

// The debug layers' kinds of record, each a list of its own.
enum class DebugKind : std::uint8_t { Accesses, Memory, Core, Packets, Events };
constexpr std::size_t kDebugKindCount = 5;

// How a record is coloured: an access or packet by its ACK, a memory
// transaction by its direction; Mixed stands for several that differ.
enum class DebugTone : std::uint8_t { Ok, Wait, Fault, NoReply, Error, Read, Write, Event, Mixed };

DebugTone toneOfAck(analyzer::DebugAck ack);
DebugTone toneOfPacket(const analyzer::SwdPacket &packet);
DebugTone toneOf(const analyzer::DebugAccess &access);
DebugTone toneOf(const analyzer::MemTransaction &memory);
DebugTone toneOf(const analyzer::CoreEvent &event);
DebugTone toneOf(const analyzer::SwdPacket &packet);
DebugTone toneOf(const analyzer::SwdEvent &event);
// The tone a run of records shows, from the set of their tones (bit t for
// DebugTone t): a fault or an error in it must show, else it is mixed.
DebugTone toneOfSet(std::uint16_t tones);

// Records of the debug layers, each list in the order of first sample,
// with the place of its first record in the whole list.
struct DebugRecords {
    std::vector<analyzer::DebugAccess> accesses;
    std::vector<analyzer::MemTransaction> memory;
    std::vector<analyzer::CoreEvent> core;
    std::vector<analyzer::SwdPacket> packets;
    std::vector<analyzer::SwdEvent> events;
    std::array<std::int64_t, kDebugKindCount> firstRow{};
};

// What the records of one layer beginning in a stretch come to, without
// decoding them: how many, the first one's row, and their tones.
struct DebugTally {
    std::int64_t firstRow = 0;
    std::int64_t count = 0;
    std::uint16_t tones = 0;
};

// The ARM debug layers of the capture as the window shows them: the DP/AP
// accesses, memory transactions, core registers and events and, on SWD,
// the packets and line events, decoded from the samples as they come with
// kestrix-analyze's layers, its options and its choice of protocol.
//
// Dense traffic has a record every few dozen samples, more than memory
// holds for a long capture, so the records are not kept: the index keeps
// the decoders' state at every chunk and how many records of each kind
// begin in every block, and decodes a chunk again when its records are
// asked for (the few last asked for are kept). Used on one thread.
class DebugIndex {
public:
    static constexpr int kChunkShift = 18; // 262 144 samples between kept decoder states
    static constexpr std::int64_t kChunk = std::int64_t(1) << kChunkShift;
    static constexpr int kBlockShift = 12; // 4 096 samples a tally block
    static constexpr std::int64_t kBlock = std::int64_t(1) << kBlockShift;
    static constexpr std::size_t kChunksKept = 4;
    // How far past a chunk's start a JTAG decode may look for the end of
    // the scan open there.
    static constexpr std::int64_t kSeekLimit = 4096;

    DebugIndex();
    ~DebugIndex();
    DebugIndex(const DebugIndex &) = delete;
    DebugIndex &operator=(const DebugIndex &) = delete;

    // Where the samples already given are read again; without it no
    // record can be looked at, only counted.
    void setReader(const SampleReader *reader) { m_reader = reader; }

    // protocol Auto is detected as kestrix-analyze detects it: SWD when the
    // capture's first kProtocolDetectBytes show its framing, else JTAG.
    // Clears the index.
    void setOptions(const analyzer::DebugAnalysisOptions &options);
    const analyzer::DebugAnalysisOptions &options() const { return m_options; }
    void clear();

    // The next samples of the capture. Detection that settles on SWD after
    // samples were decoded as JTAG starts the index afresh: length() goes
    // back to 0 and the samples are to be given again.
    void append(const std::uint8_t *samples, std::size_t count);
    // The capture is whole: the accesses still waiting for their value are
    // reported without it, as at the end of kestrix-analyze. More samples
    // after it start the index afresh.
    void finish();
    bool finished() const { return m_finished; }

    std::int64_t length() const { return m_length; }
    // The transport decoded: Jtag or Swd, never Auto.
    analyzer::DebugProtocol protocol() const { return m_protocol; }
    // Whether there is debug traffic to show: SWD, or JTAG with accesses
    // once the capture's first kProtocolDetectBytes gave the evidence of a
    // JTAG-DP at work that kestrix-analyze asks for without --layer
    // (JtagDpFrontEnd::trafficShown()). Until then a JTAG capture's layers
    // count no record, so a TAP whose instructions merely read as
    // DPACC/APACC gets no debug rows; without it there they stay empty. A
    // chain with a DP that was never accessed keeps its plain JTAG rows.
    bool hasTraffic() const
    {
        return m_protocol == analyzer::DebugProtocol::Swd
               || (m_dpShown && m_layers[static_cast<std::size_t>(DebugKind::Accesses)].count > 0);
    }
    std::int64_t count(DebugKind layer) const
    {
        return hasTraffic() ? m_layers[static_cast<std::size_t>(layer)].count : 0;
    }
    // Record `row` of a layer, decoded again; none past the end or without
    // a reader.
    std::optional<analyzer::DebugAccess> access(std::int64_t row) const;
    std::optional<analyzer::MemTransaction> memory(std::int64_t row) const;
    std::optional<analyzer::CoreEvent> core(std::int64_t row) const;
    std::optional<analyzer::SwdPacket> packet(std::int64_t row) const;
    std::optional<analyzer::SwdEvent> event(std::int64_t row) const;

    // The records of every layer whose span meets samples [from, to)
    // (0-based), decoded again.
    DebugRecords meeting(std::int64_t from, std::int64_t to) const;
    // The records of the chunks holding rows [fromRow, ...) of a layer, at
    // least that row and at most a chunk's worth past the rows asked for:
    // what a search or a list reads a piece at a time.
    std::shared_ptr<const DebugRecords> around(DebugKind layer, std::int64_t row) const;
    // Without decoding: the records of a layer beginning in samples
    // [from, to), counted by whole tally blocks.
    DebugTally tally(DebugKind layer, std::int64_t from, std::int64_t to) const;
    // The row of the first record of a layer that begins at or after the
    // 1-based sample first.
    std::int64_t rowAtOrAfter(DebugKind layer, std::int64_t first) const;

    // What another thread reads while this index goes on: the kept decoder
    // states shared (they are never changed), the tallies copied, records
    // decoded again through reader. Takes no more samples.
    std::unique_ptr<DebugIndex> readOnlyCopy(const SampleReader *reader) const;

    std::size_t memoryBytes() const;
    // Of it, the chunks last decoded: bounded by kChunksKept, whatever the
    // capture's length.
    std::size_t keptBytes() const;
    // How many chunks were decoded again, for the tests' account.
    std::int64_t chunksDecoded() const { return m_chunksDecoded; }

private:
    class Stack;
    class Probe;
    class Sink;
    struct Snapshot;
    struct Block {
        std::uint16_t count = 0; // records that begin in the block: a record takes 16 samples at least
        std::uint16_t tones = 0;
    };
    struct Layer {
        // Deques: a long capture's tallies grow without being copied whole.
        std::deque<Block> blocks;
        std::deque<std::int64_t> perChunk; // records that begin in each chunk
        std::int64_t count = 0;
        std::int64_t span = 0; // the longest record's, so a stretch finds those reaching into it
        // Rows before each chunk, summed again from the first chunk a late
        // record (a posted read) changed.
        mutable std::vector<std::int64_t> rowsBefore;
        mutable std::size_t rowsValid = 0;
    };
    friend class Stack;

    void startDecode();
    void noteRecord(DebugKind layer, std::int64_t first, std::int64_t last, DebugTone tone);
    void checkpoint();
    void noteDpEvidence();
    void dropDebugLayers();
    const std::vector<std::int64_t> &rowsBefore(DebugKind layer) const;
    std::int64_t chunkOfRow(DebugKind layer, std::int64_t row) const;
    std::shared_ptr<const DebugRecords> chunkRecords(std::int64_t chunk) const;
    DebugRecords decodeChunk(std::int64_t chunk) const;
    template <typename Record>
    std::optional<Record> recordAt(DebugKind layer, std::int64_t row,
                                   const std::vector<Record> DebugRecords::*list) const;

    analyzer::DebugAnalysisOptions m_options;
    analyzer::DebugProtocol m_protocol = analyzer::DebugProtocol::Jtag;
    const SampleReader *m_reader = nullptr;
    std::unique_ptr<Sink> m_sink; // the live stack's records: tallied
    std::unique_ptr<Stack> m_stack;
    std::unique_ptr<Probe> m_probe; // while Auto is not settled
    std::int64_t m_probed = 0;
    std::int64_t m_length = 0;
    bool m_finished = false;
    std::int64_t m_seekingFrom = -1; // the chunk's start while its state is looked for after it
    bool m_idle = false; // JTAG without debug-port traffic at its start: nothing more is decoded
    bool m_dpShown = false; // a JTAG-DP showed itself in the capture's first kProtocolDetectBytes
    std::vector<std::shared_ptr<const Snapshot>> m_checkpoints; // per chunk; null where no decode can start
    std::array<Layer, kDebugKindCount> m_layers;
    mutable std::deque<std::pair<std::int64_t, std::shared_ptr<const DebugRecords>>> m_kept; // newest first
    mutable std::int64_t m_chunksDecoded = 0;
};

// What kestrix-analyze takes from a capture's .meta for the debug layers:
// the decode's options (gap bit, chain, TRST/SRST) and the protocol= a
// user chose, else Auto.
analyzer::DebugAnalysisOptions debugOptionsFromMeta(const CaptureMeta &meta);

// Whether two sets of options decode the debug layers alike.
bool sameDebugOptions(const analyzer::DebugAnalysisOptions &a, const analyzer::DebugAnalysisOptions &b);

} // namespace kx::view
