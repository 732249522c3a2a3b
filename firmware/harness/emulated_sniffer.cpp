/*
 * Runs AVR firmware in simavr, with four pins of port C driven by a stimulus and the UART joined
 * to a pseudo-terminal. create() loads the chip and opens the terminal; arm() puts the first state
 * on the pins and sets a cycle timer, playNext, that plays the rest. The chip then advances in
 * short chunks, either in runLoop on a thread of its own, held to the wall clock, or in runStepped
 * on the caller's thread, in turns with a host. Between chunks, bytes move between the terminal
 * and the chip's out and in queues. The atomics may be read while the thread runs, but m_figures
 * is plain and is to be read after stop() has joined it.
 */
#include "emulated_sniffer.h"

#include "pty_device.h"

#include <simavr/avr_ioport.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_cycle_timers.h>
#include <simavr/sim_elf.h>
#include <simavr/sim_irq.h>

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <cstdlib>
#include <chrono>
#include <deque>
#include <random>
#include <unistd.h>
#include <vector>

namespace kx::avr {

namespace {
constexpr int kPinCount = 4;
constexpr int kLedPin = 5; // PB5, D13 on an Uno
constexpr quint64 kChunkUs = 40;        // emulated time between looks at the terminal
constexpr int kListenerCheckChunks = 250; // about every 10 ms
constexpr quint64 kStimulusStartUs = 2000; // the firmware's start-up before the first change
// Interrupt vectors on the ATmega328P are four bytes apart and PCINT1 has index 4, counting reset
// as 0, so its vector is at byte 16. simavr's pc counts bytes too.
constexpr int kPcint1VectorByteAddress = 4 * 4;
// GPIOR1 (I/O 0x2A, data address 0x4A): the firmware's "all sent" mark.
constexpr int kIdleRegister = 0x4A;
constexpr quint8 kIdleMark = 0xA5;
// In a stepped run, how long a reply the host wrote may take through the
// terminal before the run gives up: only a broken terminal is that slow.
constexpr int kSteppedReplyWaitMs = 10000;

using Clock = std::chrono::steady_clock;
} // namespace

// elf_read_firmware fills the struct and mallocs its sections; room to
// spare in case the library was built with fields this header leaves out.
struct FirmwareImage {
    elf_firmware_t *fw = static_cast<elf_firmware_t *>(std::calloc(1, sizeof(elf_firmware_t) + 512));
    // The sections go before the struct that points to them. After a failed load some may still be
    // null, which free() accepts.
    ~FirmwareImage()
    {
        if (!fw)
            return;
        std::free(fw->flash);
        std::free(fw->eeprom);
        std::free(fw->fuse);
        std::free(fw->lockbits);
        std::free(fw);
    }
};

// The simavr callbacks get a raw pointer to this struct, so it must stay at one address while the
// chip lives; moving the unique_ptr that owns it is fine.
struct EmulatedSniffer::Chip {
    avr_t *avr = nullptr;
    FirmwareImage firmware;
    avr_irq_t *pins[kPinCount] = {};
    avr_irq_t *uartInput = nullptr;
    std::vector<quint8> out;  // sent by the firmware, not yet on the terminal
    std::deque<quint8> in;    // from the terminal, not yet in the UART
    bool uartFull = false;
    quint8 pinState = 0;
    Stimulus stimulus;
    qint64 next = 0; // the stimulus state to play next
    bool loop = false;
    EmulatedSniffer *owner = nullptr;

    ~Chip()
    {
        // avr is still null when loadChip gave up before making the chip.
        if (avr) {
            avr_terminate(avr);
            std::free(avr); // one malloc'd block (avr_core_allocate), not freed by terminate
        }
    }

    // Going from 0011 to 0110, the XOR is 0101: pin 0 is raised to 0 and pin 2 to 1, while pin 1
    // is left alone. No emulated cycle passes between the raises, so the firmware sees them as one
    // change.
    void setPins(quint8 state)
    {
        for (int i = 0; i < kPinCount; ++i) {
            const quint8 bit = quint8(1u << i);
            // simavr raises a pin-change interrupt at every raise, changed or not.
            if ((state ^ pinState) & bit)
                avr_raise_irq(pins[i], (state & bit) ? 1 : 0);
        }
        pinState = state;
    }

