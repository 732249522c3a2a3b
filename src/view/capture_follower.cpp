#include "capture_follower.h"

#include "scan_search.h"

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kx::view {

CaptureFollower::CaptureFollower(const SampleReader &reader, QObject *parent)
    : QObject(parent), m_reader(reader)
{
    m_debug.setReader(&m_reader); // its records are decoded again from the capture as they are shown
    m_slice.setSingleShot(true);
    m_slice.setInterval(0);
    connect(&m_slice, &QTimer::timeout, this, [this] {
        if (step())
            m_slice.start();
    });
    m_catchUpTick.setInterval(kCatchUpTickMs);
    connect(&m_catchUpTick, &QTimer::timeout, this, &CaptureFollower::progressed);
}

CaptureFollower::~CaptureFollower()
{
    stopCatchUp();
}

void CaptureFollower::restart(const QString &path)
{
    stopCatchUp();
    m_catchUpFailed = false;
    m_path = path;
    m_summary.clear();
    m_decoded.clear();
    m_debug.clear();
    m_error.clear();
    m_target = 0;
    emit restarted();
}

void CaptureFollower::setDecoderOptions(const analyzer::DecoderOptions &options)
{
    if (m_held) {
        m_pendingOptions = options; // the index stays as the search reads it
        return;
    }
    if (sameOptions(options, m_decoded.options()))
        return;
    stopCatchUp();
    m_decoded.setOptions(options);
    redecode();
}

// The traces stay; only the rows are decoded anew, the checks with them.
void CaptureFollower::redecode()
{
    m_summary.clearMarks();
    m_error.clear();
    emit redecoded();
    emit findingsChanged();
    if (isBusy() && !m_slice.isActive())
        m_slice.start();
}

void CaptureFollower::setDebugOptions(const analyzer::DebugAnalysisOptions &options)
{
    if (m_held) {
        m_pendingDebug = options;
        return;
    }
    if (sameDebugOptions(options, m_debug.options()))
        return;
    m_debug.setOptions(options);
    emit debugRestarted();
    if (isBusy() && !m_slice.isActive())
        m_slice.start();
}

void CaptureFollower::setGivenChain(const std::vector<int> &irLengths)
{
    if (m_held) {
        m_pendingChain = irLengths;
        return;
    }
    if (irLengths == m_decoded.givenChain())
        return;
    stopCatchUp();
    m_decoded.setGivenChain(irLengths);
    redecode();
}

void CaptureFollower::setWhole(bool whole)
{
    m_whole = whole;
    if (whole && !isBusy() && m_error.isEmpty() && !m_debug.finished() && m_debug.length() == m_target) {
        m_debug.finish();
        emit advanced();
    }
}

void CaptureFollower::setHeld(bool held)
{
    m_held = held;
    if (held)
        return;
    if (m_pendingOptions) {
        const analyzer::DecoderOptions options = *m_pendingOptions;
        m_pendingOptions.reset();
        setDecoderOptions(options);
    }
    if (m_pendingDebug) {
        const analyzer::DebugAnalysisOptions options = *m_pendingDebug;
        m_pendingDebug.reset();
        setDebugOptions(options);
    }
    if (m_pendingChain) {
        const std::vector<int> chain = *m_pendingChain;
        m_pendingChain.reset();
        setGivenChain(chain);
    }
    if (m_pending) {
        const auto [path, length] = *m_pending;
        m_pending.reset();
        sync(path, length);
    } else if (isBusy() && !m_slice.isActive()) {
        m_slice.start();
    }
}

void CaptureFollower::sync(const QString &path, qint64 length)
{
    if (m_held) {
        m_pending = {path, length};
        return;
    }
    // A capture that shrank is another capture, whatever its name.
    if (path != m_path || length < indexed())
        restart(path);
    if (length != m_target)
        m_error.clear(); // a grown file is worth another read
    m_target = std::max<qint64>(length, 0);
    if (m_target - indexed() > kSliceBytes)
        m_summary.reserve(m_target); // a file taken at once, not a capture growing a little a tick
    if (isBusy() && !m_slice.isActive())
        m_slice.start();
}

QByteArray CaptureFollower::readAt(qint64 at)
{
    QByteArray piece = m_reader.read(at, std::min(kReadBytes, m_target - at));
    if (piece.isEmpty()) {
        m_error = tr("无法读取捕获文件的样本 %1 起的数据（文件可能已被移走或截短）。").arg(at + 1);
        emit failed(m_error);
    }
    return piece;
}

bool CaptureFollower::step(qint64 budget)
{
    if (m_held)
        return false; // taken up again on release
    qint64 summaryWork = 0;
    qint64 decodeWork = 0;
    bool grew = false;
    if (m_catchUp && m_catchUp->finished && (indexed() >= m_catchUp->job->to() || !m_error.isEmpty()))
        grew = takeCatchUp();
    if (!m_catchUp)
        startCatchUp();
    bool waiting = false; // for the rows the threads decode, with nothing else to do
    while (isBusy() && summaryWork < budget && decodeWork * kDecodeShare < budget) {
        const bool summaryFirst = indexed() < m_target;
        // The debug layers take the decoder's pieces; they fall behind only
        // when they start afresh, or while the threads decode the rows.
        const bool debugBehind = !summaryFirst && (debugLength() < decodedLength() || m_catchUp);
        if (!summaryFirst && m_catchUp && debugLength() >= m_target) {
            waiting = true;
            break;
        }
        const qint64 at = summaryFirst ? indexed() : debugBehind ? debugLength() : decodedLength();
        const QByteArray piece = readAt(at);
        if (piece.isEmpty())
            break;
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(piece.constData());
        const analyzer::CaptureFindings found = m_decoded.findings();
        const bool withheld = m_decoded.withheld();
        const auto count = static_cast<std::size_t>(piece.size());
        if (summaryFirst) {
            if (!m_catchUp) // the threads check what they decode
                m_decoded.check(at, bytes, count); // ahead of the decode, as the CLI checks first
            m_summary.append(bytes, count);
            summaryWork += piece.size();
        } else if (debugBehind) {
            appendDebug(bytes, count);
            decodeWork += piece.size();
        } else {
            if (decodedLength() < m_target)
                m_decoded.append(bytes, count, m_summary);
            if (debugLength() == at)
                appendDebug(bytes, count);
            decodeWork += piece.size();
        }
        if (found.cjtag() != m_decoded.findings().cjtag()
            || (found.undersampled == 0) != (m_decoded.findings().undersampled == 0)) {
            if (!withheld && m_decoded.findings().cjtag() && decodedLength() > 0) {
                // Rows were shown before the checks saw it: none of them stand.
                m_decoded.dropRows(m_summary);
                emit redecoded();
            }
            emit findingsChanged();
        }
        grew = true;
    }
    if (m_whole && !isBusy() && m_error.isEmpty() && !m_debug.finished() && debugLength() == m_target) {
        m_debug.finish(); // the accesses still waiting for a value, as kestrix-analyze ends
        grew = true;
    }
    if (grew)
        emit advanced();
    return isBusy() && !waiting;
}

qint64 CaptureFollower::decodeProgress() const
{
    if (!m_catchUp)
        return decodedLength();
    return std::min(m_catchUp->job->from() + m_catchUp->job->samplesDone(), m_catchUp->job->to());
}

void CaptureFollower::startCatchUp()
{
    // Asked at every step of a capture that grows: the cheap answers first.
    if (m_target - decodedLength() < std::max<qint64>(m_catchUpFrom, 1) || m_held || m_catchUpFailed
        || !m_error.isEmpty() || m_path.isEmpty() || !m_decoded.canCatchUp())
        return;
    const int threads = m_catchUpThreads > 0 ? m_catchUpThreads : IndexCatchUp::threadsFor();
    if (threads < 2)
        return;
    auto catchUp = std::make_unique<CatchUp>();
    catchUp->job = std::make_unique<IndexCatchUp>(m_decoded, m_target, threads, m_catchUpPart);
    CatchUp *running = catchUp.get();
    try {
        running->thread = std::thread([this, running, path = m_path] {
            // A descriptor of its own, read from every thread (pread).
            const FileSampleReader reader(path);
            running->succeeded = reader.isOpen() && running->job->run(reader, running->cancel);
            running->finished = true;
            QMetaObject::invokeMethod(this, [this] {
                if (!m_slice.isActive())
                    m_slice.start();
            }, Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        m_catchUpFailed = true; // no thread to be had: the rows come as the samples do
        return;
    }
    m_catchUp = std::move(catchUp);
    m_catchUpTick.start();
}

// The threads' rows into the index; where they could not be made, the rows
// are decoded as the samples come instead. True when the index changed.
bool CaptureFollower::takeCatchUp()
{
    std::unique_ptr<CatchUp> done = std::move(m_catchUp);
    m_catchUpTick.stop();
    if (done->thread.joinable())
        done->thread.join();
    const analyzer::CaptureFindings found = m_decoded.findings();
    const bool adopted = done->succeeded && m_decoded.adopt(*done->job, m_summary);
    done.reset();
#ifdef __GLIBC__
    // What the threads freed stays in their malloc arenas, resident, long
    // after they are gone: the window's footprint is to stay small.
    malloc_trim(0);
#endif
    if (!adopted) {
        m_catchUpFailed = true;
        return false;
    }
    if (found.cjtag() != m_decoded.findings().cjtag()
        || (found.undersampled == 0) != (m_decoded.findings().undersampled == 0))
        emit findingsChanged();
    emit progressed(); // the threads' share is done: no stale percentage waits for the next refresh
    return true;
}

void CaptureFollower::stopCatchUp()
{
    if (!m_catchUp)
        return;
    m_catchUpTick.stop();
    m_catchUp->cancel = true;
    if (m_catchUp->thread.joinable())
        m_catchUp->thread.join();
    m_catchUp.reset();
}

void CaptureFollower::appendDebug(const std::uint8_t *samples, std::size_t count)
{
    const qint64 expected = debugLength() + static_cast<qint64>(count);
    m_debug.append(samples, count);
    if (debugLength() != expected)
        emit debugRestarted(); // the capture turned out to be SWD, or grew past its end
}

void CaptureFollower::runToEnd()
{
    for (;;) {
        while (step()) {
        }
        if (!m_catchUp || m_held)
            return;
        if (m_catchUp->thread.joinable())
            m_catchUp->thread.join();
    }
}

} // namespace kx::view
