/*
 * The benchmark's reference: frames as fast as the UART takes them, no
 * sampling and no reply handling (replies are read and dropped). What it
 * carries is what the line itself carries.
 */
#include "line.h"

#if __has_include(<avr/avr_mcu_section.h>)
#include <avr/avr_mcu_section.h>
AVR_MCU(F_CPU, "atmega328p");
#endif

int main(void)
{
    lineStart();
    uint8_t sample = 0;
    uint8_t frame[3];
    uint8_t sent = 3;
    for (;;) {
        uint8_t b;
        (void)lineReceive(&b);
        if (sent == 3) {
            sample = (uint8_t)((sample + 1) & 0x0F); /* every sample differs */
            frame[0] = 0xAA;
            frame[1] = sample;
            frame[2] = (uint8_t)~sample;
            sent = 0;
        }
        if (lineCanSend())
            lineSend(frame[sent++]);
    }
}
