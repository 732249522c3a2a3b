/*
 * The USB CDC-ACM device's descriptors and control requests, apart from the
 * controller: plain C with no register in it, so the host's tests run it.
 * Control requests are what Linux's cdc_acm sends on enumeration and open:
 * the standard ones, SET_LINE_CODING, GET_LINE_CODING and
 * SET_CONTROL_LINE_STATE. The line coding is kept and reported back; the
 * rate means nothing on USB.
 */
#ifndef KX_PICO_USB_CDC_H
#define KX_PICO_USB_CDC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_USB_EP0_SIZE 64u
#define KX_USB_BULK_SIZE 64u
#define KX_USB_NOTIFY_EP 0x81u
#define KX_USB_DATA_OUT_EP 0x02u
#define KX_USB_DATA_IN_EP 0x82u

typedef enum {
    kControlStall,  /* not supported: both halves of EP0 stall */
    kControlIn,     /* data to the host, then its zero-length status */
    kControlOut,    /* data from the host (length bytes), then our status */
    kControlStatus  /* no data stage: our zero-length status */
} UsbControlKind;

typedef struct {
    UsbControlKind kind;
    const uint8_t *data; /* kControlIn */
    uint16_t length;     /* to send (at most wLength) or to receive */
} UsbControlReply;

typedef struct {
    uint8_t address;       /* set after the status stage of SET_ADDRESS */
    uint8_t addressPending;
    uint8_t configuration; /* 0 until SET_CONFIGURATION 1 */
    uint8_t configured;    /* set once with each SET_CONFIGURATION 1: the endpoints want arming */
    uint8_t lineState;     /* bit 0 DTR, bit 1 RTS */
    uint8_t lineCoding[7]; /* dwDTERate, bCharFormat, bParityType, bDataBits */
    uint8_t outRequest;    /* the request whose data stage is awaited */
    uint8_t scratch[64];   /* replies made on the fly (strings, status) */
} UsbCdcState;

void usbCdcInit(UsbCdcState *s);
/* After a bus reset: address 0, not configured; the line coding stays. */
void usbCdcBusReset(UsbCdcState *s);
UsbControlReply usbCdcSetup(UsbCdcState *s, const uint8_t setup[8]);
/* The data stage of a kControlOut request arrived; false when it does not
 * fit the request (the status stage then stalls). */
uint8_t usbCdcOutData(UsbCdcState *s, const uint8_t *data, uint16_t length);

extern const uint8_t kUsbDeviceDescriptor[18];
extern const uint8_t kUsbConfigDescriptor[67];

#ifdef __cplusplus
}
#endif

#endif
