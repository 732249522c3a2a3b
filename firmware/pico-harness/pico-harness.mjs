// Runs the Kestrix Pico sniffer image on rp2040js.
//
// The pins GP2-GP5 play a stimulus, the PIO is stepped once per core cycle
// (rp2040js would otherwise run it on a timer of its own, out of step with
// the core), and the sniffer's link is the caller's: the bytes it sends come
// out on stdout, the bytes read from stdin go in. The UART is paced at its
// line rate in emulated time (rp2040js sends a byte the moment it is
// written); the USB build talks to rp2040js's own CDC host.
//
// stderr carries one JSON object a line: {"event":"ready"}, then
// {"event":"status",...} every so often and {"event":"settled",...} once the
// stimulus is over and the firmware holds nothing. The run ends when stdin
// closes.
//
// With --stepped the emulator keeps no pace of its own: it runs a chunk of
// emulated time, then writes a step to stdout (16 bytes: the emulated time
// in ns as a little-endian double, the count of bytes the link sent and
// flags, 1 settled and 2 the --run-ms reached, both 32-bit little-endian;
// then those bytes) and waits on stdin for the host's answer (a 32-bit
// count, then the bytes the host wrote back) before it runs on. The same
// run then gives the same bytes at the same emulated moments however
// loaded the machine.
//
// node pico-harness.mjs --image FILE.uf2|FILE.elf --stimulus FILE [--loop]
//                       [--mode change|edges] [--link uart|usb] [--baud N]
//                       [--stop-when-settled] [--run-ms MS] [--stepped]
//                       [--usb-host-latency-us US]
import { readFileSync, readSync, writeSync } from 'node:fs';
import { RP2040, USBCDC, ConsoleLogger, LogLevel } from 'rp2040js';

const kSysHz = 125e6;
const kNsPerCycle = 1e9 / kSysHz;
const kRamBase = 0x20000000;
const kStatusBase = 0x40000; // SCRATCH_X, as kestrix-pico.ld places it
const kIdleMark = 0x4b584944;
const kFirstPin = 2;
const kModePin = 6;
const kLedPin = 25;
const kUartFifo = 32;
const kChunkCycles = 10000;