    // Adding half of the divisor rounds to the nearest cycle: at 16 MHz, 50000 ns gives 800
    // cycles, and 100 ns (1.6 cycles) gives 2. The product fits in 64 bits up to about 1150
    // seconds at that clock.
    avr_cycle_count_t nsToCycles(quint64 ns) const
    {
        return avr_cycle_count_t((ns * avr->frequency + 500000000ull) / 1000000000ull);
    }
};

namespace {

// Called from inside avr_run, so on the thread that also empties out; the queue needs no lock.
void onUartOutput(avr_irq_t *, uint32_t value, void *param)
{
    auto *chip = static_cast<EmulatedSniffer::Chip *>(param);
    chip->out.push_back(quint8(value));
}

void onLed(avr_irq_t *irq, uint32_t value, void *param)
{
    // The port raises its pins at every write to PORTB; only a rise counts.
    if (value && !irq->value)
        static_cast<EmulatedSniffer::Chip *>(param)->owner->countLedFlash();
}

void onUartXon(avr_irq_t *, uint32_t value, void *param)
{
    if (value)
        static_cast<EmulatedSniffer::Chip *>(param)->uartFull = false;
}

// Feeding one byte can bring this call about before avr_raise_irq returns, which is why the
// feeding loops test uartFull again for each byte.
void onUartXoff(avr_irq_t *, uint32_t value, void *param)
{
    if (value)
        static_cast<EmulatedSniffer::Chip *>(param)->uartFull = true;
}

// On each failure the unique_ptr takes the half-built chip down with it. The callbacks are
// registered last, once the chip has been initialised and its program loaded.
std::unique_ptr<EmulatedSniffer::Chip> loadChip(const QString &elfPath, QString *error)
{
    auto chip = std::make_unique<EmulatedSniffer::Chip>();
    const QByteArray path = QFile::encodeName(elfPath);
    if (!chip->firmware.fw || !QFile::exists(elfPath) ||
        elf_read_firmware(path.constData(), chip->firmware.fw) != 0) {
        if (error)
            *error = QStringLiteral("cannot read the firmware %1").arg(elfPath);
        return nullptr;
    }
    elf_firmware_t &fw = *chip->firmware.fw;
    // An ELF that names no chip is run as an ATmega328P. The clock has no such default and is
    // checked below.
    if (!fw.mmcu[0])
        std::snprintf(fw.mmcu, sizeof fw.mmcu, "atmega328p");
    chip->avr = avr_make_mcu_by_name(fw.mmcu);
    if (!chip->avr) {
        if (error)
            *error = QStringLiteral("the emulator knows no chip \"%1\"").arg(QLatin1String(fw.mmcu));
        return nullptr;
    }
    avr_init(chip->avr);
    chip->avr->log = LOG_ERROR;
    avr_load_firmware(chip->avr, &fw);
    // The frequency is a divisor in the pacing and sets the chunk length, so zero cannot be let
    // through.
    if (fw.frequency == 0) {
        if (error)
            *error = QStringLiteral("%1 does not say its clock (no .mmcu section)").arg(elfPath);
        return nullptr;
    }
    // The UART's own "poll sleep" naps a microsecond at every status read
    // with nothing to do: a polling firmware would then run far below speed.
    uint32_t flags = 0;
    avr_ioctl(chip->avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~uint32_t(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    avr_ioctl(chip->avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);

    avr_irq_register_notify(avr_io_getirq(chip->avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            onUartOutput, chip.get());
    avr_irq_register_notify(avr_io_getirq(chip->avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                            onUartXon, chip.get());
    avr_irq_register_notify(avr_io_getirq(chip->avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                            onUartXoff, chip.get());
    chip->uartInput = avr_io_getirq(chip->avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    // PC0 to PC3 belong to the pin-change group served by PCINT1, the vector
    // samplingInterruptCycles watches for.
    for (int i = 0; i < kPinCount; ++i)
        chip->pins[i] = avr_io_getirq(chip->avr, AVR_IOCTL_IOPORT_GETIRQ('C'), i);
    avr_irq_register_notify(avr_io_getirq(chip->avr, AVR_IOCTL_IOPORT_GETIRQ('B'), kLedPin), onLed,
                            chip.get());
    return chip;
}

// A simavr cycle timer: the value returned is the absolute cycle of the next call, and 0 ends it.
// With three states, arm() has played state 0, two calls play states 1 and 2, and the third call
// finds next at 3 and either finishes or wraps to 0. The stimulus is thus marked done after the
// last state's hold has run out, not when that state appears.
avr_cycle_count_t playNext(avr_t *avr, avr_cycle_count_t when, void *param)
{
    auto *chip = static_cast<EmulatedSniffer::Chip *>(param);
    const Stimulus &s = chip->stimulus;
    if (chip->next >= s.size()) {
        // A loop of one state would never change a pin, so it counts as played through.
        if (!chip->loop || s.size() < 2) {
            chip->owner->markStimulusDone();
            return 0;
        }
        chip->next = 0;
    }
    const qint64 i = chip->next++;
    chip->setPins(quint8(s.states[i]));
    chip->owner->countState();
    (void)avr;
    // Counting from when rather than from the chip's current cycle keeps a late call from shifting
    // all later states. A hold that rounds to 0 cycles still moves the timer on by one.
    return when + std::max<avr_cycle_count_t>(1, chip->nsToCycles(s.holdNs[size_t(i)]));
}

} // namespace

void EmulatedSniffer::markStimulusDone() { m_stimulusDone = true; }
void EmulatedSniffer::countState() { ++m_figures.statesPlayed; }
void EmulatedSniffer::countLedFlash() { ++m_figures.ledFlashes; }

std::unique_ptr<EmulatedSniffer> EmulatedSniffer::create(const QString &elfPath, QString *error)
{
    auto chip = loadChip(elfPath, error);
    if (!chip)
        return nullptr;
    auto pty = kx::sim::PtyDevice::open(error);
    if (!pty)
        return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<EmulatedSniffer> s(new EmulatedSniffer);
    s->m_frequency = chip->avr->frequency;
    // playNext and onLed report through owner, so it is set here, before the chip runs its first
    // instruction.
    chip->owner = s.get();
    s->m_chip = std::move(chip);
    s->m_pty = std::move(pty);
    return s;
}

// The thread uses m_chip and m_pty, so it has to be joined before the members are destroyed;
// destroying a joinable std::thread would also end the program.
EmulatedSniffer::~EmulatedSniffer() { stop(); }

QString EmulatedSniffer::slavePath() const { return m_pty->slavePath(); }

// A call while a thread is still to be joined is ignored, new stimulus included. That holds after
// a crash too: the loop has ended, but stop() must join it first. arm() runs before the thread
// exists, so the two never touch the chip at once.
void EmulatedSniffer::start(Stimulus stimulus, bool loop)
{
    if (m_thread.joinable())
        return;
    arm(std::move(stimulus), loop);
    m_stop = false;
    m_thread = std::thread([this] { runLoop(); });
}

void EmulatedSniffer::arm(Stimulus stimulus, bool loop)
{
    Chip &c = *m_chip;
    c.stimulus = std::move(stimulus);
    c.loop = loop;
    c.next = 0;
    // An empty stimulus is done at once; otherwise settled() could never become true.
    m_stimulusDone = c.stimulus.size() == 0;
    // The first state is on the pins from reset: the firmware's first sample.
    if (c.stimulus.size() > 0) {
        c.setPins(quint8(c.stimulus.states[0]));
        countState();
        c.next = 1;
        // The timer counts from now. A first hold of 50 microseconds becomes 2050 with the
        // start-up time, which is 32800 cycles at 16 MHz.
        const quint64 firstHold = kStimulusStartUs * 1000 + c.stimulus.holdNs[0];
        avr_cycle_timer_register(c.avr, c.nsToCycles(firstHold), playNext, &c);
    }
}

// Instructions are not split, so the chip may stop a few cycles past end. The idle mark is read
// from the chip's memory here, on the running thread, and published through an atomic for
// settled().
bool EmulatedSniffer::runChunk(quint64 end)
{
    avr_t *avr = m_chip->avr;
    while (avr->cycle < end) {
        const int state = avr_run(avr);
        if (state == cpu_Done || state == cpu_Crashed) {
            m_crashed = true;
            return false;
        }
    }
    m_firmwareIdle = avr->data[kIdleRegister] == kIdleMark;
    m_cycle = avr->cycle;
    return true;
}

// Each round runs one chunk, hands over all the firmware sent, lets the host answer, and takes in
// the whole answer. Emulated time stands still during the exchange, which keeps the machine's load
// out of the result. False also means that a live thread is running, the chip stopped, or the line
// failed.
bool EmulatedSniffer::runStepped(Stimulus stimulus, const HostStep &host, quint64 maxEmulatedMs)
{
    if (m_thread.joinable())
        return false;
    arm(std::move(stimulus), false);
    Chip &c = *m_chip;
    avr_t *avr = c.avr;
    const int fd = m_pty->masterFd();
    // At 16 MHz a chunk of 40 microseconds is 640 cycles.
    const quint64 chunk = kChunkUs * avr->frequency / 1000000;
    const quint64 startCycle = avr->cycle;
    const quint64 lastCycle = startCycle + maxEmulatedMs * avr->frequency / 1000;
    while (avr->cycle < lastCycle && !settled()) {
        if (!runChunk(avr->cycle + chunk))
            return false;
        // All the device sent goes to the terminal, all the host answers
        // comes back, before the chip runs on.
        const qint64 sent = qint64(c.out.size());
        qint64 at = 0;
        while (at < sent) {
            // A write may take just part of the bytes, so at keeps the place. An interrupted call
            // is repeated, and a full terminal is waited for up to the time limit.
            const ssize_t n = ::write(fd, c.out.data() + at, size_t(sent - at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, kSteppedReplyWaitMs) <= 0)
                    return false;
                continue;
            }
            if (n <= 0)
                return false;
            at += n;
        }
        c.out.clear();
        m_figures.bytesSent += quint64(sent);
        // Counted from the start of this run, not from the chip's reset: 640 cycles at 16 MHz are
        // 40000 ns.
        const quint64 nowNs = (avr->cycle - startCycle) * 1000000000ull / avr->frequency;
        qint64 owed = host(nowNs, sent);
        if (owed < 0)
            return false; // the host's side of the line failed
        // Reads until the count the host gave is reached: 300 bytes take at least two reads, such
        // as 256 and 44. Reading no more than is owed leaves anything further on the line.
        while (owed > 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kSteppedReplyWaitMs) <= 0)
                return false; // a reply written never came: no use going on
            quint8 buf[256];
            const ssize_t n = ::read(fd, buf, size_t(std::min<qint64>(owed, qint64(sizeof buf))));
            if (n <= 0 && errno != EINTR && errno != EAGAIN)
                return false;
            for (ssize_t i = 0; i < n; ++i)
                c.in.push_back(buf[i]);
            owed -= std::max<ssize_t>(n, 0);
        }
        // Bytes that find the receive buffer full stay in the queue and are offered again after
        // the next chunk.
        while (!c.in.empty() && !c.uartFull) {
            avr_raise_irq(c.uartInput, c.in.front());
            c.in.pop_front();
            ++m_figures.bytesReceived;
        }
    }
    m_figures.cycles = avr->cycle;
    return settled();
}

// The order matters: the flag ends the loop, the join waits for its last writes, and then the
// plain fields of m_figures can be read. A second call, such as the destructor's, has nothing to
// join and gives the figures again.
RunFigures EmulatedSniffer::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_figures.cycles = m_cycle.load();
    m_figures.crashed = m_crashed.load();
    return m_figures;
}

bool EmulatedSniffer::settled() const { return m_stimulusDone.load() && m_firmwareIdle.load(); }

void EmulatedSniffer::runLoop()
{
    Chip &c = *m_chip;
    avr_t *avr = c.avr;
    const quint64 chunk = kChunkUs * avr->frequency / 1000000;
    const quint64 startCycle = avr->cycle;
    const auto startTime = Clock::now();
    int chunks = 0;
    bool listener = false;
    // Relaxed order is enough, as the flag guards no other data; the join in stop() makes the
    // figures visible.
    while (!m_stop.load(std::memory_order_relaxed)) {
        const double elapsedNs =
            double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - startTime).count());
        // The cycle the chip should have reached by now: 1 ms after the start at 16 MHz, that is
        // startCycle + 16000.
        const quint64 due = startCycle + quint64(elapsedNs * avr->frequency / 1e9);
        if (avr->cycle >= due) {
            // Ahead of the wall clock: wait for it.
            const quint64 aheadNs = (avr->cycle - due) * 1000000000ull / avr->frequency;
            // Sleeps for at least 20 microseconds, so that a tiny lead does not turn into a busy
            // loop.
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<quint64>(aheadNs, 20000)));
            continue;
        }
        const double lagMs = double(due - avr->cycle) * 1000.0 / avr->frequency;
        // The first ten chunks are left out, so a delay while the thread gets going does not count
        // as lag.
        if (lagMs > m_figures.maxLagMs && avr->cycle - startCycle > 10 * chunk)
            m_figures.maxLagMs = lagMs;
        // When behind, the chip catches up one chunk at a time, with the line served in between;
        // when nearly level, it stops at due rather than run ahead.
        const quint64 end = std::min(due, avr->cycle + chunk);
        while (avr->cycle < end) {
            const int state = avr_run(avr);
            if (state == cpu_Done || state == cpu_Crashed) {
                m_crashed = true;
                // The break leaves just the inner loop. The rest of this round still runs, so
                // bytes sent before the stop can reach the terminal.
                m_stop = true;
                break;
            }
        }
        m_firmwareIdle = avr->data[kIdleRegister] == kIdleMark;
        m_cycle = avr->cycle;
        // The remainder is 0 on the very first chunk, so a listener already there is noticed
        // before any output is thrown away.
        if (chunks++ % kListenerCheckChunks == 0)
            listener = m_pty->hasListener();
        serviceLine();
        if (!listener)
            c.out.clear(); // nobody on the line: the bytes go nowhere, as on a real wire
    }
    m_cycle = avr->cycle;
}

