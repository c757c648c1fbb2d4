// The diagnostics: the command line's own, for every file of the program,
// and those of a file that an open include changes.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');
const { tabasm, tempDir, writeFiles, uri, Client } = require('./support');

const severities = { error: 1, warning: 2, note: 3 };

// What tabasm prints for FILE, as values: every "file:line:col: severity:
// message" line, the notes after each diagnostic as its related places.
function commandLine(file) {
    const run = childProcess.spawnSync(tabasm, [file], { encoding: 'utf8' });
    const out = [];
    for (const line of run.stderr.split('\n')) {
        const m = /^(\/.*?):(\d+):(\d+): (error|warning|note): (.*)$/.exec(line);
        if (!m) continue;
        const d = { uri: uri(m[1]), line: Number(m[2]) - 1, character: Math.max(Number(m[3]) - 1, 0), message: m[5] };
        if (m[4] === 'note') {
            out[out.length - 1].related.push(d);
        } else {
            out.push({ ...d, severity: severities[m[4]], related: [] });
        }
    }
    return out;
}

// The server's diagnostics in the same shape, in the order of the files and lines.
function served(client) {
    const out = [];
    for (const [file, list] of client.diagnostics) {
        for (const d of list) {
            out.push({
                uri: file, line: d.range.start.line, character: d.range.start.character,
                message: d.message, severity: d.severity,
                related: (d.relatedInformation || []).map((r) => ({
                    uri: r.location.uri, line: r.location.range.start.line,
                    character: r.location.range.start.character, message: r.message,
                })),
            });
        }
    }
    return out;
}

const byPlace = (a, b) => (a.uri + ':' + String(a.line).padStart(6)).localeCompare(b.uri + ':' + String(b.line).padStart(6));

// The C++ string literals that follow one another from `at` in `text`, as one string.
function literals(text, at) {
    let value = '';
    const re = /\s*"((?:[^"\\]|\\.)*)"/y;
    re.lastIndex = at;
    for (let m; (m = re.exec(text));) {
        value += m[1].replace(/\\(x[0-9a-fA-F]{2}|.)/g, (_, e) => {
            if (e[0] === 'x') return String.fromCharCode(parseInt(e.slice(1), 16));
            return { n: '\n', t: '\t', r: '\r', 0: '\0' }[e] ?? e;
        });
    }
    return value;
}

