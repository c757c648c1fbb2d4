// The playground: the editor, the machine's views and the controls, on the
// API of tabrun.js. Everything runs in the page; nothing is fetched but
// the page's own files.
import { EditorView, keymap, lineNumbers, gutter, GutterMarker, Decoration, highlightActiveLine } from '@codemirror/view';
import { EditorState, StateField, StateEffect, RangeSet } from '@codemirror/state';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { linter, lintGutter, forceLinting } from '@codemirror/lint';
import * as tabrun from './tabrun.js';
import { asmLanguage, asmHighlight } from './asm_language.js';
import { encodeFiles, decodeFiles } from './share.js';
import countdown from '../examples/countdown.asm';
import decimal from '../examples/decimal.asm';
import echo from '../examples/echo.asm';
import hello from '../examples/hello.asm';
import random from '../examples/random.asm';
import saveLoad from '../examples/save_load.asm';

const examples = {
  'hello.asm': hello,
  'countdown.asm': countdown,
  'decimal.asm': decimal,
  'echo.asm': echo,
  'random.asm': random,
  'save_load.asm': saveLoad,
};

const $ = (id) => document.getElementById(id);
const hex = (value, digits) => value.toString(16).padStart(digits, '0');

// --- the files and the editor -------------------------------------------------------------

// The program's files in order, the first the one assembled and run.
let files = {};
let active = null;
const states = new Map(); // an editor state for each file

// Breakpoints: a gutter marker on each line that has one.
const toggleBreakpoint = StateEffect.define({ map: (value, mapping) => ({ pos: mapping.mapPos(value.pos), on: value.on }) });
const breakpointMarker = new (class extends GutterMarker {
  toDOM() {
    const span = document.createElement('span');
    span.className = 'cm-breakpoint';
    span.textContent = '●';
    return span;
  }
})();
const breakpointField = StateField.define({
  create: () => RangeSet.empty,
  update(set, tr) {
    set = set.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(toggleBreakpoint)) continue;
      if (e.value.on) set = set.update({ add: [breakpointMarker.range(e.value.pos)] });
      else set = set.update({ filter: (from) => from !== e.value.pos });
    }
    return set;
  },
});
function hasBreakpoint(state, pos) {
  let found = false;
  state.field(breakpointField).between(pos, pos, () => {
    found = true;
  });
  return found;
}
function toggleAt(view, pos) {
  const line = view.state.doc.lineAt(pos);
  view.dispatch({ effects: toggleBreakpoint.of({ pos: line.from, on: !hasBreakpoint(view.state, line.from) }) });
}
const breakpointGutter = [
  breakpointField,
  gutter({
    class: 'cm-breakpoint-gutter',
    markers: (v) => v.state.field(breakpointField),
    initialSpacer: () => breakpointMarker,
    domEventHandlers: {
      mousedown(view, line) {
        toggleAt(view, line.from);
        return true;
      },
    },
  }),
];

