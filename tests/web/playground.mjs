// The playground in a real browser: Debian's chromium, headless, driven by
// playwright-core, on the page that `cmake --build --preset wasm` made in
// web/dist, served from this machine's loopback. What the page shows is
// compared with what the native programs print for the same files.
//
//   node playground.mjs SOURCE_DIR TABRUN TABASM OUT_DIR [--bench]
//
// Exits 77 (skipped) with its reason when the browser, the driver or the
// built page is missing. With --bench it measures the page's untraced run of
// bench/mix.hex against native tabrun's and the page's compressed size, and
// prints them for bench/run, which holds them to their bounds.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';

const [sourceDir, tabrun, tabasm, outDir] = process.argv.slice(2, 6).map((p) => path.resolve(p));
const benchMode = process.argv.includes('--bench');
const dist = path.join(sourceDir, 'web', 'dist');

function skip(reason) {
  console.log(`skipped: ${reason}`);
  process.exit(77);
}

const chromiumPath = ['chromium', 'chromium-browser']
  .map((name) => spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).stdout.trim())
  .find((p) => p);
if (!chromiumPath) skip('no chromium on PATH (apt-get install chromium)');
let chromium;
try {
  const require = createRequire(path.join(sourceDir, 'web', 'package.json'));
  ({ chromium } = require('playwright-core'));
} catch {
  skip('playwright-core is missing (npm ci --prefix web)');
}
if (!fs.existsSync(path.join(dist, 'index.html')) || !fs.existsSync(path.join(dist, 'tabrun-module.wasm'))) {
  skip('the page is not built (cmake --preset wasm && cmake --build --preset wasm)');
}
fs.mkdirSync(outDir, { recursive: true });

// --- the native side ----------------------------------------------------------------------

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tabrun-web-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));
let runs = 0;

// What native tabrun prints for `args`, run in a folder of its own that
// holds `files`, with `input` on its standard input.
function nativeRun(files, args, input = '') {
  const dir = path.join(scratch, `run${++runs}`);
  fs.mkdirSync(dir);
  for (const [name, data] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), data);
  const r = spawnSync(tabrun, args, { cwd: dir, input, maxBuffer: 1 << 30 });
  return { stdout: r.stdout, status: r.status, dir };
}

// tabasm's hex source and standard error for one source file, by its name.
function nativeAssemble(name, text, extra = []) {
  const dir = path.join(scratch, `asm${++runs}`);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, name), text);
  const hexName = name.replace(/\.[^.]*$/, '.hex');
  const r = spawnSync(tabasm, ['-o', hexName, ...extra, name], { cwd: dir, encoding: 'utf8' });
  const read = (f) => (fs.existsSync(path.join(dir, f)) ? fs.readFileSync(path.join(dir, f), 'utf8') : null);
  return { hex: read(hexName), stderr: r.stderr, status: r.status, dir, read };
}

// --- the page -------------------------------------------------------------------------------

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css' };
let server;
let base;
let browser;

