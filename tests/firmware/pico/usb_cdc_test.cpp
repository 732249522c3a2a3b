// The Pico's USB CDC-ACM descriptors and control requests, on the host: what
// Linux's usbcore and cdc_acm ask on enumeration and open, and what the
// device must refuse.
#include "usb_cdc.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using SetupPacket = std::array<uint8_t, 8>;

// The 16-bit fields go low byte first, as USB sends them: value 0x0302 becomes 0x02, 0x03.
SetupPacket setup(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length)
{
    return {type, request, uint8_t(value), uint8_t(value >> 8), uint8_t(index), uint8_t(index >> 8), uint8_t(length),
            uint8_t(length >> 8)};
}

std::vector<uint8_t> bytes(const UsbControlReply &r) { return {r.data, r.data + r.length}; }

// SetUp initialises the state anew for each test, while the requests within one test share it, so
// an earlier request can shape a later answer.
class UsbCdc : public testing::Test {
protected:
    void SetUp() override { usbCdcInit(&state); }
    UsbControlReply ask(const SetupPacket &s) { return usbCdcSetup(&state, s.data()); }
    UsbCdcState state;
};

// Walks a configuration descriptor: every descriptor's length adds up to
// wTotalLength, and the interfaces and endpoints are what cdc_acm binds to.
TEST_F(UsbCdc, configurationDescriptorIsOneCdcAcmFunction)
{
    const uint8_t *d = kUsbConfigDescriptor;
    const int total = d[2] | (d[3] << 8);
    ASSERT_EQ(total, int(sizeof kUsbConfigDescriptor));
    std::vector<std::pair<int, int>> interfaces; // class, endpoints
    std::vector<std::pair<int, int>> endpoints;  // address, attributes
    int unionMaster = -1, unionSlave = -1;
    for (int at = 0; at < total;) {
        const int length = d[at];
        // A descriptor needs at least its length and type bytes. A length of 0 would keep the walk
        // on one spot for ever, so the test ends here first.
        ASSERT_GE(length, 2) << "at " << at;
        ASSERT_LE(at + length, total);
        // Type 4 is an interface descriptor, with its class in byte 5 and its endpoint count in
        // byte 4.
        if (d[at + 1] == 4)
            interfaces.push_back({d[at + 5], d[at + 4]});
        if (d[at + 1] == 5) {
            endpoints.push_back({d[at + 2], d[at + 3]});
            EXPECT_LE(d[at + 4] | (d[at + 5] << 8), 64) << "full speed";
        }
        // Type 0x24 with subtype 0x06 is the union descriptor, which ties the data interface to
        // the communications one. Should none turn up, both numbers stay at -1 and the checks
        // below fail.
        if (d[at + 1] == 0x24 && d[at + 2] == 0x06) {
            unionMaster = d[at + 3];
            unionSlave = d[at + 4];
        }
        at += length;
    }
    EXPECT_EQ(d[4], 2) << "bNumInterfaces";
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0], std::make_pair(0x02, 1)); // communications, one notification endpoint
    EXPECT_EQ(interfaces[1], std::make_pair(0x0A, 2)); // data, bulk OUT and IN
    EXPECT_EQ(unionMaster, 0);
    EXPECT_EQ(unionSlave, 1);
    // The top bit of an address means IN, so 0x81 and 0x82 send to the host and 0x02 receives.
    // Attribute 3 is interrupt and 2 is bulk. The order counts, since the vectors are compared as
    // the walk filled them.
    const std::vector<std::pair<int, int>> expected{{0x81, 3}, {0x02, 2}, {0x82, 2}};
    EXPECT_EQ(endpoints, expected);
}

TEST_F(UsbCdc, deviceDescriptorIsCdcAtFullSpeed)
{
    const uint8_t *d = kUsbDeviceDescriptor;
    EXPECT_EQ(d[0], 18);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(d[4], 0x02) << "class CDC";
    // The host sizes its control packets by this byte, so it has to agree with the endpoint 0 size
    // the firmware is built with.
    EXPECT_EQ(d[7], KX_USB_EP0_SIZE);
    EXPECT_EQ(d[17], 1) << "one configuration";
}

// GET_DESCRIPTOR answers at most wLength bytes: Linux asks for the device
// descriptor's first 8 (or 64) bytes, then the whole; the configuration's
// first 9, then wTotalLength.
TEST_F(UsbCdc, descriptorsAreCutToWhatTheHostAsked)
{
    struct Case {
        uint16_t value, length;
        const uint8_t *expected;
        uint16_t expectedLength;
    };
    // The high byte of value is the descriptor type, 1 for device and 2 for configuration. Each is
    // asked for once short and once long: 8 bytes of the device descriptor give 8, but 64 give
    // only its 18, with no padding.
    const Case cases[] = {
        {0x0100, 8, kUsbDeviceDescriptor, 8},
        {0x0100, 64, kUsbDeviceDescriptor, 18},
        {0x0200, 9, kUsbConfigDescriptor, 9},
        {0x0200, 255, kUsbConfigDescriptor, sizeof kUsbConfigDescriptor},
    };
    for (const Case &c : cases) {
        const UsbControlReply r = ask(setup(0x80, 6, c.value, 0, c.length));
        ASSERT_EQ(r.kind, kControlIn) << std::hex << c.value;
        EXPECT_EQ(bytes(r), std::vector<uint8_t>(c.expected, c.expected + c.expectedLength)) << std::hex << c.value;
    }
}

std::string utf16(const UsbControlReply &r)
{
    std::string s;
    // Starts behind the length and type bytes and takes the low byte of each two-byte unit, which
    // is enough for the ASCII strings compared here. An odd byte at the end is left out.
    for (uint16_t i = 2; i + 1 < r.length; i += 2)
        s += char(r.data[i]);
    return s;
}