// Every source of the assembler's tests that is written to a file, and
// every case of their tables of errors: what the table test below runs.
function assemblerCases() {
    const root = process.env.TABRUN_SOURCE_DIR;
    const files = {};
    const sources = [];
    for (const test of ['tests/asm/assembler_test.cpp', 'tests/tabasm/tabasm_e2e_test.cpp']) {
        const text = fs.readFileSync(path.join(root, test), 'utf8');
        for (const m of text.matchAll(/write\("([\w/.]+\.asm)",/g)) {
            files[m[1]] = literals(text, m.index + m[0].length);
        }
        // A table row: its source, then the list of what the assembler says.
        for (const m of text.matchAll(/\{((?:\s*"(?:[^"\\]|\\.)*")+)\s*,\s*\{\s*"(?:main|bad|warn)\.asm:/g)) {
            sources.push(literals(text, m.index + 1));
        }
        for (const m of text.matchAll(/const std::string source = /g)) {
            sources.push(literals(text, m.index + m[0].length));
        }
    }
    return { files, sources };
}

describe('diagnostics', function () {
    it('are the command line\'s for every error case of the assembler\'s tests', async function () {
        const { files, sources } = assemblerCases();
        assert.ok(sources.length >= 25, `the tables were read (${sources.length} cases)`);
        const programs = [...sources, ...Object.values(files)];
        const client = new Client();
        await client.initialize();
        let compared = 0;
        for (const [i, source] of programs.entries()) {
            const dir = path.join(tempDir(), `case${i}`);
            writeFiles(dir, { ...files, 'main.asm': source });
            const main = path.join(dir, 'main.asm');
            client.diagnostics.clear();
            await client.open(main);
            await client.settle();
            const expected = commandLine(main).sort(byPlace);
            assert.deepStrictEqual(served(client).sort(byPlace), expected, source);
            compared += expected.length;
            await client.connection.sendNotification('textDocument/didClose', { textDocument: { uri: uri(main) } });
        }
        assert.ok(compared >= 40, `${compared} diagnostics compared`);
        await client.close();
    });

    it('come from every file of the program, ranges on the word, notes as related places', async function () {
        const dir = tempDir();
        writeFiles(dir, {
            'main.asm': ' .org $2000\nstart: CALL putc\n .include "lib/io.asm"\n JP nowhere\n',
            'lib/io.asm': 'putc: LIP $5c\n LIA 300\n RET\n',
        });
        const client = new Client();
        await client.initialize();
        await client.open(path.join(dir, 'main.asm'));
        await client.settle();
        const main = client.diagnostics.get(uri(path.join(dir, 'main.asm')));
        const io = client.diagnostics.get(uri(path.join(dir, 'lib/io.asm')));
        assert.deepStrictEqual(main.map((d) => [d.message, d.range, d.severity, d.source]), [[
            "undefined symbol 'nowhere'",
            { start: { line: 3, character: 4 }, end: { line: 3, character: 11 } }, 1, 'tabasm',
        ]]);
        assert.strictEqual(io.length, 1);
        assert.strictEqual(io[0].message, 'value 300 does not fit in a byte (-128 to 255)');
        assert.deepStrictEqual(io[0].range, { start: { line: 1, character: 5 }, end: { line: 1, character: 8 } });
        assert.deepStrictEqual(io[0].relatedInformation, [{
            location: { uri: uri(path.join(dir, 'main.asm')), range: { start: { line: 2, character: 10 }, end: { line: 2, character: 11 } } },
            message: 'in the file included from here',
        }]);
        await client.close();
    });

    it('of the including file change with edits in an open include', async function () {
        const dir = tempDir();
        writeFiles(dir, {
            'main.asm': ' .org $2000\nstart: CALL putc\n .include "io.asm"\n',
            'io.asm': 'putc: LIP $5c\n RET\n',
        });
        const main = path.join(dir, 'main.asm');
        const io = path.join(dir, 'io.asm');
        const client = new Client();
        await client.initialize();
        await client.open(main);
        await client.open(io);
        await client.settle();
        assert.deepStrictEqual(client.diagnostics.get(uri(main)), []);
        // putc becomes putx in the buffer alone: the file on disk still has putc.
        await client.edit(io, [0, 3], [0, 4], 'x');
        await client.settle();
        assert.deepStrictEqual(client.diagnostics.get(uri(main)).map((d) => [d.message, d.range.start.line]),
            [["undefined symbol 'putc'; did you mean 'putx'?", 1]]);
        // Two edits in a row, the second undoing the first: nothing is left.
        await client.edit(io, [1, 0], [1, 0], ' LIA 999\n');
        await client.edit(io, [0, 3], [0, 4], 'c');
        await client.settle();
        assert.deepStrictEqual(client.diagnostics.get(uri(main)), []);
        assert.deepStrictEqual(client.diagnostics.get(uri(io)).map((d) => d.message),
            ['value 999 does not fit in a byte (-128 to 255)']);
        // Closed, the include is read from its file again.
        await client.connection.sendNotification('textDocument/didClose', { textDocument: { uri: uri(io) } });
        await client.settle();
        assert.deepStrictEqual(client.diagnostics.get(uri(io)), []);
        await client.close();
    });

    // Edits of any size anywhere, lines and UTF-16 pairs among them, leave
    // the buffer as the client has it: its diagnostics are those of the same
    // text opened afresh.
    it('after random edits are those of the edited text opened afresh', async function () {
        const dir = tempDir();
        const file = path.join(dir, 'main.asm');
        let text = ' .org $2000\nstart: LIA 1\n JP start\n';
        writeFiles(dir, { 'main.asm': text });
        const pieces = ['\n', ' NOP', ' JP x', 'é', '😀', 'y:', ' LIA 300', ' .db "', ';', ''];
        let seed = 12345;
        const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
        // A position in UTF-16 units, as the protocol counts, of a place in the text.
        const position = (offset) => {
            const before = text.slice(0, offset).split('\n');
            return [before.length - 1, before[before.length - 1].length];
        };
        const editing = new Client();
        await editing.initialize();
        await editing.open(file, text);
        for (let round = 0; round < 10; ++round) {
            for (let i = 0; i < 8; ++i) {
                // Offsets on UTF-16 boundaries that do not split a pair.
                const boundaries = [0];
                for (let j = 0; j < text.length; ++j) {
                    const c = text.charCodeAt(j);
                    if (!(c >= 0xdc00 && c <= 0xdfff)) boundaries.push(j);
                }
                boundaries.push(text.length);
                let from = boundaries[random(boundaries.length)];
                let to = boundaries[random(boundaries.length)];
                if (to < from) [from, to] = [to, from];
                if (to - from > 12) to = from;
                const piece = pieces[random(pieces.length)];
                await editing.edit(file, position(from), position(to), piece);
                text = text.slice(0, from) + piece + text.slice(to);
            }
            await editing.settle();
            const fresh = new Client();
            await fresh.initialize();
            await fresh.open(file, text);
            await fresh.settle();
            assert.deepStrictEqual(editing.diagnostics.get(uri(file)), fresh.diagnostics.get(uri(file)), text);
            await fresh.close();
        }
        await editing.close();
    });

    it('of an include that is not UTF-8 come with its bytes replaced', async function () {
        const dir = tempDir();
        writeFiles(dir, { 'main.asm': ' .include "raw.asm"\n NOP\n' });
        fs.writeFileSync(path.join(dir, 'raw.asm'), Buffer.from([0x20, 0xff, 0xfe, 0x41, 0x0a]));
        const client = new Client();
        await client.initialize();
        await client.open(path.join(dir, 'main.asm'));
        await client.settle();
        const raw = client.diagnostics.get(uri(path.join(dir, 'raw.asm')));
        assert.strictEqual(raw.length, 1);
        assert.match(raw[0].message, /\ufffd/);
        await client.close();
    });

    it('count characters in UTF-16 unless the client takes UTF-8', async function () {
        const dir = tempDir();
        writeFiles(dir, { 'main.asm': ' .db "é😀", nowhere\n' });
        for (const [capabilities, character] of [[{}, 12], [{ general: { positionEncodings: ['utf-8', 'utf-16'] } }, 15]]) {
            const client = new Client();
            const init = await client.initialize(capabilities);
            await client.open(path.join(dir, 'main.asm'));
            await client.settle();
            assert.strictEqual(init.capabilities.positionEncoding, character === 12 ? 'utf-16' : 'utf-8');
            assert.strictEqual(client.diagnostics.get(uri(path.join(dir, 'main.asm')))[0].range.start.character, character);
            await client.close();
        }
    });
});
