#pragma once

#include "analyzer/adi_decoder.h"
#include "analyzer/debug_analysis.h"
#include "analyzer/swd_decoder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {
struct CaptureMeta;
}

namespace kx::view {

// The ARM debug layers of the capture as the window shows them: the DP/AP
// accesses, memory transactions and, on SWD, the packets and line events,
// decoded from the samples as they come with kestrix-analyze's layers, its
// options and its choice of protocol. The records are kept, in the order of
// their first sample: the debug rows and lists need them all, and there are
// a hundred samples or more behind each one.
class DebugIndex {
public:
    DebugIndex();
    ~DebugIndex();
    DebugIndex(const DebugIndex &) = delete;
    DebugIndex &operator=(const DebugIndex &) = delete;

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
    // Whether there is debug traffic to show: SWD, or JTAG-DP accesses. A
    // JTAG capture with none in its first kProtocolDetectBytes is taken to
    // have none, as kestrix-analyze takes it without --layer.
    bool hasTraffic() const { return m_protocol == analyzer::DebugProtocol::Swd || !m_accesses.empty(); }

    const std::vector<analyzer::DebugAccess> &accesses() const { return m_accesses; }
    const std::vector<analyzer::MemTransaction> &memory() const { return m_memory; }
    const std::vector<analyzer::SwdPacket> &packets() const { return m_packets; }
    const std::vector<analyzer::SwdEvent> &events() const { return m_events; }

    // The records whose span meets samples [from, to) (0-based), as a range
    // [begin, end) of the vector above.
    using Span = std::pair<std::size_t, std::size_t>;
    Span accessesMeeting(std::int64_t from, std::int64_t to) const;
    Span memoryMeeting(std::int64_t from, std::int64_t to) const;
    Span packetsMeeting(std::int64_t from, std::int64_t to) const;
    Span eventsMeeting(std::int64_t from, std::int64_t to) const;

    std::size_t memoryBytes() const;

private:
    class Stack;
    friend class Stack;
    void startDecode();
    template <typename Record> void keep(std::vector<Record> &records, const Record &record, std::int64_t &span);

    analyzer::DebugAnalysisOptions m_options;
    analyzer::DebugProtocol m_protocol = analyzer::DebugProtocol::Jtag;
    std::unique_ptr<Stack> m_stack;
    class Probe;
    std::unique_ptr<Probe> m_probe; // while Auto is not settled
    std::int64_t m_probed = 0;
    std::int64_t m_length = 0;
    bool m_finished = false;
    bool m_idle = false; // JTAG without debug-port traffic at its start: nothing more is decoded
    std::vector<analyzer::DebugAccess> m_accesses;
    std::vector<analyzer::MemTransaction> m_memory;
    std::vector<analyzer::SwdPacket> m_packets;
    std::vector<analyzer::SwdEvent> m_events;
    // The longest span of each kind of record, so a search by first sample
    // finds those that began before a stretch and reach into it.
    std::int64_t m_accessSpan = 0, m_memorySpan = 0, m_packetSpan = 0, m_eventSpan = 0;
};

// What kestrix-analyze takes from a capture's .meta for the debug layers:
// the decode's options (gap bit, chain, TRST/SRST) and the protocol= a
// user chose, else Auto.
analyzer::DebugAnalysisOptions debugOptionsFromMeta(const CaptureMeta &meta);

// Whether two sets of options decode the debug layers alike.
bool sameDebugOptions(const analyzer::DebugAnalysisOptions &a, const analyzer::DebugAnalysisOptions &b);

} // namespace kx::view
