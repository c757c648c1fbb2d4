// Shared pieces of the DAP suite: where the built programs are, small hex
// source programs in a temporary directory, and a raw client for what the
// protocol's own client will not send.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const tabdbg = process.env.TABDBG;
const tabdis = process.env.TABDIS;
const tabasm = process.env.TABASM;
if (!tabdbg || !tabdis || !tabasm) throw new Error('TABDBG, TABDIS and TABASM name the built programs');

// A program that prints "xy" and a newline through a subroutine and switches
// the machine off, with a table of 16 bytes after it.
const printer = `
:port_a .equ:5C
:port_c .equ:5F
:stack  .equ:5B
.addr:2000
.exec:2000
:start
    02 Lstack 32        ; LIA stack, STR
    02 "x"              ; LIA 'x'
    78 *putc            ; CALL putc
    02 "y"
    78 *putc
    02 0A
    78 *putc
:off
    12 Lport_c 02 08 DB DF
:putc
    12 Lport_a DB 5D DB 37
:table
    "0123456789abcdef"
`;

// Copies its input to its output until the input ends (ff), then switches off.
const echo = `
.addr:2000
.exec:2000
    12 5C
:next
    4C 67 FF 38 @done DB 5D 2D @next
:done
    12 5F 02 08 DB DF
`;

// Runs for ever.
const spin = `
.addr:2000
.exec:2000
:spin
    4D 4D 2D @spin          ; NOP, NOP, JRM spin
`;

// Ends on an undefined opcode: status 1.
const broken = `
.addr:2000
.exec:2000
    02 41 12 5C DB 5D
    16
`;

// A tabasm program: "*" three times, a subroutine call a pass. The line
// numbers matter to the tests.
const stars = `; prints "*" three times, a subroutine call a pass, then switches off
port_a = $5c
port_c = $5f
        .org $2000
        .exec start
start:  LIA $5b
        STR
        LIA 3
loop:   CALL star
        DECA
        JRNZM loop
        LIP port_c
        LIA 8
        EXAM
        OUTC

star:   PUSH
        LIA '*'
        LIP port_a
        EXAM
        OUTA
        POP
        RET
`;

function workDir() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tabdbg-dap-'));
    fs.writeFileSync(path.join(dir, 'printer.hex'), printer);
    fs.writeFileSync(path.join(dir, 'echo.hex'), echo);
    fs.writeFileSync(path.join(dir, 'broken.hex'), broken);
    fs.writeFileSync(path.join(dir, 'spin.hex'), spin);
    fs.writeFileSync(path.join(dir, 'stars.asm'), stars);
    childProcess.execFileSync(tabasm, ['-o', 'stars.hex', '-g', 'stars.dbg', 'stars.asm'],
                              { cwd: dir });
    return dir;
}

function client() {
    const dc = new DebugClient(tabdbg, '--dap', 'tabrun');
    dc.defaultTimeout = 10000;
    return dc;
}

// Collects the output events of a category.
function collectOutput(dc, category) {
    const seen = { text: '' };
    dc.on('output', (event) => {
        if (event.body.category === category) seen.text += event.body.output;
    });
    return seen;
}

async function registers(dc) {
    const frames = await dc.stackTraceRequest({ threadId: 1 });
    const scopes = await dc.scopesRequest({ frameId: frames.body.stackFrames[0].id });
    const scope = scopes.body.scopes.find((s) => s.name === 'Registers');
    const vars = await dc.variablesRequest({ variablesReference: scope.variablesReference });
    return Object.fromEntries(vars.body.variables.map((v) => [v.name, v.value]));
}

async function pc(dc) {
    const frames = await dc.stackTraceRequest({ threadId: 1 });
    return frames.body.stackFrames[0].instructionPointerReference;
}

// Runs tabdbg --dap with `input` on its standard input: its exit status,
// standard output and standard error.
function rawSession(input, timeout = 10000) {
    const run = childProcess.spawnSync(tabdbg, ['--dap'], { input, timeout, maxBuffer: 1 << 28 });
    return { status: run.status, signal: run.signal, stdout: run.stdout.toString('latin1'),
             stderr: run.stderr.toString() };
}

function framed(body) {
    return `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
}

// The bodies of the messages in a DAP byte stream.
function messages(stream) {
    const out = [];
    let rest = stream;
    for (;;) {
        const match = /^Content-Length: (\d+)\r\n\r\n/.exec(rest);
        if (!match) break;
        const start = match[0].length;
        const length = Number(match[1]);
        out.push(JSON.parse(Buffer.from(rest, 'latin1').subarray(start, start + length).toString()));
        rest = rest.substring(start + length);
    }
    assert.strictEqual(rest, '', 'the stream ends with a whole message');
    return out;
}

module.exports = { assert, childProcess, fs, path, tabdbg, tabdis, workDir, client, collectOutput,
                   registers, pc, rawSession, framed, messages };