// The line where the machine stands, marked.
const setStopped = StateEffect.define();
const stoppedField = StateField.define({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects) {
      if (e.is(setStopped)) {
        deco = e.value === null ? Decoration.none : Decoration.set([Decoration.line({ class: 'cm-stopped-line' }).range(e.value)]);
      }
    }
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// The diagnostics of the last assembly, by file.
let lastAssembly = null;

function currentFiles() {
  if (active !== null) states.set(active, view.state);
  const out = {};
  for (const name of Object.keys(files)) out[name] = states.get(name).doc.toString();
  files = out;
  return out;
}

function mainFile() {
  return Object.keys(files)[0];
}

// Assembles the first file with every file there to include; shows its
// diagnostics as tabasm prints them.
function assembleAll() {
  const sources = currentFiles();
  const main = mainFile();
  if (main.endsWith('.hex')) {
    for (const [name, text] of Object.entries(sources)) tabrun.files.write(name, text);
    lastAssembly = null;
    $('problems').textContent = '';
    return { hexSource: main };
  }
  lastAssembly = tabrun.assemble(sources, main);
  $('problems').textContent = lastAssembly.diagnostics.map((d) => d.text).join('');
  return lastAssembly;
}

function lintSource(v) {
  if (!tabrun.Machine || active === null || mainFile().endsWith('.hex')) return [];
  let result;
  try {
    result = assembleAll();
  } catch (e) {
    return [];
  }
  const doc = v.state.doc;
  const out = [];
  for (const d of result.diagnostics) {
    if (d.file !== active || d.line < 1 || d.line > doc.lines) continue;
    const line = doc.line(d.line);
    const from = Math.min(line.from + Math.max(d.column - 1, 0), line.to);
    out.push({ from, to: Math.max(from, line.to), severity: d.severity === 'note' ? 'info' : d.severity, message: d.message });
  }
  return out;
}

let view = null;

function editorState(text, mnemonics) {
  return EditorState.create({
    doc: text,
    extensions: [
      breakpointGutter,
      lineNumbers(),
      history(),
      highlightActiveLine(),
      stoppedField,
      asmLanguage(mnemonics),
      asmHighlight,
      lintGutter(),
      linter(lintSource, { delay: 300 }),
      keymap.of([
        { key: 'Mod-Enter', run: () => (runProgram(), true) },
        { key: 'Mod-b', run: () => (assembleAll(), true) },
        ...defaultKeymap,
        ...historyKeymap,
      ]),
    ],
  });
}

let mnemonicList = [];

function showTabs() {
  const nav = $('tabs');
  nav.replaceChildren();
  for (const name of Object.keys(files)) {
    const b = document.createElement('button');
    b.textContent = name;
    b.className = name === active ? 'active' : '';
    b.title = name === mainFile() ? 'the file assembled and run' : 'a file the first one can include';
    b.onclick = () => openFile(name);
    nav.append(b);
  }
  const add = document.createElement('button');
  add.textContent = '+';
  add.title = 'A new file, to include';
  add.onclick = () => {
    const name = prompt('Name of the new file', 'macros.inc');
    if (!name || name.includes('/') || files[name] !== undefined) return;
    files[name] = '';
    states.set(name, editorState('', mnemonicList));
    openFile(name);
  };
  nav.append(add);
}

function openFile(name) {
  if (active !== null) states.set(active, view.state);
  active = name;
  view.setState(states.get(name));
  showTabs();
}

function setFiles(newFiles) {
  files = { ...newFiles };
  states.clear();
  for (const [name, text] of Object.entries(files)) states.set(name, editorState(text, mnemonicList));
  active = null;
  openFile(mainFile());
}

// --- the machine's views -------------------------------------------------------------------

let machine = null;
let debug = null; // the debugger over the machine, after Debug
const breakpointNumbers = new Map(); // address -> the debugger's point number
let consoleText = '';
let traceText = '';
let previous = null; // the registers, internal RAM and memory at the last stop
let running = false;
let stopRequested = false;

// The panels show the end of what is there: the console its last MB.
function showOutput() {
  $('console').textContent = consoleText.length > 1 << 20 ? '…\n' + consoleText.slice(-(1 << 20)) : consoleText;
  $('console').scrollTop = $('console').scrollHeight;
  // The panel shows the end of a long trace; Save gives all of it.
  const shown = traceText.length > 200000 ? '…\n' + traceText.slice(-200000) : traceText;
  $('trace-output').textContent = shown;
  $('trace-output').scrollTop = $('trace-output').scrollHeight;
}

function collectOutput() {
  if (!machine) return;
  const printed = machine.output();
  if (machine.trace) {
    traceText += printed;
    consoleText += machine.console();
  } else {
    consoleText += printed;
  }
}

function byteGrid(element, bytes, base, before, names = {}) {
  element.replaceChildren();
  for (let row = 0; row < bytes.length; row += 16) {
    const div = document.createElement('div');
    div.className = 'row';
    div.append(hex(base + row, 4) + ':');
    for (let i = row; i < Math.min(row + 16, bytes.length); ++i) {
      const span = document.createElement('span');
      span.textContent = hex(bytes[i], 2);
      if (before && before[i] !== bytes[i]) span.className = 'changed';
      const name = names[base + i];
      if (name) span.title = name;
      div.append(' ', span);
    }
    element.append(div);
  }
}

function sourceLineAt(pc) {
  if (!lastAssembly) return null;
  for (const l of lastAssembly.lines) {
    const offset = (pc - l.address) & 0xffff;
    if (l.depth === 0 && offset < l.size) return { file: lastAssembly.files[l.file], line: l.line };
  }
  return null;
}

function showMachine() {
  const names = tabrun.iramNames();
  if (!machine) return;
  const regs = machine.registers();
  const iram = machine.iram();
  const start = parseInt($('memory-address').value, 16) & 0xffff || 0;
  const memory = machine.memory(start, 128);
  const box = $('registers');
  box.replaceChildren();
  const width = { pc: 4, dp: 4, x: 4, y: 4, c: 1, z: 1 };
  for (const [name, value] of Object.entries(regs)) {
    const span = document.createElement('span');
    span.dataset.register = name;
    span.textContent = `${name.toUpperCase()} ${hex(value, width[name] ?? 2)}`;
    if (previous && previous.regs[name] !== value) span.className = 'changed';
    box.append(span);
  }
  byteGrid($('iram'), iram, 0, previous?.iram, names);
  // The ports by name, beside the registers above.
  const ports = $('ports');
  ports.replaceChildren();
  for (const [index, name] of Object.entries(names)) {
    if (!name.startsWith('port')) continue;
    const span = document.createElement('span');
    span.textContent = `${name} (${hex(Number(index), 2)}) ${hex(iram[index], 2)}`;
    if (previous && previous.iram[index] !== iram[index]) span.className = 'changed';
    ports.append(span, '  ');
  }
  const before = previous && previous.memoryStart === start ? previous.memory : null;
  byteGrid($('memory'), memory, start, before);
  // The disassembly from pc, with the source line beside each instruction.
  const rows = machine.disassemble(regs.pc, 10);
  const dis = $('disassembly');
  dis.replaceChildren();
  for (const r of rows) {
    const div = document.createElement('div');
    const at = sourceLineAt(r.address);
    div.textContent = r.text + (at ? `    ; ${at.file}:${at.line}` : '');
    if (r.address === regs.pc) div.className = 'current';
    dis.append(div);
  }
  // The stopped line in the editor.
  const at = sourceLineAt(regs.pc);
  if (at && files[at.file] !== undefined) {
    if (at.file !== active) openFile(at.file);
    const line = view.state.doc.line(Math.min(at.line, view.state.doc.lines));
    view.dispatch({ effects: setStopped.of(line.from), selection: { anchor: line.from }, scrollIntoView: true });
  } else {
    view.dispatch({ effects: setStopped.of(null) });
  }
  previous = { regs, iram, memory, memoryStart: start };
}

function setStatus(text) {
  $('status').textContent = text;
}

// The addresses of the breakpoints set in the gutters: the first byte of
// each line that made code.
function breakpointAddresses() {
  if (!lastAssembly) return [];
  const addresses = [];
  if (active !== null) states.set(active, view.state);
  for (const [name, state] of states) {
    const index = lastAssembly.files.indexOf(name);
    if (index < 0) continue;
    const lines = new Set();
    state.field(breakpointField).between(0, state.doc.length, (from) => {
      lines.add(state.doc.lineAt(from).number);
    });
    for (const l of lastAssembly.lines) {
      if (l.file === index && l.depth === 0 && lines.has(l.line)) addresses.push(l.address);
    }
  }
  return addresses;
}

// Loads the program on a new machine as tabrun does; false when it cannot.
function loadProgram() {
  const program = assembleAll();
  if (debug) debug.delete();
  debug = null;
  breakpointNumbers.clear();
  if (machine) machine.delete();
  machine = null;
  previous = null;
  consoleText = '';
  traceText = '';
  if (program.ok === false) {
    setStatus(`${program.errors} error(s)`);
    showOutput();
    return false;
  }
  machine = new tabrun.Machine();
  machine.trace = Number($('trace').value);
  machine.input($('input').value);
  const failed = program.hexSource ? machine.start(['-h', program.hexSource]) : machine.load(program);
  collectOutput();
  showOutput();
  if (failed) {
    setStatus(`stopped: ${failed.message}`);
    machine.delete();
    machine = null;
    return false;
  }
  return true;
}

const slice = 20_000_000; // instructions between two looks at the page's events
const tracedSlice = 50_000; // the same when traced: at most 17 MB of -t3 lines
// What the page keeps of a run's output and trace together: a run that
// prints more stops there, rather than the page running out of memory.
const outputLimit = 64 * 1024 * 1024;
const sliceOf = () => (machine.trace ? tracedSlice : slice);
const overflowing = () => consoleText.length + traceText.length > outputLimit;
const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

// Runs on until the program ends, a breakpoint or the Stop button, in
// slices that leave the page alive.
async function runOn({ breakpoints = true, maxSteps = Infinity } = {}) {
  if (!machine || running) return null;
  running = true;
  stopRequested = false;
  const addresses = breakpoints ? breakpointAddresses() : [];
  const started = performance.now();
  let steps = 0;
  let stop;
  for (;;) {
    const budget = Math.min(sliceOf(), maxSteps - steps);
    stop = machine.run({ maxSteps: budget, breakpoints: addresses });
    steps += stop.steps;
    if (stop.reason !== 'step limit' || steps >= maxSteps || stopRequested) break;
    collectOutput();
    if (overflowing()) break;
    showOutput();
    await nextTurn();
  }
  const ms = performance.now() - started;
  running = false;
  collectOutput();
  showOutput();
  window.playground.lastRun = { steps, ms, stop };
  const rate = steps >= 1e6 && ms > 0 ? ` (${((steps / ms) * 1000 / 1e6).toFixed(1)} M/s)` : '';
  const reason = overflowing() ? `the output passed ${outputLimit >> 20} MiB` : stop.reason;
  setStatus(`${stop.ended ? 'ended' : 'stopped'}: ${reason} at ${hex(stop.pc, 4)}, ${steps} instructions in ${ms.toFixed(0)} ms${rate}`);
  showMachine();
  return stop;
}

async function runProgram() {
  if (running) return;
  if (!loadProgram()) return;
  showDebugger();
  // Run ignores the breakpoints, as tabrun does; Debug stops at them.
  await runOn({ breakpoints: false });
}

async function debugProgram() {
  if (running) return;
  if (!loadProgram()) return;
  debug = new tabrun.Debugger(machine);
  // A motion that runs on stops after a slice, and goes on after a look at
  // the page's events.
  debug.setLimit(sliceOf());
  setStatus('stopped before the first instruction');
  showMachine();
  showDebugger();
}

// The debugger's breakpoints made those of the gutters.
function syncBreakpoints() {
  const wanted = new Set(breakpointAddresses());
  for (const [address, number] of breakpointNumbers) {
    if (!wanted.has(address)) {
      debug.deletePoint(number);
      breakpointNumbers.delete(address);
    }
  }
  for (const address of wanted) {
    if (breakpointNumbers.has(address)) continue;
    const r = debug.breakpoint(address);
    if (r.number !== undefined) breakpointNumbers.set(address, r.number);
  }
}

// A stop event in the status line.
function describe(ev) {
  if (ev.error) return `cannot: ${ev.error}`;
  if (ev.ended) return `ended: ${ev.reason}, status ${ev.status}, at instruction ${ev.position}`;
  const what = ev.cause === 'breakpoint' && ev.points.length ? `breakpoint ${ev.points[0].number}` : ev.cause;
  return `stopped: ${what} at ${hex(ev.pc, 4)} (${machine.symbol(ev.pc)}), instruction ${ev.position}`;
}

// Runs a motion of the debugger; those that run on go on past the slice
// limit until they stop for a reason of their own or Stop is pressed.
async function motion(name, ...args) {
  if (!debug || running) return null;
  running = true;
  stopRequested = false;
  syncBreakpoints();
  const runsOn = name === 'continue' || name === 'reverseContinue' || name === 'finish' || name === 'reverseFinish';
  let ev;
  for (;;) {
    ev = debug[name](...args);
    if (!runsOn || ev.error || ev.cause !== 'limit' || stopRequested) break;
    collectOutput();
    if (overflowing()) break;
    showOutput();
    await nextTurn();
  }
  running = false;
  collectOutput();
  showOutput();
  for (const w of debug.warnings()) consoleText += `warning: ${w}\n`;
  setStatus(describe(ev));
  showMachine();
  showDebugger();
  window.playground.lastEvent = ev;
  return ev;
}

// The recording's slider, the frames and the watches.
function showDebugger() {
  const slider = $('history');
  if (!debug) {
    slider.disabled = true;
    $('history-position').textContent = '';
    $('frames').textContent = '';
    $('watches').replaceChildren();
    return;
  }
  const rec = debug.recording();
  slider.disabled = !rec.recording;
  slider.min = rec.first;
  slider.max = rec.end;
  slider.value = rec.position;
  $('history-position').textContent = `instruction ${rec.position} of ${rec.first}–${rec.end}${rec.inPast ? ' (in the past)' : ''}`;
  $('frames').textContent = debug
    .frames()
    .map((f) => `#${f.level} ${hex(f.pc, 4)} ${f.symbol}${f.file ? ` ${f.file}:${f.line}` : ''}`)
    .join('\n');
  const list = $('watches');
  list.replaceChildren();
  for (const p of debug.points().filter((x) => x.kind === 'watch')) {
    const li = document.createElement('li');
    const remove = document.createElement('button');
    remove.textContent = 'delete';
    remove.onclick = () => {
      debug.deletePoint(p.number);
      showDebugger();
    };
    li.append(`${p.number}: ${p.iram ? 'iram ' : ''}${hex(p.address, p.iram ? 2 : 4)}+${p.length}, ${p.hits} hit(s) `, remove);
    list.append(li);
  }
}

function addWatch() {
  if (!debug) return;
  let text = $('watch-address').value.trim();
  const iram = /^i:/i.test(text);
  if (iram) text = text.slice(2);
  const at = debug.evaluate(text);
  const length = Number($('watch-length').value) || 1;
  const r = at.error ? at : debug.watch({ address: at.value & 0xffff, length, iram });
  setStatus(r.error ? `cannot watch: ${r.error}` : `watch ${r.number} set`);
  showDebugger();
}

function evaluate() {
  if (!debug) return;
  const r = debug.evaluate($('expression').value);
  $('value').className = r.error ? 'error' : '';
  $('value').textContent = r.error ?? `${r.value} = $${(r.value < 0 ? r.value >>> 0 : r.value).toString(16)}`;
}

async function goTo(n) {
  if (!debug || running) return;
  const ev = debug.goto(n);
  collectOutput();
  showOutput();
  setStatus(describe(ev));
  showMachine();
  showDebugger();
  window.playground.lastEvent = ev;
}

function download(name, bytes) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes]));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

