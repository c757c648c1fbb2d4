// Every number that a request carries is hostile until checked: offsets,
// counts, lines, columns, references and ids at the ends of what JSON can
// write are answered (a success or an error), never a crash, and the bytes
// past memory are never reached.
'use strict';

const { assert, fs, path, workDir, rawSession, framed, messages } = require('./support');

// Written into the JSON text as they are: most are past what a double holds.
// 2^63 - 8194 takes an address of 2000 to just below 2^63, where adding a
// count overflows.
const hostile = ['9223372036854775807', '9223372036854767614', '9223372036854775808', '-9223372036854775808',
                 '18446744073709551615', '-1', '4294967296', '-4294967297', '65535', '65536',
                 '-65536', '131073', '1e308', '-1e308', '0.5'];

// Each request of the table with `v` in every numeric place it has.
const requests = (v) => [
    ['readMemory', { memoryReference: '0x2000', offset: v, count: v }],
    ['readMemory', { memoryReference: '0xfff0', offset: v, count: 32 }],
    ['writeMemory', { memoryReference: '0x2000', offset: v, data: 'AAAA' }],
    ['writeMemory', { memoryReference: '0xfffe', offset: v, data: 'AAAA', allowPartial: true }],
    ['disassemble', { memoryReference: '0x2000', offset: v, instructionOffset: v,
                      instructionCount: 4 }],
    ['setInstructionBreakpoints', { breakpoints: [{ instructionReference: '0x2000', offset: v }] }],
    ['setBreakpoints', { source: { path: 'printer.hex' }, breakpoints: [{ line: v, column: v }] }],
    ['setFunctionBreakpoints', { breakpoints: [{ name: 'putc', hitCondition: `>= ${v}` }] }],
    ['stackTrace', { threadId: v, startFrame: v, levels: v }],
    ['scopes', { frameId: v }],
    ['variables', { variablesReference: v, start: v, count: v }],
    ['setVariable', { variablesReference: v, name: 'A', value: '1' }],
    ['dataBreakpointInfo', { variablesReference: v, name: 'A' }],
    ['setDataBreakpoints', { breakpoints: [{ dataId: `memory:2000:${v}` },
                                           { dataId: `iram:ff:${v}` }] }],
    ['evaluate', { expression: 'print $pc', frameId: v }],
    ['completions', { text: 'brea', column: v, line: v }],
    ['next', { threadId: v }],
];

// One session: stopped on entry, then every request of the table with each
// hostile number, then disconnect.
function hostileSession(dir) {
    let seq = 0;
    let input = '';
    const send = (command, args) => {
        // "@@N@@" stands for the number N, written into the text unquoted.
        const text = JSON.stringify({ seq: ++seq, type: 'request', command, arguments: args })
            .replace(/"@@([^@]*)@@"/g, '$1');
        input += framed(text);
        return seq;
    };
    send('initialize', { adapterID: 'tabrun' });
    send('launch', { args: ['-h', path.join(dir, 'printer.hex')], stopOnEntry: true });
    send('configurationDone', {});
    const asked = new Map();
    for (const v of hostile) {
        for (const [command, args] of requests(`@@${v}@@`)) {
            const text = JSON.stringify(args).replace(/@@([^@]*)@@/g, v);
            asked.set(send(command, args), `${command} ${text}`);
        }
    }
    // What the table's writes and breakpoints left behind is still sound.
    const check = send('readMemory', { memoryReference: '0', count: 65536 });
    send('disconnect', {});
    return { run: rawSession(input, 60000), asked, check };
}

