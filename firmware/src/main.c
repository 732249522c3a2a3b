/*
 * The sniffer: samples the four JTAG pins at every change and sends each
 * sample as a frame 0xAA, sample, ~sample to Kestrix, which answers every
 * completed frame. The frame protocol has no sequence numbers and Kestrix
 * says nothing about a frame whose header it lost, so the device finds its
 * way back by silence: after a missing or unexpected reply it sends nothing
 * until the line has been quiet for T (link_config.h).
 *
 * Exact build (the default): one frame in flight; a rejected or unanswered
 * sample is sent again, so the capture is exact while replies come within T.
 * Stream build (KX_STREAM): up to W frames go out before the device waits for
 * their replies; a rejected or unanswered frame is not sent again, the next
 * sample carries the gap bit instead. A reject costs only its sample; a reply
 * missing or to nothing means the count of replies is lost, and only then
 * does the device wait for silence.
 */
#include "line.h"
#include "link_config.h"
#include "reply.h"
#include "sampler.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <stdint.h>

#if __has_include(<avr/avr_mcu_section.h>)
#include <avr/avr_mcu_section.h>
/* Tells the emulator the chip and its clock; not part of the .hex. */
AVR_MCU(F_CPU, "atmega328p");
#endif

#define LED_BIT (1 << PB5)
/* GPIOR1 says "nothing held, nothing in flight": no pin reads it, so it
 * costs the board nothing, and the emulator tests know when a run is over. */
#define IDLE_MARK 0xA5

enum State { kIdle, kWaitReply, kQuiet };

static ReplyHunter g_hunter;
static uint8_t g_state = kIdle;
static uint16_t g_lastActivity; /* a byte sent or received */
static uint16_t g_quietStart;
static uint8_t g_quietPeriods;
static uint8_t g_frame[3];
static uint8_t g_frameSent = 3; /* bytes of g_frame already handed to the UART */

static uint16_t g_ledMark;
static uint8_t g_ledSteps;

static void ledFlash(void)
{
    PORTB |= LED_BIT;
    g_ledMark = lineNow();
    g_ledSteps = KX_LED_STEPS;
}

static void ledTick(uint16_t now)
{
    if (!g_ledSteps)
        return;
    if ((uint16_t)(now - g_ledMark) >= KX_LED_STEP_TICKS) {
        g_ledMark += (uint16_t)KX_LED_STEP_TICKS;
        if (--g_ledSteps == 0)
            PORTB &= (uint8_t)~LED_BIT;
    }
}

static void frameStart(uint8_t sample)
{
    g_frame[0] = 0xAA;
    g_frame[1] = sample;
    g_frame[2] = (uint8_t)~sample;
    g_frameSent = 0;
}

static uint8_t framePending(void) { return g_frameSent < 3; }

/* The emulated UART (like a chip without its second transmit buffer) idles
 * from the moment a byte is out until the next is written: the line's rate
 * is lost there, so the main loop comes here as often as it can. */
static inline void framePump(void)
{
    if (g_frameSent < 3 && lineCanSend()) {
        lineSend(g_frame[g_frameSent++]);
        g_lastActivity = lineNow();
    }
}

static void quietStart(uint16_t now)
{
    g_state = kQuiet;
    g_quietStart = now;
    g_quietPeriods = 0;
}

/* True once the line has been quiet for T (or noisy for too long). */
static uint8_t quietReached(uint16_t now)
{
    if ((uint16_t)(now - g_lastActivity) >= (uint16_t)KX_QUIET_TICKS)
        return 1;
    if ((uint16_t)(now - g_quietStart) >= (uint16_t)KX_QUIET_TICKS) {
        g_quietStart += (uint16_t)KX_QUIET_TICKS;
        if (++g_quietPeriods >= KX_QUIET_GIVE_UP)
            return 1;
    }
    return 0;
}

#ifndef KX_STREAM

/* One frame in flight. Its sample leaves the ring only when accepted. The
 * wait for its reply is itself the quiet wait: a reply that comes late, but
 * before the line has been quiet for T, still counts. */