function fail(text) {
  process.stderr.write(`pico-harness: ${text}\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const o = { loop: false, mode: 'change', link: 'uart', baud: 256000, stopWhenSettled: false, runMs: 0, stepped: false, usbHostLatencyUs: 1000 };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) fail(`${a} wants a value`);
      return argv[++i];
    };
    if (a === '--image') o.image = value();
    else if (a === '--stimulus') o.stimulus = value();
    else if (a === '--loop') o.loop = true;
    else if (a === '--mode') o.mode = value();
    else if (a === '--link') o.link = value();
    else if (a === '--baud') o.baud = Number(value());
    else if (a === '--stop-when-settled') o.stopWhenSettled = true;
    else if (a === '--run-ms') o.runMs = Number(value());
    else if (a === '--stepped') o.stepped = true;
    else if (a === '--usb-host-latency-us') o.usbHostLatencyUs = Number(value());
    else fail(`unknown option ${a}`);
  }
  if (!o.image || !o.stimulus) fail('--image and --stimulus are needed');
  if (!['change', 'edges'].includes(o.mode)) fail('--mode is change or edges');
  if (!['uart', 'usb'].includes(o.link)) fail('--link is uart or usb');
  if (!(o.baud > 0)) fail('--baud wants a positive number');
  if (!(o.runMs >= 0)) fail('--run-ms wants a number of milliseconds');
  if (!(o.usbHostLatencyUs >= 0)) fail('--usb-host-latency-us wants a number of microseconds');
  return o;
}

// A UF2's blocks or an ELF's loadable segments, into SRAM.
function loadImage(mcu, path) {
  const data = readFileSync(path);
  const put = (address, bytes) => {
    if (address < kRamBase || address + bytes.length > kRamBase + mcu.sram.length)
      fail(`${path}: a part of the image lies outside RAM (0x${address.toString(16)})`);
    mcu.sram.set(bytes, address - kRamBase);
  };
  if (data.length >= 4 && data.readUInt32BE(0) === 0x7f454c46) {
    const phoff = data.readUInt32LE(28);
    const phentsize = data.readUInt16LE(42);
    const phnum = data.readUInt16LE(44);
    for (let i = 0; i < phnum; ++i) {
      const ph = phoff + i * phentsize;
      const type = data.readUInt32LE(ph);
      const offset = data.readUInt32LE(ph + 4);
      const paddr = data.readUInt32LE(ph + 12);
      const filesz = data.readUInt32LE(ph + 16);
      if (type === 1 && filesz > 0) put(paddr, data.subarray(offset, offset + filesz));
    }
    return;
  }
  if (data.length === 0 || data.length % 512 !== 0) fail(`${path}: neither an ELF nor a UF2`);
  for (let b = 0; b < data.length; b += 512) {
    if (data.readUInt32LE(b) !== 0x0a324655 || data.readUInt32LE(b + 4) !== 0x9e5d5157)
      fail(`${path}: block ${b / 512} is no UF2 block`);
    const address = data.readUInt32LE(b + 12);
    const size = data.readUInt32LE(b + 16);
    if (size > 476) fail(`${path}: block ${b / 512} says it holds ${size} bytes`);
    put(address, data.subarray(b + 32, b + 32 + size));
  }
}

// The stimulus: five bytes a state (the pins in bits 0-3, then how long it
// lasts in nanoseconds, little-endian).
function loadStimulus(path) {
  const data = readFileSync(path);
  if (data.length === 0 || data.length % 5 !== 0) fail(`${path}: not a stimulus`);
  const count = data.length / 5;
  const states = new Uint8Array(count);
  const holds = new Float64Array(count);
  for (let i = 0; i < count; ++i) {
    states[i] = data[i * 5] & 0x0f;
    holds[i] = data.readUInt32LE(i * 5 + 1);
  }
  return { states, holds };
}

// UART0's line in emulated time: a byte written waits in a 32-byte FIFO and
// takes ten bit times on the line; received bytes arrive one a byte time.
class PacedUart {
  constructor(mcu, baud, send) {
    this.uart = mcu.uart[0];
    this.cyclesPerByte = (kSysHz * 10) / baud;
    this.tx = [];
    this.txDoneAt = 0;
    this.rx = [];
    this.rxNextAt = 0;
    this.send = send;
    this.overruns = 0;
    const tx = this.tx;
    this.uart.onByte = (b) => tx.push(b);
    const rxFifo = this.uart.rxFIFO;
    Object.defineProperty(this.uart, 'flags', {
      get: () => (tx.length >= kUartFifo ? 1 << 5 : 0) | (rxFifo.empty ? 1 << 4 : 0) |
        (tx.length === 0 ? 1 << 7 : 0) | (rxFifo.full ? 1 << 6 : 0),
    });
  }
  fromHost(bytes) {
    for (const b of bytes) this.rx.push(b);
  }
  tick(cycle) {
    while (this.tx.length && cycle >= this.txDoneAt) {
      const start = Math.max(this.txDoneAt, cycle - this.cyclesPerByte);
      this.txDoneAt = start + this.cyclesPerByte;
      this.send(this.tx.shift());
    }
    if (this.rx.length && cycle >= this.rxNextAt) {
      this.rxNextAt = Math.max(this.rxNextAt, cycle - this.cyclesPerByte) + this.cyclesPerByte;
      const b = this.rx.shift();
      if (this.uart.rxFIFO.full) ++this.overruns;
      else this.uart.feedByte(b);
    }
  }
  get idle() {
    return this.tx.length === 0 && this.rx.length === 0;
  }
}

// The USB build: rp2040js's CDC host enumerates the device and carries the
// bulk data. rp2040js moves a packet the moment it is armed, so the bus is
// modelled here: full speed's 12 Mbit/s, each transaction with its token,
// handshake and bit stuffing, shared by the frames going in and the
// replies coming out, and a host that answers no sooner than a USB frame
// (1 ms, or --usb-host-latency-us) after it was sent. The host's bytes wait here while the CDC
// host's own FIFO is full (it would drop them), as a real host holds back
// what the device has not taken.
const kDataInBufferControl = 0x80 + 8 * 2; // EP2 IN, usb_cdc.h's data endpoint
const kUsbBitsPerSecond = 12e6;
const kTransactionOverheadBytes = 20;
function busCycles(bytes) {
  return ((bytes + kTransactionOverheadBytes) * 8 * 7) / 6 / kUsbBitsPerSecond * kSysHz;
}
class UsbLink {
  constructor(mcu, send) {
    const usb = mcu.usbCtrl;
    this.cdc = new USBCDC(usb);
    this.connected = false;
    this.held = []; // [byte, cycle it may go]
    this.busFreeAt = 0;
    this.readyLater = []; // [cycle, endpoint]
    this.cdc.onDeviceConnected = () => {
      this.connected = true;
      report({ event: 'usb-connected' });
    };
    this.cdc.onSerialData = (buffer) => {
      for (const b of buffer) send(b);
    };
    const busSlot = (bytes) => {
      this.busFreeAt = Math.max(this.busFreeAt, cycle) + busCycles(bytes);
      return this.busFreeAt;
    };
    // An IN packet's buffer is free again once the packet is on the bus.
    const ready = usb.indicateBufferReady.bind(usb);
    this.bufferReady = (endpoint) => ready(endpoint, false);
    let deferred = null;
    usb.indicateBufferReady = (endpoint, out) => (deferred ? deferred.push(endpoint) : ready(endpoint, out));
    const dpramUpdated = usb.DPRAMUpdated.bind(usb);
    usb.DPRAMUpdated = (offset, value) => {
      if (offset !== kDataInBufferControl || !(value & (1 << 10))) return dpramUpdated(offset, value);
      const at = busSlot(value & 0x3ff);
      deferred = [];
      dpramUpdated(offset, value);
      for (const endpoint of deferred) this.readyLater.push([at, endpoint]);
      deferred = null;
    };
    const readDone = usb.endpointReadDone.bind(usb);
    usb.endpointReadDone = (endpoint, buffer) =>
      readDone(endpoint, buffer, (busSlot(buffer.length) - cycle) / (kSysHz / 1e6));
  }
  fromHost(bytes) {
    const at = cycle + (o.usbHostLatencyUs * kSysHz) / 1e6;
    for (const b of bytes) this.held.push([b, at]);
  }
  tick(now) {
    while (this.readyLater.length && this.readyLater[0][0] <= now)
      this.bufferReady(this.readyLater.shift()[1]);
    if (!this.connected || this.held.length === 0) return;
    const fifo = this.cdc.txFIFO;
    let n = 0;
    while (n < this.held.length && this.held[n][1] <= now && !fifo.full) this.cdc.sendSerialByte(this.held[n++][0]);
    if (n) this.held.splice(0, n);
  }
  get idle() {
    return this.held.length === 0 && this.cdc.txFIFO.empty && this.readyLater.length === 0;
  }
}

function report(object) {
  process.stderr.write(JSON.stringify(object) + '\n');
}

const o = parseArgs(process.argv.slice(2));
const mcu = new RP2040();
mcu.logger = new ConsoleLogger(LogLevel.Error, true);
// The PIO runs here in step with the core, not on its own timer.
for (const pio of mcu.pio) pio.run = () => {};
loadImage(mcu, o.image);
mcu.core.PC = kRamBase;
const stimulus = loadStimulus(o.stimulus);

let outBytes = [];
const send = (b) => outBytes.push(b);
const link = o.link === 'uart' ? new PacedUart(mcu, o.baud, send) : new UsbLink(mcu, send);

let ledFlashes = 0;
mcu.gpio[kLedPin].addListener((value) => {
  if (value === 1) ++ledFlashes; // GPIOPinState.High
});
mcu.gpio[kModePin].setInputValue(o.mode === 'change'); // the jumper, or the pull-up
const pins = mcu.gpio.slice(kFirstPin, kFirstPin + 4);
function putState(state) {
  for (let bit = 0; bit < 4; ++bit) pins[bit].setInputValue(!!(state & (1 << bit)));
}

let cycle = 0;
let stateIndex = 0;
let statesPlayed = 0;
let nextChangeNs = 0;
let stimulusDone = false;
let bytesSent = 0;
let bytesReceived = 0;
let settledReported = false;
// The first state is on the pins from reset; its hold, and with it the
// stimulus, starts when the sampler does (the firmware's start-up is no
// part of the target's traffic).
putState(stimulus.states[0]);
nextChangeNs = Infinity;
statesPlayed = 1;

function advanceStimulus(ns) {
  while (!stimulusDone && ns >= nextChangeNs) {
    ++stateIndex;
    if (stateIndex === stimulus.states.length) {
      if (!o.loop) {
        stimulusDone = true;
        return;
      }
      stateIndex = 0;
    }
    putState(stimulus.states[stateIndex]);
    ++statesPlayed;
    nextChangeNs += stimulus.holds[stateIndex];
  }
}

function statusWords() {
  const v = mcu.sramView;
  return {
    idle: v.getUint32(kStatusBase, true) === kIdleMark,
    overflows: v.getUint32(kStatusBase + 4, true),
    rejects: v.getUint32(kStatusBase + 8, true),
    quietWaits: v.getUint32(kStatusBase + 12, true),
    mode: v.getUint32(kStatusBase + 16, true) ? 'edges' : 'change',
  };
}

function figures(event) {
  return {
    event,
    cycles: cycle,
    emulatedMs: (cycle * kNsPerCycle) / 1e6,
    statesPlayed,
    bytesSent,
    bytesReceived,
    ledFlashes,
    ...statusWords(),
  };
}

const sm = mcu.pio[0].machines[0];
const { core, clock } = mcu;
function runChunk() {
  const end = cycle + kChunkCycles;
  while (cycle < end) {
    const cycles = core.executeInstruction();
    for (let i = 0; i < cycles; ++i) {
      if (!stimulusDone && (cycle + i) * kNsPerCycle >= nextChangeNs) advanceStimulus((cycle + i) * kNsPerCycle);
      if (sm.enabled) {
        if (nextChangeNs === Infinity) nextChangeNs = (cycle + i) * kNsPerCycle + stimulus.holds[0];
        sm.step();
      }
    }
    cycle += cycles;
    clock.tick(cycles * kNsPerCycle);
    link.tick(cycle);
  }
}

let stopping = false;
// A stepped run reads stdin itself: a stream on it would take its bytes
// (and make the descriptor non-blocking).
if (!o.stepped) {
  process.stdin.on('data', (chunk) => {
    bytesReceived += chunk.length;
    link.fromHost(chunk);
  });
  process.stdin.on('end', () => {
    stopping = true;
  });
}
process.on('SIGTERM', () => {
  stopping = true;
});

let lastStatus = Date.now();
function loop() {
  if (o.runMs && cycle * kNsPerCycle >= o.runMs * 1e6) stopping = true; // the emulated time asked for
  if (stopping) {
    if (outBytes.length) process.stdout.write(Buffer.from(outBytes));
    bytesSent += outBytes.length;
    outBytes = [];
    report(figures('stopped'));
    process.exit(0);
  }
  try {
    runChunk();
  } catch (e) {
    report({ event: 'crashed', why: String(e), pc: core.PC });
    process.exit(1);
  }
  if (outBytes.length) {
    bytesSent += outBytes.length;
    process.stdout.write(Buffer.from(outBytes));
    outBytes = [];
  }
  if (!settledReported && stimulusDone && link.idle && statusWords().idle) {
    settledReported = true;
    report(figures('settled'));
    if (o.stopWhenSettled) process.exit(0);
  }
  if (Date.now() - lastStatus >= 500) {
    lastStatus = Date.now();
    report(figures('status'));
  }
  setImmediate(loop);
}
// The stepped run's pipes: blocking on this side (the host's ends are its
// own), waited on a millisecond at a time should they not be.
const pause = new Int32Array(new SharedArrayBuffer(4));
function pipeRetry(e) {
  if (e.code !== 'EAGAIN' && e.code !== 'EINTR') throw e;
  Atomics.wait(pause, 0, 0, 1);
}
function writeFully(bytes) {
  for (let at = 0; at < bytes.length; ) {
    try {
      at += writeSync(1, bytes, at, bytes.length - at);
    } catch (e) {
      pipeRetry(e);
    }
  }
}
// Null once stdin has closed.
function readFully(length) {
  const bytes = Buffer.alloc(length);
  for (let at = 0; at < length; ) {
    let n;
    try {
      n = readSync(0, bytes, at, length - at, null);
    } catch (e) {
      if (e.code === 'EOF') return null;
      pipeRetry(e);
      continue;
    }
    if (n === 0) return null;
    at += n;
  }
  return bytes;
}

function steppedRun() {
  let settled = false;
  for (;;) {
    const reached = o.runMs > 0 && cycle * kNsPerCycle >= o.runMs * 1e6;
    if (!reached) {
      try {
        runChunk();
      } catch (e) {
        report({ event: 'crashed', why: String(e), pc: core.PC });
        process.exit(1);
      }
    }
    if (!settled && stimulusDone && link.idle && statusWords().idle) {
      settled = true;
      report(figures('settled'));
    }
    // The firmware speaks in three-byte frames. A step ends between two, so
    // that a host with a clock of its own never sits on half a frame while
    // the emulator runs (starved, it could take that for a frame cut short);
    // the rest goes a chunk later.
    const whole = outBytes.length - ((bytesSent + outBytes.length) % 3);
    const header = Buffer.alloc(16);
    header.writeDoubleLE(cycle * kNsPerCycle, 0);
    header.writeUInt32LE(whole, 8);
    header.writeUInt32LE((settled ? 1 : 0) | (reached ? 2 : 0), 12);
    writeFully(Buffer.concat([header, Buffer.from(outBytes.slice(0, whole))]));
    bytesSent += whole;
    outBytes = outBytes.slice(whole);
    const count = readFully(4);
    const answer = count && readFully(count.readUInt32LE(0));
    if (!answer) break;
    if (answer.length) {
      bytesReceived += answer.length;
      link.fromHost(answer);
    }
  }
  report(figures('stopped'));
  process.exit(0);
}

report({ event: 'ready', link: o.link, mode: o.mode, states: stimulus.states.length });
if (o.stepped) steppedRun();
else setImmediate(loop);