TEST_F(UsbCdc, stringsAreUtf16WithTheirLength)
{
    // String index 0 is the language list: 4 bytes long, type 3, then 0x0409 (US English) low byte
    // first. The later requests pass that language as their index field.
    const UsbControlReply languages = ask(setup(0x80, 6, 0x0300, 0, 255));
    EXPECT_EQ(bytes(languages), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
    const UsbControlReply product = ask(setup(0x80, 6, 0x0302, 0x0409, 255));
    ASSERT_EQ(product.kind, kControlIn);
    EXPECT_EQ(product.data[0], product.length);
    EXPECT_EQ(product.data[1], 3);
    EXPECT_EQ(utf16(product), "Kestrix Pico JTAG sniffer");
    EXPECT_EQ(utf16(ask(setup(0x80, 6, 0x0301, 0x0409, 255))), "Kestrix");
    EXPECT_EQ(ask(setup(0x80, 6, 0x0302, 0x0409, 2)).length, 2) << "cut to wLength";
    EXPECT_EQ(ask(setup(0x80, 6, 0x0309, 0x0409, 255)).kind, kControlStall);
}

TEST_F(UsbCdc, addressTakesEffectAfterItsStatusStage)
{
    // The host still finishes this request at the old address, so the new one is only noted, with
    // addressPending set, and must not be used until the status stage is over.
    const UsbControlReply r = ask(setup(0x00, 5, 7, 0, 0));
    EXPECT_EQ(r.kind, kControlStatus);
    EXPECT_TRUE(state.addressPending);
    EXPECT_EQ(state.address, 7);
    EXPECT_EQ(ask(setup(0x00, 5, 200, 0, 0)).kind, kControlStall) << "no address above 127";
}

TEST_F(UsbCdc, configurationIsSetReadBackAndLostAtReset)
{
    // Request 8 reads the configuration and request 9 sets it. A device nobody has configured yet
    // answers 0.
    EXPECT_EQ(bytes(ask(setup(0x80, 8, 0, 0, 1))), std::vector<uint8_t>{0});
    EXPECT_EQ(ask(setup(0x00, 9, 1, 0, 0)).kind, kControlStatus);
    EXPECT_EQ(state.configured, 1);
    EXPECT_EQ(bytes(ask(setup(0x80, 8, 0, 0, 1))), std::vector<uint8_t>{1});
    EXPECT_EQ(ask(setup(0x00, 9, 2, 0, 0)).kind, kControlStall) << "there is one configuration";
    usbCdcBusReset(&state);
    EXPECT_EQ(state.configuration, 0);
    EXPECT_EQ(state.address, 0);
}

// What cdc_acm sends when a program opens /dev/ttyACM0 and sets 256000 8N1.
TEST_F(UsbCdc, lineCodingIsKeptAndReportedBack)
{
    // This request has a data stage: kControlOut tells the caller to collect 7 bytes from the host
    // and hand them to usbCdcOutData.
    const UsbControlReply set = ask(setup(0x21, 0x20, 0, 0, 7));
    ASSERT_EQ(set.kind, kControlOut);
    EXPECT_EQ(set.length, 7);
    const uint8_t coding[7] = {0x00, 0xC2, 0x01, 0x00, 0, 0, 8}; // 115200 8N1
    EXPECT_TRUE(usbCdcOutData(&state, coding, 7));
    const UsbControlReply get = ask(setup(0xA1, 0x21, 0, 0, 7));
    ASSERT_EQ(get.kind, kControlIn);
    EXPECT_EQ(bytes(get), std::vector<uint8_t>(coding, coding + 7));
    // A data stage of the wrong size, or with no request waiting, is refused.
    ASSERT_EQ(ask(setup(0x21, 0x20, 0, 0, 7)).kind, kControlOut);
    // The order matters here. The short data uses up the waiting request, so the right 7 bytes
    // that follow find none and are refused too.
    EXPECT_FALSE(usbCdcOutData(&state, coding, 6));
    EXPECT_FALSE(usbCdcOutData(&state, coding, 7));
    EXPECT_EQ(ask(setup(0x21, 0x20, 0, 0, 5)).kind, kControlStall);
}

TEST_F(UsbCdc, controlLineStateKeepsDtrAndRts)
{
    // Bit 0 is DTR and bit 1 is RTS, so 3 raises both and 0 drops both.
    EXPECT_EQ(ask(setup(0x21, 0x22, 3, 0, 0)).kind, kControlStatus);
    EXPECT_EQ(state.lineState, 3);
    EXPECT_EQ(ask(setup(0x21, 0x22, 0, 0, 0)).kind, kControlStatus);
    EXPECT_EQ(state.lineState, 0);
}

TEST_F(UsbCdc, whatItDoesNotKnowStalls)
{
    const SetupPacket unknown[] = {
        setup(0x80, 6, 0x0600, 0, 10), // device qualifier: a full-speed device has none
        setup(0x80, 6, 0x0700, 0, 9),  // other-speed configuration
        setup(0xC0, 0x01, 0, 0, 4),    // vendor request
        setup(0x21, 0x00, 0, 0, 8),    // SEND_ENCAPSULATED_COMMAND
        setup(0x80, 0x0C, 0, 0, 2),    // SYNCH_FRAME
    };
    for (const SetupPacket &s : unknown)
        EXPECT_EQ(ask(s).kind, kControlStall) << int(s[0]) << "/" << int(s[1]);
    EXPECT_EQ(bytes(ask(setup(0x80, 0, 0, 0, 2))), (std::vector<uint8_t>{0, 0})) << "GET_STATUS";
}

} // namespace