// The page's file system: what the program's services load and save.
function showFiles() {
  const list = $('files');
  list.replaceChildren();
  for (const name of tabrun.files.list()) {
    const li = document.createElement('li');
    const save = document.createElement('button');
    save.textContent = 'download';
    save.onclick = () => download(name, tabrun.files.read(name));
    const remove = document.createElement('button');
    remove.textContent = 'delete';
    remove.onclick = () => {
      tabrun.files.remove(name);
      showFiles();
    };
    li.append(`${name} `, save, ' ', remove);
    list.append(li);
  }
}

async function share() {
  const fragment = await encodeFiles(currentFiles());
  window.history.replaceState(null, '', fragment);
  try {
    await navigator.clipboard.writeText(location.href);
    setStatus('the link is in the address bar and the clipboard');
  } catch {
    setStatus('the link is in the address bar');
  }
}

async function main() {
  await tabrun.ready();
  $('version').textContent = tabrun.version();
  mnemonicList = tabrun.mnemonics();
  view = new EditorView({ parent: $('editor'), state: editorState('', mnemonicList) });
  const shared = await decodeFiles(location.hash);
  setFiles(shared ?? { 'hello.asm': examples['hello.asm'] });

  const exampleSelect = document.createElement('select');
  exampleSelect.id = 'examples';
  exampleSelect.title = 'Open an example';
  exampleSelect.append(new Option('examples…', ''));
  for (const name of Object.keys(examples)) exampleSelect.append(new Option(name, name));
  exampleSelect.onchange = () => {
    if (exampleSelect.value) setFiles({ [exampleSelect.value]: examples[exampleSelect.value] });
    exampleSelect.value = '';
  };
  $('share').after(exampleSelect);

  $('assemble').onclick = () => {
    const r = assembleAll();
    setStatus(r.ok === false ? `${r.errors} error(s), ${r.warnings} warning(s)` : 'assembled');
    forceLinting(view);
    showFiles();
  };
  $('run').onclick = async () => {
    await runProgram();
    showFiles();
  };
  $('send').onclick = () => {
    if (!machine) return;
    machine.input($('input').value);
    $('input').value = '';
  };
  $('debug').onclick = debugProgram;
  $('continue').onclick = async () => {
    await (debug ? motion('continue') : runOn());
    showFiles();
  };
  $('stepi').onclick = () => (debug ? motion('stepi') : runOn({ breakpoints: false, maxSteps: 1 }));
  const motions = {
    step: 'step',
    next: 'next',
    finish: 'finish',
    'reverse-continue': 'reverseContinue',
    'reverse-step': 'reverseStep',
    'reverse-next': 'reverseNext',
    'reverse-finish': 'reverseFinish',
    'reverse-stepi': 'reverseStepi',
  };
  for (const [id, name] of Object.entries(motions)) $(id).onclick = () => motion(name);
  $('history').oninput = () => goTo(Number($('history').value));
  $('add-watch').onclick = addWatch;
  $('expression').onkeydown = (e) => {
    if (e.key === 'Enter') evaluate();
  };
  document.addEventListener('keydown', (e) => {
    const keys = { F8: 'continue', F10: 'next', F11: e.shiftKey ? 'finish' : 'step' };
    if (debug && keys[e.key]) {
      e.preventDefault();
      motion(keys[e.key]);
    }
  });
  $('stop').onclick = () => {
    stopRequested = true;
  };
  $('share').onclick = share;
  $('save-trace').onclick = () => download('trace.txt', tabrun.bytesOf(traceText));
  $('memory-address').onchange = showMachine;
  $('upload-button').onclick = () => $('upload').click();
  $('upload').onchange = async () => {
    for (const file of $('upload').files) {
      tabrun.files.write(file.name, new Uint8Array(await file.arrayBuffer()));
    }
    showFiles();
  };
  window.addEventListener('hashchange', async () => {
    const f = await decodeFiles(location.hash);
    if (f) setFiles(f);
  });
  showFiles();
  window.playground.ready = true;
}

// The API for tests and users' scripts, and the page's own state.
window.tabrun = tabrun;
window.playground = {
  ready: false,
  consoleText: () => consoleText,
  traceText: () => traceText,
  files: () => currentFiles(),
  setFiles,
};
main();
