/*
 * Decides how a USB serial device answers control requests, without touching the controller. A
 * SETUP packet is split into its fields and passed by type to the standard or the class handler,
 * which returns what the caller has to do: send bytes, receive bytes, acknowledge or stall. A
 * request with data from the host takes two calls: the first notes it in outRequest, the second
 * uses that note up. All changing state lives in the caller's UsbCdcState, which must be
 * initialised first. Some replies point into its scratch buffer, so a later request can overwrite
 * them.
 */
#include "usb_cdc.h"

/* Plain loops rather than the C library's: the images carry no libc code. */
static void copyBytes(uint8_t *to, const uint8_t *from, uint16_t n)
{
    for (uint16_t i = 0; i < n; ++i)
        to[i] = from[i];
}

enum {
    kGetStatus = 0x00, kClearFeature = 0x01, kSetFeature = 0x03, kSetAddress = 0x05,
    kGetDescriptor = 0x06, kGetConfiguration = 0x08, kSetConfiguration = 0x09,
    kGetInterface = 0x0A, kSetInterface = 0x0B,
    kSetLineCoding = 0x20, kGetLineCoding = 0x21, kSetControlLineState = 0x22, kSendBreak = 0x23
};
enum { kDescDevice = 1, kDescConfig = 2, kDescString = 3 };
/* Masks for the request type byte: 0xA1, for example, has kDirIn set and gives 0x20 under
   kTypeMask, a class request to the host. */
enum { kTypeMask = 0x60, kTypeStandard = 0x00, kTypeClass = 0x20, kDirIn = 0x80 };

/* pid.codes' test product ID: for a device that is not sold. */
#define KX_USB_VID 0x1209u
#define KX_USB_PID 0x0001u

const uint8_t kUsbDeviceDescriptor[18] = {
    18, kDescDevice, 0x00, 0x02, /* USB 2.0 */
    0x02, 0x00, 0x00,            /* class CDC, on the device */
    KX_USB_EP0_SIZE,
    KX_USB_VID & 0xFF, KX_USB_VID >> 8, KX_USB_PID & 0xFF, KX_USB_PID >> 8,
    0x00, 0x01, /* device release 1.00 */
    1, 2, 0,    /* manufacturer, product, no serial number */
    1,
};

/* The 67 is the sum of all the descriptors here (9+9+5+5+4+5+7+9+7+7). Adding or removing one
   means changing it in the array size, in the third byte and in the header's declaration. */
const uint8_t kUsbConfigDescriptor[67] = {
    9, kDescConfig, 67, 0, 2, 1, 0, 0x80, 50, /* 2 interfaces, bus powered, 100 mA */
    /* Interface 0: communications, abstract control model, one notification endpoint */
    9, 4, 0, 0, 1, 0x02, 0x02, 0x00, 0,
    5, 0x24, 0x00, 0x10, 0x01, /* header, CDC 1.10 */
    5, 0x24, 0x01, 0x00, 0x01, /* call management: none, data on interface 1 */
    4, 0x24, 0x02, 0x02,       /* ACM: line coding and control line state */
    5, 0x24, 0x06, 0x00, 0x01, /* union: 0 controls 1 */
    7, 5, KX_USB_NOTIFY_EP, 0x03, 8, 0, 16,
    /* Interface 1: data, bulk OUT and IN */
    9, 4, 1, 0, 2, 0x0A, 0x00, 0x00, 0,
    7, 5, KX_USB_DATA_OUT_EP, 0x02, KX_USB_BULK_SIZE, 0, 0,
    7, 5, KX_USB_DATA_IN_EP, 0x02, KX_USB_BULK_SIZE, 0, 0,
};

static const char *const kStrings[] = {"Kestrix", "Kestrix Pico JTAG sniffer"};

void usbCdcInit(UsbCdcState *s)
{
    static const uint8_t kCoding[7] = {0x00, 0xE8, 0x03, 0x00, 0, 0, 8}; /* 256000 baud 8N1 */
    volatile uint8_t *bytes = (volatile uint8_t *)s; /* volatile: no call to memset for this loop */
    for (uint16_t i = 0; i < sizeof *s; ++i)
        bytes[i] = 0;
    /* Must follow the clearing loop, which would wipe the coding. */
    copyBytes(s->lineCoding, kCoding, sizeof kCoding);
}

void usbCdcBusReset(UsbCdcState *s)
{
    s->address = 0;
    s->addressPending = 0;
    s->configuration = 0;
    s->configured = 0;
    s->lineState = 0;
    s->outRequest = 0;
}

static UsbControlReply stall(void)
{
    UsbControlReply r = {kControlStall, 0, 0};
    return r;
}

static UsbControlReply status(void)
{
    UsbControlReply r = {kControlStatus, 0, 0};
    return r;
}

static UsbControlReply in(const uint8_t *data, uint16_t length, uint16_t wLength)
{
    /* The host may ask for less than there is: a request for 9 bytes of the configuration gets its
       first 9, from which the host learns the total of 67. The data is not copied, so it must
       outlive the call. */
    UsbControlReply r = {kControlIn, data, length < wLength ? length : wLength};
    return r;
}

