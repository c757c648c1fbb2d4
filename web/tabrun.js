// tabrun in the browser: the assembler and the machine of the command line,
// built to WebAssembly, as JavaScript values. docs/web.md describes it.
//
//   import * as tabrun from './tabrun.js';
//   await tabrun.ready();
//   const program = tabrun.assemble({ 'hello.asm': text });
//   const machine = new tabrun.Machine();
//   machine.load(program);
//   const stop = machine.run();
//   machine.output();       // what tabrun prints for it
//
// Files live in the page's own in-memory file system (tabrun.files): the
// sources and their includes while they are assembled, and the files that
// a program's host services load and save.
import createTabrunModule from './tabrun-module.js';

let module = null;
let loading = null;

// The folder of the page's file system that names are relative to.
const home = '/work';

// Loads the module once; every other call needs it loaded.
export function ready() {
  if (!loading) {
    loading = createTabrunModule().then((m) => {
      module = m;
      module.FS.mkdir(home);
      module.FS.chdir(home);
      return exports;
    });
  }
  return loading;
}

function loaded() {
  if (!module) throw new Error('tabrun: call and await ready() first');
  return module;
}

// The version of the toolkit the module was built from.
export function version() {
  return loaded().version();
}

// The page's in-memory file system, the folder that names are taken from.
export const files = {
  // The names of the files there, sorted.
  list() {
    const fs = loaded().FS;
    return fs.readdir(home).filter((n) => n !== '.' && n !== '..' && fs.isFile(fs.stat(`${home}/${n}`).mode)).sort();
  },
  // The bytes of a file (a Uint8Array), or its text with { text: true }; null when missing.
  read(name, { text = false } = {}) {
    try {
      return loaded().FS.readFile(`${home}/${name}`, { encoding: text ? 'utf8' : 'binary' });
    } catch {
      return null;
    }
  },
  // Writes a file from a string (as UTF-8) or from bytes.
  write(name, data) {
    if (name.includes('/') || name === '' || name === '.' || name === '..') {
      throw new Error(`tabrun: '${name}' is not a file name`);
    }
    loaded().FS.writeFile(`${home}/${name}`, data);
  },
  remove(name) {
    try {
      loaded().FS.unlink(`${home}/${name}`);
      return true;
    } catch {
      return false;
    }
  },
};