before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    const file = path.join(dist, path.normalize(name));
    if (!file.startsWith(dist + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// A fresh page (a context of its own: its own file system), loaded; `hash`
// is the fragment of its address. Every request it makes is to the server.
async function openPage(hash = '') {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1500, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('request', (r) => {
    if (!r.url().startsWith(base) && !r.url().startsWith('blob:') && !r.url().startsWith('data:')) {
      errors.push(`a request off the page: ${r.url()}`);
    }
  });
  await page.goto(base + hash);
  await page.waitForFunction(() => window.playground && window.playground.ready);
  page.errors = errors;
  page.done = async () => {
    assert.deepEqual(errors, []);
    await context.close();
  };
  return page;
}

// Clicks Run (or Continue...) and waits for the status line to say the
// machine ended or stopped.
async function click(page, id) {
  await page.evaluate(() => {
    document.getElementById('status').textContent = '';
  });
  await page.click(`#${id}`);
  await page.waitForFunction(() => /^(ended|stopped)/.test(document.getElementById('status').textContent));
  return page.textContent('#status');
}

async function savedTrace(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-trace')]);
  return fs.readFileSync(await download.path());
}

const latin1 = (bytes) => Buffer.from(bytes).toString('latin1');
const input = 'one\ntwo\n';

// Opens an example from the page's menu, with console input.
async function openExample(page, name) {
  await page.selectOption('#examples', name);
  await page.fill('#input', input);
}

// --- the tests ------------------------------------------------------------------------------

const examples = fs.readdirSync(path.join(sourceDir, 'examples')).filter((f) => f.endsWith('.asm')).sort();

test('every example: the console and the -t1 and -t3 traces of Run are those of native tabrun', async () => {
  assert.ok(examples.length > 0);
  for (const name of examples) {
    const text = fs.readFileSync(path.join(sourceDir, 'examples', name), 'utf8');
    const asm = nativeAssemble(name, text);
    assert.equal(asm.status, 0, asm.stderr);
    const hexName = name.replace(/\.asm$/, '.hex');
    for (const level of ['0', '1', '3']) {
      const args = level === '0' ? ['-h', hexName] : [`-t${level}`, '-h', hexName];
      const native = nativeRun({ [hexName]: asm.hex }, args, input);
      const page = await openPage();
      await openExample(page, name);
      await page.selectOption('#trace', level);
      const status = await click(page, 'run');
      assert.match(status, /^ended/, `${name} -t${level}`);
      if (level === '0') {
        assert.equal(await page.evaluate(() => window.playground.consoleText()), latin1(native.stdout), `${name}: console`);
        assert.equal(await page.textContent('#console'), latin1(native.stdout), `${name}: console shown`);
      } else {
        const saved = await savedTrace(page);
        assert.ok(saved.equals(native.stdout), `${name}: -t${level} trace differs from tabrun's`);
      }
      // The files the program saved are the ones native tabrun saved.
      for (const file of fs.readdirSync(native.dir)) {
        if (file === hexName) continue;
        const bytes = await page.evaluate((f) => Array.from(window.tabrun.files.read(f) ?? []), file);
        assert.deepEqual(Buffer.from(bytes), fs.readFileSync(path.join(native.dir, file)), `${name}: ${file}`);
      }
      await page.done();
    }
  }
});

// The line of `text` (1-based) where `pattern` first matches.
const lineOf = (text, pattern) => text.split('\n').findIndex((l) => pattern.test(l)) + 1;

test('a file with errors: the editor shows the diagnostics of tabasm', async () => {
  const bad = ['        .org $2000', 'start:  LIA $12', '        FOO 3', '        JP nowhere', '        LIA 300', ''].join('\n');
  const native = nativeAssemble('bad.asm', bad);
  assert.notEqual(native.status, 0);
  // tabasm's diagnostics, without its closing count.
  const diagnostics = native.stderr.replace(/[^\n]*errors?, [^\n]*warnings?\n$/, '');
  assert.notEqual(diagnostics, native.stderr);
  const page = await openPage();
  await page.evaluate((text) => window.playground.setFiles({ 'bad.asm': text }), bad);
  await page.click('#assemble');
  assert.equal(await page.textContent('#problems'), diagnostics);
  assert.match(await page.textContent('#status'), /^3 error/);
  // Each error is marked on its line in the editor, with its message.
  await page.waitForSelector('.cm-lintRange-error');
  const marked = await page.evaluate(() => {
    const lines = [...document.querySelectorAll('.cm-line')];
    return lines.map((l, i) => (l.querySelector('.cm-lintRange-error') ? i + 1 : 0)).filter((n) => n);
  });
  assert.deepEqual(marked, [3, 4, 5]);
  await page.hover('.cm-lintRange-error >> nth=0');
  await page.waitForSelector('.cm-tooltip-lint');
  assert.match(await page.textContent('.cm-tooltip-lint'), /unknown instruction 'FOO'/);
  await page.done();
});

// The address of the first byte of line `line` of `name`, from the debug
// information native tabasm writes.
function nativeAddressOf(name, text, line) {
  const asm = nativeAssemble(name, text, ['-g', 'debug.txt']);
  const record = asm.read('debug.txt').split('\n').find((l) => l.startsWith(`line 0 ${line} `));
  return parseInt(record.split(' ')[3], 16);
}

// Clicks the breakpoint gutter beside line `line` of the editor, scrolled into view.
async function clickGutter(page, line) {
  await page.evaluate((n) => {
    const scroller = document.querySelector('.cm-scroller');
    const height = document.querySelector('.cm-line').getBoundingClientRect().height;
    scroller.scrollTop = Math.max(0, (n - 5) * height);
  }, line);
  const number = page.locator('.cm-lineNumbers .cm-gutterElement', { hasText: new RegExp(`^${line}$`) });
  const box = await number.boundingBox();
  const gutter = await page.locator('.cm-breakpoint-gutter').boundingBox();
  await page.mouse.click(gutter.x + gutter.width / 2, box.y + box.height / 2);
}

test('a breakpoint set in the gutter stops the program there', async () => {
  const name = 'countdown.asm';
  const text = fs.readFileSync(path.join(sourceDir, 'examples', name), 'utf8');
  // The first instruction after the first label of a loop.
  const line = lineOf(text, /^\s*OUTA/);
  assert.ok(line > 0);
  const address = nativeAddressOf(name, text, line);
  const page = await openPage();
  await openExample(page, name);
  await clickGutter(page, line);
  assert.equal(await page.locator('.cm-breakpoint:visible').count(), 1);
  await page.click('#debug');
  assert.match(await click(page, 'continue'), /^stopped: breakpoint/);
  const pc = await page.textContent('[data-register=pc]');
  assert.equal(pc, `PC ${address.toString(16).padStart(4, '0')}`);
  // The line is marked in the editor, and the disassembly starts there.
  assert.equal(await page.textContent('.cm-stopped-line'), text.split('\n')[line - 1]);
  assert.match(await page.textContent('#disassembly .current'), new RegExp(`^${address.toString(16)}: `));
  // The frames are those of native tabdbg's backtrace there.
  const bt = spawnSync(path.join(path.dirname(tabrun), 'tabdbg'), ['--batch', '-ex', `break ${address.toString(16)}`, '-ex', 'continue', '-ex', 'bt', '--', '-h', 'countdown.hex'], { cwd: nativeAssemble(name, text, ['-g', 'countdown.dbg']).dir, encoding: 'utf8' });
  const nativeFrames = [...bt.stdout.matchAll(/^#(\d+) +([0-9a-f]{4}) in (\S+)/gm)].map((m) => `#${m[1]} ${m[2]} ${m[3]}`);
  assert.ok(nativeFrames.length >= 2, bt.stdout);
  const frames = (await page.textContent('#frames')).split('\n').map((l) => l.split(' ').slice(0, 3).join(' '));
  assert.deepEqual(frames, nativeFrames);
  // A screenshot of the page at the stop, for docs/web.md.
  await page.screenshot({ path: path.join(outDir, 'playground.png') });
  // On to the same breakpoint again, then to the end.
  assert.match(await click(page, 'continue'), /^stopped: breakpoint/);
  await clickGutter(page, line);
  assert.equal(await page.locator('.cm-breakpoint:visible').count(), 0);
  assert.match(await click(page, 'continue'), /^ended: power-off/);
  await page.done();
});

// The registers as the page shows them: { A: '35', PC: '2033', ... }.
async function pageRegisters(page) {
  const shown = await page.$$eval('[data-register]', (spans) => spans.map((s) => s.textContent));
  return Object.fromEntries(shown.map((t) => t.split(' ')));
}

// The registers that native tabdbg shows after `goto N` in a run of `hexName` to its end.
function nativeGoto(hexName, hex, n) {
  const dir = path.join(scratch, `dbg${++runs}`);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, hexName), hex);
  const tabdbg = path.join(path.dirname(tabrun), 'tabdbg');
  const r = spawnSync(tabdbg, ['--batch', '-ex', 'continue', '-ex', `goto ${n}`, '-ex', 'info registers', '--', '-h', hexName], { cwd: dir, encoding: 'utf8', input });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  // "A=35 B=00 ... X=0000 Y=0000" and "P=5c Q=00 R=59 DP=0000 PC=2033 (putc+2) C=0 Z=0"
  const lines = r.stdout.split('\n').filter((l) => /^A=|^P=/.test(l));
  assert.equal(lines.length, 2, r.stdout);
  const regs = {};
  for (const [, name, value] of lines.join(' ').matchAll(/([A-Z]+)=([0-9a-f]+)/g)) regs[name] = value;
  return regs;
}

test('time travel: reverse-next goes back one line, and the slider shows what tabdbg shows at goto N', async () => {
  const name = 'countdown.asm';
  const text = fs.readFileSync(path.join(sourceDir, 'examples', name), 'utf8');
  const line = lineOf(text, /^\s*DECA/);
  const page = await openPage();
  await openExample(page, name);
  await clickGutter(page, line);
  await page.click('#debug');
  assert.match(await click(page, 'continue'), /^stopped: breakpoint/);
  const atBreakpoint = await pageRegisters(page);
  assert.equal(await page.textContent('.cm-stopped-line'), text.split('\n')[line - 1]);
  assert.match(await click(page, 'next'), /^stopped: done/);
  assert.equal(await page.textContent('.cm-stopped-line'), text.split('\n')[line]);
  assert.notDeepEqual(await pageRegisters(page), atBreakpoint);
  // One line back: the machine as it was at the breakpoint, which is met again.
  assert.match(await click(page, 'reverse-next'), /^stopped: breakpoint 1 /);
  assert.equal(await page.textContent('.cm-stopped-line'), text.split('\n')[line - 1]);
  assert.deepEqual(await pageRegisters(page), atBreakpoint);
  // Run to the end, then move the slider over the recording.
  await clickGutter(page, line);
  assert.match(await click(page, 'continue'), /^ended: power-off/);
  const hexName = 'countdown.hex';
  const asm = nativeAssemble(name, text);
  const end = Number(await page.getAttribute('#history', 'max'));
  assert.ok(end > 100, `${end} instructions recorded`);
  for (const n of [5, 40, Math.floor(end / 2), end - 1]) {
    await page.evaluate(() => {
      document.getElementById('status').textContent = '';
    });
    await page.locator('#history').fill(String(n));
    await page.waitForFunction(() => /^stopped/.test(document.getElementById('status').textContent));
    assert.match(await page.textContent('#history-position'), new RegExp(`^instruction ${n} `));
    const shown = await pageRegisters(page);
    const native = nativeGoto(hexName, asm.hex, n);
    for (const [reg, value] of Object.entries(native)) {
      assert.equal(parseInt(shown[reg], 16), parseInt(value, 16), `goto ${n}: ${reg}`);
    }
  }
  await page.done();
});

test('a watch on internal RAM stops where the port changes, and Evaluate reads the machine', async () => {
  const page = await openPage();
  await openExample(page, 'countdown.asm');
  await page.click('#debug');
  await page.fill('#watch-address', 'i:5c');
  await page.click('#add-watch');
  assert.match(await page.textContent('#watches'), /^1: iram 5c\+1, 0 hit/);
  assert.match(await click(page, 'continue'), /^stopped: watch at /);
  const ev = await page.evaluate(() => window.playground.lastEvent);
  assert.equal(ev.watches.length, 1);
  assert.equal(ev.watches[0].access, 'changed');
  const port = Object.values(ev.watches[0].new)[0];
  assert.notEqual(Object.values(ev.watches[0].old)[0], port);
  // The port row and the expression engine agree with the watch's report.
  assert.match(await page.textContent('#ports'), new RegExp(`port A \\(5c\\) ${port.toString(16).padStart(2, '0')}`));
  await page.fill('#expression', 'iram[0x5c] + 1');
  await page.press('#expression', 'Enter');
  assert.equal(await page.textContent('#value'), `${port + 1} = $${(port + 1).toString(16)}`);
  await page.fill('#expression', '1 / 0');
  await page.press('#expression', 'Enter');
  assert.equal(await page.getAttribute('#value', 'class'), 'error');
  await page.done();
});

test('a shared link opens the same program in a fresh page', async () => {
  const page = await openPage();
  const files = { 'main.asm': '        .include "text.inc"\n        .org $2000\nstart:  LIA 0\n        LIP $5f\n        LIA $08\n        EXAM\n        OUTC\n', 'text.inc': '; included\nfive = 5\n' };
  await page.evaluate((f) => window.playground.setFiles(f), files);
  await page.click('#share');
  await page.waitForFunction(() => location.hash.startsWith('#files='));
  const link = await page.evaluate(() => location.href);
  await page.done();
  const fresh = await openPage(link.slice(base.length));
  assert.deepEqual(await fresh.evaluate(() => window.playground.files()), files);
  assert.deepEqual(await fresh.$$eval('#tabs button', (b) => b.map((x) => x.textContent)), ['main.asm', 'text.inc', '+']);
  assert.match(await click(fresh, 'run'), /^ended: power-off/);
  await fresh.done();
  // A damaged link, and one that inflates past 16 MB, open the default program instead.
  const huge = JSON.stringify({ 'a.asm': ' '.repeat(17 << 20) });
  const bomb = zlib.deflateRawSync(huge).toString('base64url');
  for (const hash of ['#files=AAAA', `#files=${bomb}`]) {
    const damaged = await openPage(hash);
    assert.deepEqual(Object.keys(await damaged.evaluate(() => window.playground.files())), ['hello.asm']);
    await damaged.done();
  }
});

test('an endless run: Stop ends it, and a trace stops at what the page keeps', async () => {
  const endless = '        .org $2000\nstart:  NOP\n        JRM start\n';
  const page = await openPage();
  await page.evaluate((text) => window.playground.setFiles({ 'endless.asm': text }), endless);
  await page.click('#run');
  await page.waitForFunction(() => window.playground.consoleText().includes("load 'endless.hex'"));
  await page.click('#stop');
  await page.waitForFunction(() => /^stopped: step limit/.test(document.getElementById('status').textContent));
  await page.selectOption('#trace', '3');
  assert.match(await click(page, 'run'), /^stopped: the output passed 64 MiB/);
  const kept = await page.evaluate(() => window.playground.traceText().length);
  assert.ok(kept > 64 << 20 && kept < 96 << 20, `${kept} bytes of trace kept`);
  await page.done();
});

// The whole page as a static host serves it, each file compressed with gzip -9.
function pageSize() {
  let total = 0;
  for (const f of fs.readdirSync(dist)) total += zlib.gzipSync(fs.readFileSync(path.join(dist, f)), { level: 9 }).length;
  return total;
}

test('the page, module included, is at most 1.5 MB compressed', () => {
  const size = pageSize();
  console.log(`web page: ${size} bytes with gzip -9`);
  assert.ok(size <= 1.5e6, `${size} bytes`);
});

// The mix of bench/mix.hex: untraced, in the page's Run and in native
// tabrun, each timed by its wall clock, the best of three runs of each, as
// bench/run times its runs.
test('speed: the page against native tabrun on the mix', { skip: !benchMode && 'measured by bench/run' }, async () => {
  const mix = fs.readFileSync(path.join(sourceDir, 'bench', 'mix.hex'), 'utf8');
  const instructions = 195449948;
  const page = await openPage();
  await page.evaluate((text) => window.playground.setFiles({ 'mix.hex': text }), mix);
  let nativeSeconds = Infinity;
  let pageSeconds = Infinity;
  for (let k = 0; k < 3; ++k) {
    const started = process.hrtime.bigint();
    const native = nativeRun({ 'mix.hex': mix }, ['-h', 'mix.hex']);
    nativeSeconds = Math.min(nativeSeconds, Number(process.hrtime.bigint() - started) / 1e9);
    assert.equal(native.status, 0);
    assert.match(await click(page, 'run'), /^ended: power-off/);
    const run = await page.evaluate(() => window.playground.lastRun);
    assert.equal(run.steps, instructions);
    assert.equal(await page.textContent('#console'), latin1(native.stdout));
    pageSeconds = Math.min(pageSeconds, run.ms / 1000);
  }
  const nativeRate = instructions / nativeSeconds;
  const pageRate = instructions / pageSeconds;
  console.log(`web_native_ips ${nativeRate.toFixed(0)}`);
  console.log(`web_page_ips ${pageRate.toFixed(0)}`);
  console.log(`web_ratio ${(pageRate / nativeRate).toFixed(3)}`);
  console.log(`web_size ${pageSize()}`);
  await page.done();
});
