/*
 * The Pico sniffer: PIO samples the four JTAG pins (sampler.h), and the
 * main loop sends every sample as a frame 0xAA, sample, ~sample, with up to
 * W frames in flight before it waits for their replies.
 *
 * Replies come in the order of the frames. A reject in its place costs that
 * frame's sample: the next sample sent carries the gap bit, and sending goes
 * straight on. Only a reply that is missing (none within T of quiet) or out
 * of place (a reply with nothing in flight) leaves the device unsure which
 * frame a later reply answers; then it falls silent until the line has been
 * quiet for T, forgets what was in flight and marks the next sample.
 */
#include "board.h"
#include "clocks.h"
#include "link.h"
#include "reply.h"
#include "rp2040.h"
#include "sampler.h"

KxStatus g_status __attribute__((section(".kx_status")));

static uint32_t now(void) { return KX_REG(TIMER_RAWL); }

enum State { kSending, kQuiet };

static ReplyHunter g_hunter;
static uint8_t g_state = kSending;
static uint32_t g_lastActivity; /* a byte sent or received */
static uint32_t g_quietStart;
static uint32_t g_quietPeriods;
static uint32_t g_inFlight;
static uint32_t g_sentSinceDrain;
static uint8_t g_markNext;
static uint8_t g_frame[3];
static uint8_t g_frameSent = 3;
static uint32_t g_ledOnSince;
static uint8_t g_ledOn;

static void ledFlash(void)
{
    KX_REG(SIO_GPIO_OUT_SET) = 1u << KX_PIN_LED;
    g_ledOn = 1;
    g_ledOnSince = now();
}

static void ledTick(uint32_t t)
{
    if (g_ledOn && t - g_ledOnSince >= KX_LED_US) {
        KX_REG(SIO_GPIO_OUT_CLR) = 1u << KX_PIN_LED;
        g_ledOn = 0;
    }
}

static uint8_t framePending(void) { return g_frameSent < 3; }

static void framePump(void)
{
    while (g_frameSent < 3 && linkCanSend()) {
        linkSend(g_frame[g_frameSent++]);
        g_lastActivity = now();
    }
}

static void quietStart(uint32_t t)
{
    g_state = kQuiet;
    g_quietStart = t;
    g_quietPeriods = 0;
    ++g_status.quietWaits;
    ledFlash();
}

/* True once the line has been quiet for T (or noisy for too long). */
static uint8_t quietReached(uint32_t t)
{
    if (t - g_lastActivity >= KX_QUIET_US)
        return 1;
    if (t - g_quietStart >= KX_QUIET_US) {
        g_quietStart += KX_QUIET_US;
        if (++g_quietPeriods >= KX_QUIET_GIVE_UP)
            return 1;
    }
    return 0;
}

static void onReply(uint8_t reply, uint32_t t)
{
    if (g_state == kQuiet)
        return; /* the quiet wait ends with a mark anyway */
    if (g_inFlight == 0) {
        quietStart(t); /* a reply to nothing */
        return;
    }
    --g_inFlight;
    if (reply == kReplyReject) {
        g_markNext = 1;
        ++g_status.rejects;
        ledFlash();
    }
    if (g_inFlight == 0)
        g_sentSinceDrain = 0;
}

static void step(uint32_t t)
{
    if (g_state == kQuiet) {
        if (!framePending() && quietReached(t)) {
            /* Whatever did not come back is lost; the next sample says so. */
            g_inFlight = 0;
            g_sentSinceDrain = 0;
            g_markNext = 1;
            g_state = kSending;
        }
        return;
    }
    if (framePending())
        return;
    if (g_inFlight > 0 && quietReached(t)) {
        quietStart(t); /* a reply is missing */
        return;
    }
    /* The window moves on only when it has drained: a missing reply is then
     * found at most W frames after the frame it belonged to. */
    uint8_t sample;
    if (g_sentSinceDrain < KX_WINDOW && samplerTake(&sample)) {
        if (g_markNext) {
            sample |= KX_GAP_BIT;
            g_markNext = 0;
        }
        g_frame[0] = 0xAA;
        g_frame[1] = sample;
        g_frame[2] = (uint8_t)~sample;
        g_frameSent = 0;
        ++g_inFlight;
        ++g_sentSinceDrain;
        g_quietStart = t;
        g_quietPeriods = 0;
        framePump();
    } else {
        linkFlush();
    }
}

static SampleMode modeFromJumper(void)
{
    KX_REG(PADS_GPIO(KX_PIN_MODE)) = PAD_IE | PAD_PUE | PAD_SCHMITT;
    KX_REG(IO_GPIO_CTRL(KX_PIN_MODE)) = FUNC_SIO;
    uint32_t t = now();
    while (now() - t < 100u) { /* let the pull-up charge the pin */
    }
    return (KX_REG(SIO_GPIO_IN) & (1u << KX_PIN_MODE)) ? kSampleEveryChange : kSampleTckEdges;
}

int main(void)
{
    /* The status words are kept out of .bss, so nothing else clears them. */
    g_status.idle = g_status.overflows = g_status.rejects = g_status.quietWaits = 0;
    clocksStart();
    KX_REG(IO_GPIO_CTRL(KX_PIN_LED)) = FUNC_SIO;
    KX_REG(SIO_GPIO_OE_SET) = 1u << KX_PIN_LED;
    const SampleMode mode = modeFromJumper();
    g_status.mode = (uint32_t)mode;
    linkStart();
    g_lastActivity = now();
    samplerStart(mode);
    for (;;) {
        linkPoll();
        uint8_t b;
        while (linkReceive(&b)) {
            g_lastActivity = now();
            uint8_t reply = replyFeed(&g_hunter, b);
            if (reply != kReplyNone)
                onReply(reply, g_lastActivity);
        }
        framePump();
        if (samplerLostSome())
            ledFlash();
        uint32_t t = now();
        step(t);
        ledTick(t);
        g_status.idle = (g_state == kSending && g_inFlight == 0 && !framePending() && samplerEmpty())
                            ? KX_IDLE_MARK
                            : 0u;
    }
}