// Bytes as text, a character a byte, and back.
export function textOf(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return text;
}
export function bytesOf(text) {
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

// The mnemonics of the processor's instructions, from its instruction table.
export function mnemonics() {
  return loaded().mnemonics();
}

// Assembles a program as tabasm does. `sources` maps file names to their
// text; the first (or `main`) is assembled, and the others are what it can
// include. Gives:
//   ok, errors, warnings
//   sections     [{ address, bytes: Uint8Array }]
//   diagnostics  [{ severity, file, line, column, message, sourceLine, notes, text }]
//                (text: what tabasm prints for it)
//   symbols      [{ name, kind, value, file, line, scope }]
//   files        the source files by index, as lines and symbols refer to them
//   lines        [{ file, line, address, size, depth, expansion }]: the line map
//   exec         the execution address, or null
//   hex          the hex source tabasm writes, which tabrun -h loads
//   debugInfo    the debug information file tabasm -g writes
//   main         the name assembled
export function assemble(sources, main = Object.keys(sources)[0]) {
  const m = loaded();
  for (const [name, text] of Object.entries(sources)) files.write(name, text);
  const result = m.assembleFile(main);
  if (result.error) throw new Error(`tabrun: ${result.error}`);
  result.main = main;
  return result;
}

// A stop of a run: { reason, status, pc, message, steps, ended }, as the
// library's Stop has them: reason "power-off", "breakpoint", "step limit"...
// status is the exit status tabrun would end with.

// A machine as tabrun runs one: its output is what tabrun prints, the
// banner and the load lines first; with a trace level, the trace lines are
// among it as tabrun prints them, and console() gives the program's console
// output alone.
export class Machine {
  constructor() {
    this.native = new (loaded().Machine)();
    this.traceLevel = 0;
  }

  // Frees the module's memory of this machine.
  delete() {
    this.native.delete();
  }

  // The trace options of -t (hex digits as tabrun reads them: 1 the trace,
  // 3 with the RAM dump), 0 for none; they take effect at the next load.
  set trace(level) {
    this.traceLevel = Number(level) || 0;
  }
  get trace() {
    return this.traceLevel;
  }

  // Starts as tabrun does with `arguments`, its command line (["-h",
  // "prog.hex"], say), the files found in tabrun.files; the trace option
  // is added in front. Gives the stop of an argument that failed, or null.
  start(args) {
    const all = this.traceLevel ? [`-t${this.traceLevel.toString(16)}`, ...args] : args;
    return this.native.start(all);
  }

  // Loads an assembled program as tabrun -h loads the hex source that
  // tabasm writes for it, under the name of its main file with .hex.
  load(program) {
    if (!program.ok) throw new Error('tabrun: the program has errors');
    const name = program.main.replace(/\.[^.]*$/, '') + '.hex';
    files.write(name, program.hex);
    this.source = program;
    return this.start(['-h', name]);
  }

  // Runs until the program ends, a breakpoint (addresses), or maxSteps
  // instructions; gives the stop.
  run({ maxSteps = -1, breakpoints = [] } = {}) {
    return this.native.run(maxSteps, breakpoints);
  }

  // One instruction.
  step() {
    return this.run({ maxSteps: 1 });
  }

  // Console input: bytes the program's INA reads after those fed before.
  input(text) {
    this.native.feed(text);
  }

  // What the machine printed since the last call, a character a byte
  // (Latin-1: bytesOf gives the bytes back).
  output() {
    return textOf(this.native.takeOutput());
  }

  // The program's console output since the last call, in a traced run.
  console() {
    return textOf(this.native.takeConsole());
  }

  // { pc, dp, p, q, r, c, z, i, j, a, b, x, y, k, l, m, n }
  registers() {
    return this.native.registers();
  }

  // A copy of external memory from `start`, `length` bytes.
  memory(start = 0, length = 0x10000) {
    return this.native.memory(start, length);
  }

  // A copy of the 256 bytes of internal RAM.
  iram() {
    return this.native.iram();
  }

  // `count` instructions decoded from `address`: [{ address, length, text }].
  disassemble(address, count = 16) {
    return this.native.disassemble(address, count);
  }

  // An address as a label and offset ("loop+3") or four hex digits.
  symbol(address) {
    return this.native.symbol(address);
  }
}

// The debugger core over a machine: breakpoints and watches, every motion
// forward and backward through the recording of the run, frames, values on
// the debugger's expressions ($a, mem[x], labels...), as tabdbg has them.
// The recording starts with the debugger. Each motion gives its stop event
//   { cause, reason, pc, position, count, ended, status, message, points, watches }
// (cause: "done", "breakpoint", "watch", "returned", "history start",
// "arrived", "ended", "limit", ...), or { error } when it cannot start.
export class Debugger {
  constructor(machine) {
    this.machine = machine;
    this.native = new (loaded().Debugger)(machine.native);
    if (machine.source) this.native.setDebugInfo(machine.source.debugInfo);
  }

  delete() {
    this.native.delete();
  }

  // tabasm's debug information (an assembly's debugInfo); load() gives it.
  setDebugInfo(text) {
    const error = this.native.setDebugInfo(text);
    if (error) throw new Error(`tabrun: ${error}`);
  }

  // Points: { number } or { error }.
  breakpoint(address, { temporary = false, condition = '' } = {}) {
    return this.native.addBreakpoint(address, temporary, condition);
  }
  // A watch on external memory, or internal RAM with iram; kind "change"
  // (the default), "write", "read" or "access".
  watch({ address, length = 1, iram = false, kind = 'change' }) {
    return this.native.addWatch({ address, length, iram, kind });
  }
  deletePoint(number) {
    return this.native.deletePoint(number);
  }
  deleteAllPoints() {
    this.native.deleteAllPoints();
  }
  enablePoint(number, enabled = true) {
    return this.native.enablePoint(number, enabled);
  }
  // [{ number, kind, address, length, iram, hits, enabled, temporary }]
  points() {
    return this.native.points();
  }

  // Forward: instructions, calls as one, source lines into calls or over them.
  stepi(n = 1) {
    return this.native.stepi(n);
  }
  nexti(n = 1) {
    return this.native.nexti(n);
  }
  step(n = 1) {
    return this.native.step(n);
  }
  next(n = 1) {
    return this.native.next(n);
  }
  finish() {
    return this.native.finish();
  }
  until(address) {
    return this.native.until(address);
  }
  continue() {
    return this.native.resume();
  }
  // The program loaded again, then continued, or stopped at its start.
  run() {
    return this.native.run();
  }
  start() {
    return this.native.start();
  }
  // Backward, through the recording.
  reverseStepi(n = 1) {
    return this.native.reverseStepi(n);
  }
  reverseNexti(n = 1) {
    return this.native.reverseNexti(n);
  }
  reverseStep(n = 1) {
    return this.native.reverseStep(n);
  }
  reverseNext(n = 1) {
    return this.native.reverseNext(n);
  }
  reverseFinish() {
    return this.native.reverseFinish();
  }
  reverseContinue() {
    return this.native.reverseContinue();
  }
  // To instruction n of the recording, as tabdbg's goto N.
  goto(n) {
    return this.native.goTo(n);
  }
  // The instructions a motion that runs on may take before it stops with
  // cause "limit"; 0 for none.
  setLimit(n) {
    this.native.setLimit(n);
  }

  // [{ level, pc, symbol, file, line, returnAddress }], #0 first.
  frames() {
    return this.native.backtrace();
  }
  // { value } or { error }.
  evaluate(text) {
    return this.native.evaluate(text);
  }
  // { recording, first, end, position, inPast, memoryUsed }: the instructions
  // that goto reaches are first to end.
  recording() {
    return this.native.recording();
  }
  // The source line holding an address: { file, line, address, size }, or null.
  lineAt(address) {
    return this.native.lineAt(address);
  }
  // The warnings of the motions since the last call.
  warnings() {
    return this.native.takeWarnings();
  }
  get ended() {
    return this.native.ended();
  }
}

// The names of internal RAM bytes that have one, by index: the registers
// ("A", "Xl") and the ports ("port A").
export function iramNames() {
  return loaded().iramNames();
}

const exports = { ready, version, files, textOf, bytesOf, mnemonics, assemble, Machine, Debugger, iramNames };