static void onReply(uint8_t reply, uint16_t now)
{
    if (g_state == kWaitReply) {
        if (reply == kReplyAccept)
            samplerDrop();
        else
            ledFlash(); /* the same sample goes again */
        g_state = kIdle;
        return;
    }
    /* A reply to nothing: wait until the line settles before the next frame,
     * so that frame's reply cannot be mistaken for this one. */
    quietStart(now);
}

static void step(uint16_t now)
{
    uint8_t sample;
    switch (g_state) {
    case kIdle:
        if (!framePending() && samplerPeek(&sample)) {
            frameStart(sample);
            g_state = kWaitReply;
            g_quietStart = now;
            g_quietPeriods = 0;
        }
        break;
    case kWaitReply:
        /* No reply while the line was quiet for T: the frame or its reply
         * was lost. The line is already quiet, so the same sample goes again
         * at once; if the host had taken it, it arrives twice in a row. */
        if (!framePending() && quietReached(now))
            g_state = kIdle;
        break;
    case kQuiet:
        if (quietReached(now))
            g_state = kIdle;
        break;
    }
}

static uint8_t idle(void)
{
    uint8_t sample;
    return g_state == kIdle && !framePending() && !samplerPeek(&sample);
}

#else

static uint8_t g_inFlight;
static uint8_t g_sentSinceDrain;
static uint8_t g_markNext;

static void streamFault(uint16_t now)
{
    ledFlash();
    quietStart(now);
}

static void onReply(uint8_t reply, uint16_t now)
{
    if (g_state == kQuiet)
        return; /* counted by the quiet wait, which ends with a mark anyway */
    if (g_inFlight == 0) {
        streamFault(now); /* a reply to nothing */
        return;
    }
    --g_inFlight;
    /* A reject in its place is the answer to a known frame: the line is in
     * step, so only that sample is lost and the next one sent says so. */
    if (reply == kReplyReject) {
        ledFlash();
        g_markNext = 1;
    }
    if (g_inFlight == 0)
        g_sentSinceDrain = 0;
}

static void step(uint16_t now)
{
    uint8_t sample;
    if (g_state == kQuiet) {
        if (!framePending() && quietReached(now)) {
            /* Whatever did not come back is lost; the next sample says so. */
            g_inFlight = 0;
            g_sentSinceDrain = 0;
            g_markNext = 1;
            g_state = kIdle;
        }
        return;
    }
    if (framePending())
        return;
    if (g_inFlight > 0 && quietReached(now)) {
        streamFault(now);
        return;
    }
    /* The window advances only when it has drained: a missing reply is then
     * found at the latest W frames after the frame it belonged to. */
    if (g_sentSinceDrain < KX_WINDOW && samplerPeek(&sample)) {
        samplerDrop();
        if (g_markNext) {
            sample |= KX_GAP_BIT;
            g_markNext = 0;
        }
        frameStart(sample);
        ++g_inFlight;
        ++g_sentSinceDrain;
        g_quietStart = now;
        g_quietPeriods = 0;
    }
}

static uint8_t idle(void)
{
    uint8_t sample;
    return g_state == kIdle && g_inFlight == 0 && !framePending() && !samplerPeek(&sample);
}

#endif

int main(void)
{
    DDRB |= LED_BIT;
    lineStart();
    g_lastActivity = lineNow();
    samplerStart();
    for (;;) {
        uint8_t b;
        if (lineReceive(&b)) {
            uint16_t now = lineNow();
            g_lastActivity = now;
            uint8_t reply = replyFeed(&g_hunter, b);
            if (reply != kReplyNone)
                onReply(reply, now);
        }
        /* While a frame goes out the loop is only this and the receive
         * check: the next byte is written within a few cycles of the UART
         * falling idle, and the next frame is made while its last byte is
         * still on the line. */
        if (framePending()) {
            framePump();
            continue;
        }
        if (samplerRecover())
            ledFlash();
        uint16_t now = lineNow();
        step(now);
        ledTick(now);
        GPIOR1 = idle() ? IDLE_MARK : 0;
    }
}
