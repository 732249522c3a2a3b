#!/usr/bin/env python3
"""Records OpenOCD's own JTAG traffic as a .jtg for the Pico firmware tests.

record_openocd.py OUT.jtg -- starts a remote_bitbang server with a model of
a two-device chain (IR 4 and 5 bits, an IDCODE each), runs Debian's OpenOCD
0.12 against it (init, scan_chain, each IDCODE read by irscan/drscan), and
writes every pin state OpenOCD set, with the model's TDO, one byte a sample
(bit 0 TMS, 1 TDO, 2 TDI, 3 TCK). remote_bitbang has no time of its own:
OUT.jtg.meta gives the states 50 ns each (a 10 MHz TCK), the pace the tests
play them at. OpenOCD's printout goes to OUT.jtg.log.
"""
import socket
import subprocess
import sys
import threading

TLR, RTI, SEL_DR, CAP_DR, SH_DR, EX1_DR, PA_DR, EX2_DR, UPD_DR, \
    SEL_IR, CAP_IR, SH_IR, EX1_IR, PA_IR, EX2_IR, UPD_IR = range(16)
NEXT = {  # state: (TMS=0, TMS=1)
    TLR: (RTI, TLR), RTI: (RTI, SEL_DR), SEL_DR: (CAP_DR, SEL_IR),
    CAP_DR: (SH_DR, EX1_DR), SH_DR: (SH_DR, EX1_DR), EX1_DR: (PA_DR, UPD_DR),
    PA_DR: (PA_DR, EX2_DR), EX2_DR: (SH_DR, UPD_DR), UPD_DR: (RTI, SEL_DR),
    SEL_IR: (CAP_IR, TLR), CAP_IR: (SH_IR, EX1_IR), SH_IR: (SH_IR, EX1_IR),
    EX1_IR: (PA_IR, UPD_IR), PA_IR: (PA_IR, EX2_IR), EX2_IR: (SH_IR, UPD_IR),
    UPD_IR: (RTI, SEL_DR),
}


class Device:
    def __init__(self, irlen, idcode):
        self.irlen, self.idcode = irlen, idcode
        self.reset()

    def reset(self):
        self.ir = 1  # IDCODE after reset
        self.shift, self.length = 0, 1

    def capture(self, ir_path):
        if ir_path:
            self.shift, self.length = 0b01, self.irlen
        elif self.ir == 1:
            self.shift, self.length = self.idcode, 32
        else:
            self.shift, self.length = 0, 1  # BYPASS

    def step(self, bit_in):
        out = self.shift & 1
        self.shift = (self.shift >> 1) | (bit_in << (self.length - 1))
        return out


class Chain:
    """Devices from the one nearest TDO; TDI enters the last."""
    def __init__(self):
        self.devices = [Device(4, 0x4BA00477), Device(5, 0x06413041)]
        self.state, self.tck, self.tdo = TLR, 0, 0

    def write(self, tck, tms, tdi):
        if tck and not self.tck:
            s = self.state
            if s in (CAP_DR, CAP_IR):
                for d in self.devices:
                    d.capture(s == CAP_IR)
            elif s in (SH_DR, SH_IR):
                bit = tdi
                for d in reversed(self.devices):
                    bit = d.step(bit)
            elif s == UPD_IR:
                for d in self.devices:
                    d.ir = d.shift & ((1 << d.irlen) - 1)
            self.state = NEXT[s][tms]
            if self.state == TLR:
                for d in self.devices:
                    d.reset()
        if not tck and self.tck:
            if self.state in (SH_DR, SH_IR):
                self.tdo = self.devices[0].shift & 1
        self.tck = tck


def serve(listener, out):
    conn, _ = listener.accept()
    chain = Chain()
    with conn:
        while True:
            data = conn.recv(4096)
            if not data:
                return
            for c in data:
                if 0x30 <= c <= 0x37:
                    v = c - 0x30
                    chain.write((v >> 2) & 1, (v >> 1) & 1, v & 1)
                    out.append(((v >> 1) & 1) | (chain.tdo << 1) | ((v & 1) << 2) | (((v >> 2) & 1) << 3))
                elif c == ord('R'):
                    conn.sendall(b'1' if chain.tdo else b'0')
                elif c == ord('Q'):
                    return


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("record_openocd.py: usage: record_openocd.py OUT.jtg\n")
        return 2
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    samples = bytearray()
    t = threading.Thread(target=serve, args=(listener, samples))
    t.start()
    script = (f"adapter driver remote_bitbang; remote_bitbang port {port}; remote_bitbang host 127.0.0.1; "
              "transport select jtag; adapter speed 1000; "
              "jtag newtap first tap -irlen 4 -expected-id 0x4ba00477; "
              "jtag newtap second tap -irlen 5 -expected-id 0x06413041; "
              "init; scan_chain; "
              "irscan first.tap 0x1; echo [drscan first.tap 32 0]; "
              "irscan second.tap 0x1; echo [drscan second.tap 32 0]; shutdown")
    run = subprocess.run(["openocd", "-c", script], capture_output=True, text=True, timeout=60)
    t.join(timeout=10)
    open(sys.argv[1] + ".log", "w").write(run.stdout + run.stderr)
    # Neighbouring equal states are one state on the pins.
    states = bytearray()
    for s in samples:
        if not states or states[-1] != s:
            states.append(s)
    open(sys.argv[1], "wb").write(states)
    open(sys.argv[1] + ".meta", "w").write("sample_rate_hz=20000000\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
