// Each request on a program of two files with an include and a macro; the
// answers are the assembler's: its names, its scopes, its line map.
'use strict';

const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { tempDir, writeFiles, uri, Client, lsp } = require('./support');

// Line numbers matter to the tests (0-based in the protocol).
const mainText = [
    '; prints x, three times',           // 0
    '        .org $2000',                // 1
    '        .include "io.asm"',         // 2
    'count = 3',                         // 3
    'start:  LIA count',                 // 4
    '.loop:  out \'x\'',                 // 5
    '        DECA',                      // 6
    '        JRNZM .loop',               // 7
    '        JP start.loop',             // 8
    '.if count > 2',                     // 9
    '        NOP',                       // 10
    '.endif',                            // 11
    '.rept 2',                           // 12
    '        NOP',                       // 13
    '.endr',                             // 14
    '        .exec start',               // 15
    '        CALL putc',                 // 16
    '',
].join('\n');
const ioText = [
    '.macro out ch',                     // 0
    '        LIA ch',                    // 1
    '        CALL putc',                 // 2
    '.endm',                             // 3
    'putc:   LIP $5c',                   // 4
    '        EXAM',                      // 5
    '        RET',                       // 6
    '',
].join('\n');

describe('requests', function () {
    let dir, main, io, client, capabilities;
    before(async function () {
        dir = tempDir();
        writeFiles(dir, { 'main.asm': mainText, 'io.asm': ioText });
        main = path.join(dir, 'main.asm');
        io = path.join(dir, 'io.asm');
        client = new Client();
        ({ capabilities } = await client.initialize());
        await client.open(main);
        await client.open(io);
        await client.settle();
        assert.deepStrictEqual(client.diagnostics.get(uri(main)), [], 'the fixture assembles');
    });
    after(async function () { await client.close(); });

    const range = (line, from, to) => ({ start: { line, character: from }, end: { line, character: to } });
    const at = (file, line, from, to) => ({ uri: uri(file), range: range(line, from, to) });

    it('hover: a mnemonic\'s row of the instruction reference', async function () {
        const h = await client.at(lsp.HoverRequest.type, main, 4, 9);
        const reference = fs.readFileSync(path.join(process.env.TABRUN_SOURCE_DIR, 'docs/instructions.md'), 'utf8');
        const row = reference.split('\n').find((l) => l.startsWith('| LIA |'));
        assert.ok(h.contents.value.includes(row.slice('| LIA '.length)), h.contents.value);
        assert.match(h.contents.value, /^\*\*LIA\*\* — Immediate loads/);
        assert.deepStrictEqual(h.range, range(4, 8, 11));
        // In a macro's body, before the words its arguments change.
        const inMacro = await client.at(lsp.HoverRequest.type, io, 1, 9);
        assert.strictEqual(inMacro.contents.value, h.contents.value);
        assert.strictEqual(await client.at(lsp.HoverRequest.type, io, 1, 13), null, 'a parameter');
    });

    it('hover: a symbol\'s value, kind and definition, a macro\'s definition', async function () {
        const constant = await client.at(lsp.HoverRequest.type, main, 4, 13);
        assert.strictEqual(constant.contents.value, 'constant **count** = 3 ($0003)\n\ndefined at main.asm:4');
        const label = await client.at(lsp.HoverRequest.type, io, 2, 14);
        assert.strictEqual(label.contents.value, 'label (code) **putc** = $2000\n\ndefined at io.asm:5');
        const local = await client.at(lsp.HoverRequest.type, main, 7, 16);
        assert.match(local.contents.value, /^local label \(code\) \*\*start\.loop\*\* = \$2006/);
        const macro = await client.at(lsp.HoverRequest.type, main, 5, 9);
        assert.ok(macro.contents.value.includes('```tabasm\n' + ioText.split('\n').slice(0, 4).join('\n') + '\n```'),
            macro.contents.value);
        assert.strictEqual(await client.at(lsp.HoverRequest.type, main, 0, 3), null, 'a comment');
        const directive = await client.at(lsp.HoverRequest.type, main, 2, 10);
        assert.strictEqual(directive.contents.value, '```tabasm\n.include "file"\n```\n' +
            'the lines of file, found beside the including file, then in the -I folders');
        const conditional = await client.at(lsp.HoverRequest.type, main, 9, 1);
        assert.match(conditional.contents.value, /^```tabasm\n\.if condition\n```/);
    });

    it('definition: of a local label, of a label in an include, of a macro', async function () {
        assert.deepStrictEqual(await client.at(lsp.DefinitionRequest.type, main, 7, 17), at(main, 5, 0, 5));
        assert.deepStrictEqual(await client.at(lsp.DefinitionRequest.type, main, 8, 17), at(main, 5, 0, 5),
            'start.loop names the local label .loop');
        assert.deepStrictEqual(await client.at(lsp.DefinitionRequest.type, main, 8, 12), at(main, 4, 0, 5),
            'start of start.loop names the label start');
        assert.deepStrictEqual(await client.at(lsp.DefinitionRequest.type, io, 2, 16), at(io, 4, 0, 4));
        assert.deepStrictEqual(await client.at(lsp.DefinitionRequest.type, main, 5, 8), at(io, 0, 7, 10));
    });

    it('references and highlights: every use, across the include', async function () {
        const refs = await client.at(lsp.ReferencesRequest.type, main, 4, 12, { context: { includeDeclaration: true } });
        assert.deepStrictEqual(refs, [at(main, 3, 0, 5), at(main, 4, 12, 17), at(main, 9, 4, 9)]);
        const loop = await client.at(lsp.ReferencesRequest.type, main, 5, 2, { context: { includeDeclaration: false } });
        assert.deepStrictEqual(loop, [at(main, 7, 14, 19), at(main, 8, 17, 21)]);
        const highlights = await client.at(lsp.DocumentHighlightRequest.type, main, 5, 2);
        assert.deepStrictEqual(highlights.map((h) => [h.range.start.line, h.kind]), [[5, 3], [7, 2], [8, 2]]);
    });

    it('rename: a label across the include, a local label, and only names', async function () {
        assert.deepStrictEqual(await client.at(lsp.PrepareRenameRequest.type, io, 4, 1),
            { range: range(4, 0, 4), placeholder: 'putc' });
        assert.strictEqual(await client.at(lsp.PrepareRenameRequest.type, main, 6, 9), null, 'a mnemonic');
        const edit = await client.at(lsp.RenameRequest.type, main, 16, 14, { newName: 'emit' });
        assert.deepStrictEqual(Object.keys(edit.changes).sort(), [uri(io), uri(main)].sort());
        assert.deepStrictEqual(edit.changes[uri(io)].map((e) => [e.range, e.newText]),
            [[range(4, 0, 4), 'emit'], [range(2, 13, 17), 'emit']]);
        assert.deepStrictEqual(edit.changes[uri(main)].map((e) => [e.range, e.newText]),
            [[range(16, 13, 17), 'emit']]);
        const local = await client.at(lsp.RenameRequest.type, main, 7, 16, { newName: 'again' });
        assert.deepStrictEqual(local.changes[uri(main)].map((e) => [e.range, e.newText]),
            [[range(5, 0, 5), '.again'], [range(7, 14, 19), '.again'], [range(8, 17, 21), 'again']]);
        const constant = await client.at(lsp.RenameRequest.type, main, 3, 1, { newName: 'times' });
        assert.strictEqual(constant.changes[uri(main)].length, 3);
        await assert.rejects(client.at(lsp.RenameRequest.type, main, 3, 1, { newName: '1st' }),
            (e) => e.code === -32803 && /not a name/.test(e.message));
        await assert.rejects(client.at(lsp.RenameRequest.type, main, 3, 1, { newName: 'putc' }),
            (e) => e.code === -32803 && /'putc' is already defined/.test(e.message));
    });

    it('a rename applied to the buffers assembles to the same program', async function () {
        const edit = await client.at(lsp.RenameRequest.type, main, 4, 1, { newName: 'begin' });
        const renamed = new Client();
        await renamed.initialize();
        const texts = { [uri(main)]: mainText, [uri(io)]: ioText };
        for (const [file, edits] of Object.entries(edit.changes)) {
            const lines = texts[file].split('\n');
            for (const e of [...edits].sort((a, b) => b.range.start.character - a.range.start.character)) {
                const l = lines[e.range.start.line];
                lines[e.range.start.line] = l.slice(0, e.range.start.character) + e.newText + l.slice(e.range.end.character);
            }
            texts[file] = lines.join('\n');
        }
        assert.ok(texts[uri(main)].includes('JP begin.loop'));
        await renamed.open(main, texts[uri(main)]);
        await renamed.settle();
        assert.deepStrictEqual(renamed.diagnostics.get(uri(main)), []);
        await renamed.close();
    });

    it('document and workspace symbols: labels with their local labels, macros, constants', async function () {
        const symbols = await client.request(lsp.DocumentSymbolRequest.type, { textDocument: { uri: uri(main) } });
        assert.deepStrictEqual(symbols.map((s) => [s.name, s.kind, (s.children || []).map((c) => c.name)]),
            [['count', lsp.SymbolKind.Constant, []], ['start', lsp.SymbolKind.Method, ['loop']]]);
        const ioSymbols = await client.request(lsp.DocumentSymbolRequest.type, { textDocument: { uri: uri(io) } });
        assert.deepStrictEqual(ioSymbols.map((s) => [s.name, s.kind]),
            [['putc', lsp.SymbolKind.Method], ['out', lsp.SymbolKind.Function]]);
        assert.deepStrictEqual(ioSymbols[1].range, { start: { line: 0, character: 0 }, end: { line: 3, character: 0 } });
        const found = await client.request(lsp.WorkspaceSymbolRequest.type, { query: 'LOO' });
        assert.deepStrictEqual(found.map((s) => [s.name, s.containerName, s.location.uri]),
            [['start.loop', 'start', uri(main)]]);
    });

    it('completion: mnemonics with operand snippets, names in scope, inside a macro\'s body', async function () {
        const items = await client.at(lsp.CompletionRequest.type, io, 1, 10);
        const byLabel = new Map(items.map((i) => [i.label, i]));
        assert.strictEqual(byLabel.get('LIA').insertText, 'LIA ${1:n}');
        assert.strictEqual(byLabel.get('SET').insertText, 'SET ${1:count}, ${2:target}');
        assert.strictEqual(byLabel.get('NOP').insertText, 'NOP');
        assert.ok(!byLabel.has('ERR'), 'the undefined opcodes\' row is no mnemonic');
        for (const d of ['.org', '.macro', '.endm', '.incbin', '.assert']) assert.ok(byLabel.has(d), d);
        assert.strictEqual(byLabel.get('.incbin').detail, '.incbin "file" [, offset [, length]]');
        for (const name of ['putc', 'count', 'start', 'out']) assert.ok(byLabel.has(name), name);
        assert.strictEqual(byLabel.get('out').insertText, 'out ${1:ch}');
        assert.ok(!byLabel.has('.loop'), 'a local label of another scope');
        const inScope = await client.at(lsp.CompletionRequest.type, main, 7, 14);
        assert.ok(inScope.some((i) => i.label === '.loop'));
    });

    it('inlay hints: each line\'s address and bytes, as the listing has them', async function () {
        const hints = await client.request(lsp.InlayHintRequest.type,
            { textDocument: { uri: uri(main) }, range: { start: { line: 2, character: 0 }, end: { line: 30, character: 0 } } });
        const shown = new Map(hints.map((h) => [h.position.line, h.label.trim()]));
        assert.strictEqual(shown.get(4), '2004  02 03');
        assert.strictEqual(shown.get(5), '2006', 'a macro call: its address, its bytes on its body\'s lines');
        assert.strictEqual(shown.get(7), '200c  29 07');
        assert.ok(!shown.has(0) && !shown.has(1), 'before the range');
    });

    it('semantic tokens: labels, constants, macros and mnemonics apart', async function () {
        const { data } = await client.request(lsp.SemanticTokensRequest.type, { textDocument: { uri: uri(main) } });
        const types = capabilities.semanticTokensProvider.legend.tokenTypes;
        const tokens = [];
        for (let i = 0, line = 0, start = 0; i < data.length; i += 5) {
            line += data[i];
            start = data[i] === 0 ? start + data[i + 1] : data[i + 1];
            tokens.push([line, mainText.split('\n')[line].substr(start, data[i + 2]), types[data[i + 3]]]);
        }
        assert.deepStrictEqual(tokens.filter((t) => t[0] === 4),
            [[4, 'start', 'label'], [4, 'LIA', 'keyword'], [4, 'count', 'variable']]);
        assert.deepStrictEqual(tokens.filter((t) => t[0] === 5), [[5, '.loop', 'label'], [5, 'out', 'macro']]);
    });

    it('folding ranges: macros, .if blocks and .rept', async function () {
        const folds = (file) => client.request(lsp.FoldingRangeRequest.type, { textDocument: { uri: uri(file) } });
        assert.deepStrictEqual((await folds(main)).map((f) => [f.startLine, f.endLine]), [[9, 11], [12, 14]]);
        assert.deepStrictEqual((await folds(io)).map((f) => [f.startLine, f.endLine]), [[0, 3]]);
    });
});