describe('hostile numbers', function () {
    it('are answered for every request that takes one', function () {
        this.timeout(120000);
        const dir = workDir();
        try {
            const { run, asked, check } = hostileSession(dir);
            assert.strictEqual(run.signal, null, `no crash: ${run.stderr}`);
            assert.strictEqual(run.status, 0, run.stderr);
            const replies = new Map(messages(run.stdout).filter((m) => m.type === 'response')
                .map((m) => [m.request_seq, m]));
            for (const [seq, what] of asked) assert.ok(replies.has(seq), `an answer to ${what}`);
            const memory = Buffer.from(replies.get(check).body.data, 'base64');
            assert.strictEqual(memory.length, 65536);
            // A write past the end wrote nothing there: only 2000's own
            // offsets within memory could take the zeros.
            for (const [seq, what] of asked) {
                const reply = replies.get(seq);
                if (what.startsWith('readMemory') && reply.success) {
                    const body = reply.body;
                    const data = Buffer.from(body.data, 'base64');
                    assert.ok(parseInt(body.address, 16) + data.length <= 65536, what);
                    assert.ok(body.unreadableBytes >= 0, what);
                }
                if (what.startsWith('writeMemory') && reply.success) {
                    assert.ok(reply.body.bytesWritten <= 4, what);
                }
            }
        } finally {
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });

    it('wrap or clamp as the addresses do', () => {
        const dir = workDir();
        try {
            const at = (command, args) =>
                framed(JSON.stringify({ seq: 4, type: 'request', command, arguments: args })
                    .replace(/"@@([^@]*)@@"/g, '$1'));
            const table = [
                // An offset of 2^64 - 1 moves one byte back, as -1 does, and
                // one of 1 - 2^63 one byte on.
                [at('disassemble', { memoryReference: '0x2000', offset: '@@18446744073709551615@@',
                                     instructionCount: 1 }),
                 (body) => assert.strictEqual(body.instructions[0].address, '0x1fff')],
                [at('setInstructionBreakpoints', { breakpoints: [
                    { instructionReference: '0x2000', offset: '@@-9223372036854775807@@' }] }),
                 (body) => assert.strictEqual(body.breakpoints[0].instructionReference, '0x2001')],
                // Far past either end: nothing is readable.
                [at('readMemory', { memoryReference: '0x2000', offset: '@@9223372036854775807@@',
                                    count: 16 }),
                 (body) => assert.deepStrictEqual([body.data, body.unreadableBytes], ['', 16])],
                [at('readMemory', { memoryReference: '0x2000', offset: '@@-9223372036854775808@@',
                                    count: 16 }),
                 (body) => assert.deepStrictEqual([body.data, body.unreadableBytes], ['', 16])],
                // Every instruction there is, and no more.
                [at('disassemble', { memoryReference: '0', instructionCount: '@@1e308@@' }),
                 (body) => assert.strictEqual(body.instructions.length, 65536)],
            ];
            for (const [input, check] of table) {
                const run = rawSession(
                    framed(JSON.stringify({ seq: 1, type: 'request', command: 'initialize',
                                            arguments: {} })) +
                    framed(JSON.stringify({ seq: 2, type: 'request', command: 'launch', arguments:
                        { args: ['-h', path.join(dir, 'printer.hex')], stopOnEntry: true } })) +
                    framed(JSON.stringify({ seq: 3, type: 'request', command: 'configurationDone',
                                            arguments: {} })) + input);
                const reply = messages(run.stdout).find((m) => m.request_seq === 4);
                assert.ok(reply && reply.success, input);
                check(reply.body);
            }
            // A write far past the end is refused, not wrapped.
            const run = rawSession(
                framed(JSON.stringify({ seq: 1, type: 'request', command: 'launch', arguments:
                    { args: ['-h', path.join(dir, 'printer.hex')] } })) +
                framed('{"seq": 2, "type": "request", "command": "writeMemory", "arguments": ' +
                       '{"memoryReference": "0x2000", "offset": 9223372036854775807, ' +
                       '"data": "AAAA"}}'));
            const reply = messages(run.stdout).find((m) => m.request_seq === 2);
            assert.strictEqual(reply.success, false);
            assert.match(reply.message, /past the end of memory/);
        } finally {
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });
});