static UsbControlReply stringDescriptor(UsbCdcState *s, uint8_t index, uint16_t wLength)
{
    uint8_t *d = s->scratch;
    if (index == 0) {
        static const uint8_t kLanguages[4] = {4, kDescString, 0x09, 0x04}; /* English (US) */
        copyBytes(d, kLanguages, sizeof kLanguages);
        return in(d, 4, wLength);
    }
    /* Index 0 was handled above, so index - 1 cannot wrap; 1 and 2 are valid and 3 stalls. */
    if (index > sizeof kStrings / sizeof kStrings[0])
        return stall();
    const char *text = kStrings[index - 1];
    uint8_t n = 0;
    /* Each ASCII character becomes two bytes of UTF-16 after a two-byte header, so the 64-byte
       scratch holds 31 characters and longer text is cut. */
    while (text[n] && 2u + 2u * (n + 1u) <= sizeof s->scratch) {
        d[2 + 2 * n] = (uint8_t)text[n];
        d[3 + 2 * n] = 0;
        ++n;
    }
    d[0] = (uint8_t)(2 + 2 * n);
    d[1] = kDescString;
    return in(d, d[0], wLength);
}

static UsbControlReply standardRequest(UsbCdcState *s, uint8_t type, uint8_t request, uint16_t value,
                                       uint16_t wLength)
{
    switch (request) {
    case kGetStatus:
        if (!(type & kDirIn))
            return stall();
        s->scratch[0] = 0; /* bus powered, no remote wake-up, no endpoint halted */
        s->scratch[1] = 0;
        return in(s->scratch, 2, wLength);
    case kClearFeature:
    case kSetFeature:
    case kSetInterface:
        return status();
    case kSetAddress:
        if (value > 127)
            return stall();
        s->address = (uint8_t)value;
        /* The status stage still runs on the old address, so the new one is only marked as
           pending; switching now would lose the acknowledgement. */
        s->addressPending = 1;
        return status();
    case kGetDescriptor:
        /* The high byte is the descriptor type and the low byte its index: 0x0302 asks for string
           2. */
        switch (value >> 8) {
        case kDescDevice:
            return in(kUsbDeviceDescriptor, sizeof kUsbDeviceDescriptor, wLength);
        case kDescConfig:
            return in(kUsbConfigDescriptor, sizeof kUsbConfigDescriptor, wLength);
        case kDescString:
            return stringDescriptor(s, (uint8_t)value, wLength);
        default:
            return stall(); /* a full-speed device has no qualifier */
        }
    case kGetConfiguration:
        s->scratch[0] = s->configuration;
        return in(s->scratch, 1, wLength);
    case kSetConfiguration:
        if (value > 1)
            return stall();
        s->configuration = (uint8_t)value;
        /* Written even when the configuration stays the same, so a repeated SET_CONFIGURATION 1
           raises it again. */
        s->configured = (uint8_t)value;
        return status();
    case kGetInterface:
        s->scratch[0] = 0;
        return in(s->scratch, 1, wLength);
    default:
        return stall();
    }
}

static UsbControlReply classRequest(UsbCdcState *s, uint8_t request, uint16_t value, uint16_t wLength)
{
    switch (request) {
    case kSetLineCoding: {
        if (wLength != sizeof s->lineCoding)
            return stall();
        s->outRequest = kSetLineCoding;
        UsbControlReply r = {kControlOut, 0, wLength};
        return r;
    }
    case kGetLineCoding:
        return in(s->lineCoding, sizeof s->lineCoding, wLength);
    case kSetControlLineState:
        s->lineState = (uint8_t)(value & 3u);
        return status();
    case kSendBreak:
        return status();
    default:
        return stall();
    }
}

UsbControlReply usbCdcSetup(UsbCdcState *s, const uint8_t setup[8])
{
    const uint8_t type = setup[0];
    const uint8_t request = setup[1];
    const uint16_t value = (uint16_t)(setup[2] | (setup[3] << 8));
    const uint16_t wLength = (uint16_t)(setup[6] | (setup[7] << 8));
    /* A new SETUP abandons a data stage still awaited. This has to come before the dispatch, since
       classRequest may set the field again. */
    s->outRequest = 0;
    switch (type & kTypeMask) {
    case kTypeStandard:
        return standardRequest(s, type, request, value, wLength);
    case kTypeClass:
        return classRequest(s, request, value, wLength);
    default:
        return stall();
    }
}

uint8_t usbCdcOutData(UsbCdcState *s, const uint8_t *data, uint16_t length)
{
    const uint8_t request = s->outRequest;
    /* Cleared before the check, so one SETUP admits one data packet; a wrong length is refused and
       leaves the old coding in place. */
    s->outRequest = 0;
    if (request == kSetLineCoding && length == sizeof s->lineCoding) {
        copyBytes(s->lineCoding, data, length);
        return 1;
    }
    return 0;
}
