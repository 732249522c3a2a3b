/*
 * The benchmark's reference: frames as fast as the link takes them, no
 * sampling and no reply handling (replies are read and dropped). What it
 * carries is what the line itself carries.
 */
#include "board.h"
#include "clocks.h"
#include "link.h"

KxStatus g_status __attribute__((section(".kx_status")));

int main(void)
{
    clocksStart();
    linkStart();
    uint8_t sample = 0;
    uint8_t frame[3];
    uint8_t sent = 3;
    for (;;) {
        uint8_t b;
        linkPoll();
        (void)linkReceive(&b);
        if (sent == 3) {
            sample = (uint8_t)((sample + 1u) & 0x0Fu); /* every sample differs */
            frame[0] = 0xAA;
            frame[1] = sample;
            frame[2] = (uint8_t)~sample;
            sent = 0;
        }
        while (sent < 3 && linkCanSend())
            linkSend(frame[sent++]);
    }
}
