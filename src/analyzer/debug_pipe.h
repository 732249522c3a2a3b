#pragma once

#include "adi_decoder.h"
#include "analysis_writer.h"
#include "swd_decoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// The ARM debug decode on two threads: the line decode (the SWD bit walk,
// or the TAP walk and the JTAG-DP's scans) on one, the ADI layers and
// their lines on the other. What the line decode finds goes across in
// order, in batches, so the lines are those of one thread.
namespace kx::analyzer {

struct DebugItem {
    enum class Kind : std::uint8_t { Packet, Event, Scan, Lines, Finish };
    Kind kind = Kind::Lines;
    JtagDpInstruction instruction = JtagDpInstruction::Dpacc;
    int device = 0;
    SwdPacket packet;          // Packet
    SwdEvent event;            // Event
    std::uint64_t tdi = 0;     // Scan: as JtagDpScans takes it
    std::uint64_t tdo = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::size_t textEnd = 0;   // Lines: the batch's text up to here
};

class DebugPipe {
public:
    struct Batch {
        std::vector<DebugItem> items;
        std::string text; // the lines of its Lines items, one after another
    };

    DebugPipe();

    // The line decode's side.
    DebugItem &add(DebugItem::Kind kind);
    void addLines(std::string_view lines);
    // Everything added so far is taken and done by the other side (for a
    // question only its state answers); false once it stopped.
    bool drain();
    void close();
    bool stopped();

    // The other side: the next batch in order, nullptr after the last;
    // each is given back when done.
    Batch *next();
    void done(Batch *batch);
    // Nothing more is taken: the line decode ends at its next add.
    void stop();

private:
    void send();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Batch> m_batches;
    std::deque<Batch *> m_full;
    std::vector<Batch *> m_free;
    Batch *m_filling = nullptr;
    bool m_closed = false;
    bool m_stopped = false;
    int m_busy = 0; // batches taken and not yet done
};

// The other side's work: each batch's items into the ADI decoder and its
// writer, the lines of the scans between them into the sink (which takes
// blocks), in order, until the last batch or the cancel flag.
void runDebugItems(DebugPipe &pipe, AdiDecoder &adi, SwdListener &writer, LineSink &sink,
                   const std::atomic<bool> *cancel);

// The line decode's lines (the scans' writer's), gathered for the pipe: a
// sink that hands out its string and passes it on whenever an item must
// follow them.
class PipeLines : public LineSink {
public:
    explicit PipeLines(DebugPipe &pipe) : m_pipe(pipe) { m_text.reserve(kLimit + 4096); }
    void line(LineKind, std::string_view text) override
    {
        m_text += text;
        m_text += '\n';
        if (m_text.size() >= kLimit)
            flush();
    }
    std::string *lineBuffer() override { return &m_text; }
    std::size_t bufferLimit() const override { return kLimit; }
    void bufferFilled() override { flush(); }
    void flush()
    {
        if (m_text.empty())
            return;
        m_pipe.addLines(m_text);
        m_text.clear();
    }

private:
    static constexpr std::size_t kLimit = 64 * 1024;
    DebugPipe &m_pipe;
    std::string m_text;
};

} // namespace kx::analyzer