void EmulatedSniffer::serviceLine()
{
    Chip &c = *m_chip;
    const int fd = m_pty->masterFd();
    if (fd < 0)
        return;
    if (!c.out.empty()) {
        const ssize_t n = ::write(fd, c.out.data(), c.out.size());
        // What the terminal did not take stays at the front of out for the next call.
        if (n > 0) {
            m_figures.bytesSent += quint64(n);
            c.out.erase(c.out.begin(), c.out.begin() + n);
        }
    }
    quint8 buf[256];
    // The host's bytes wait here while the UART's receive buffer is full.
    if (c.in.size() < 4096) {
        // Reading pauses once 4096 bytes wait, which bounds the queue at 4095 + 256 = 4351. A
        // failed read gives a negative n and the loop below adds nothing.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i)
            c.in.push_back(buf[i]);
    }
    while (!c.in.empty() && !c.uartFull) {
        avr_raise_irq(c.uartInput, c.in.front());
        c.in.pop_front();
        ++m_figures.bytesReceived;
    }
}

// Finds the end of the interrupt from the stack pointer, so it needs no mark in the firmware. The
// time counted includes the wait before the interrupt is taken, not just the handler itself.
EmulatedSniffer::InterruptCycles EmulatedSniffer::samplingInterruptCycles(const QString &elfPath,
                                                                          int changes, QString *error)
{
    InterruptCycles result;
    auto chip = loadChip(elfPath, error);
    if (!chip)
        return result;
    avr_t *avr = chip->avr;
    const auto sp = [avr] { return int(avr->data[R_SPL]) | (int(avr->data[R_SPH]) << 8); };
    const auto runFor = [avr](quint64 cycles) {
        const quint64 end = avr->cycle + cycles;
        while (avr->cycle < end)
            avr_run(avr);
    };
    runFor(avr->frequency / 100); // 10 ms: past the start-up, into the main loop
    // A fixed seed repeats the same gaps on each run, so two firmware builds can be compared.
    std::mt19937 rng(7);
    for (int k = 0; k < changes; ++k) {
        runFor(std::uniform_int_distribution<int>(200, 2000)(rng));
        const quint64 changed = avr->cycle;
        // Flips one pin a round, in the order 0, 1, 2, 3, 0, so there is always a real edge.
        chip->setPins(quint8(chip->pinState ^ (1u << (k % kPinCount))));
        int entrySp = -1;
        quint64 limit = avr->cycle + 100000;
        while (avr->cycle < limit) {
            avr_run(avr);
            // At the vector the return address is already on the stack. Whatever the handler
            // pushes moves the pointer lower still, and its final return takes two bytes off:
            // entered at 0x08F0, it is over at 0x08F2.
            if (entrySp < 0 && avr->pc == kPcint1VectorByteAddress)
                entrySp = sp();
            else if (entrySp >= 0 && sp() == entrySp + 2)
                break;
        }
        // Covers an interrupt that never began and one that did not return within 100000 cycles.
        // Earlier rounds are dropped, so both figures come back as -1.
        if (entrySp < 0 || avr->cycle >= limit) {
            if (error)
                *error = QStringLiteral("the sampling interrupt did not run");
            return {};
        }
        const int cycles = int(avr->cycle - changed);
        // The -1 start would win any minimum, so the first round replaces it outright; the maximum
        // below needs no such case.
        result.fastest = result.fastest < 0 ? cycles : std::min(result.fastest, cycles);
        result.slowest = std::max(result.slowest, cycles);
    }
    return result;
}

} // namespace kx::avr
