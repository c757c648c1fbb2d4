// Checks a packaged extension: the files an editor needs are in it, and its
// tabasm grammar names exactly the instruction table's mnemonics (ERR, the
// undefined opcodes' row, is no instruction and is not among them).
// usage: node check_extension.js VSIX INSTRUCTION_TABLE_HEADER
'use strict';

const assert = require('assert');
const fs = require('fs');
const yauzl = require('yauzl');

const [vsix, header] = process.argv.slice(2);

const table = fs.readFileSync(header, 'utf8');
const rows = [...table.matchAll(/X\(0x([0-9A-F]{2}),\s*\d+,\s*\w+,\s*"([A-Z]+)",/g)];
assert.strictEqual(rows.length, 256, 'the table has 256 rows');
const mnemonics = new Set(rows.map((r) => r[2]).filter((m) => m !== 'ERR'));

yauzl.open(vsix, { lazyEntries: true }, (error, zip) => {
    if (error) throw error;
    const files = {};
    zip.on('entry', (entry) => {
        zip.openReadStream(entry, (e, stream) => {
            if (e) throw e;
            const chunks = [];
            stream.on('data', (c) => chunks.push(c));
            stream.on('end', () => {
                files[entry.fileName] = Buffer.concat(chunks).toString();
                zip.readEntry();
            });
        });
    });
    zip.on('end', () => {
        for (const name of ['extension/package.json', 'extension/extension.js',
                            'extension/language-configuration.json',
                            'extension/hex-language-configuration.json',
                            'extension/syntaxes/tabasm.tmLanguage.json',
                            'extension/syntaxes/tabrun-hex.tmLanguage.json']) {
            assert.ok(name in files, `${name} is in the package`);
        }
        assert.ok(!Object.keys(files).some((n) => n.endsWith('.in') || n.endsWith('.cpp')),
                  'no build inputs in the package');
        const manifest = JSON.parse(files['extension/package.json']);
        assert.strictEqual(manifest.contributes.debuggers[0].type, 'tabrun');
        // The language server's client goes with the extension, and starts with a tabasm source.
        assert.ok('extension/node_modules/vscode-languageclient/package.json' in files,
                  'the language client is in the package');
        assert.ok(manifest.activationEvents.includes('onLanguage:tabasm'));
        assert.strictEqual(manifest.contributes.configuration.properties['tabrun.tabasmPath'].default, 'tabasm');
        const grammar = JSON.parse(files['extension/syntaxes/tabasm.tmLanguage.json']);
        const match = /\(\?:([A-Z|]+)\)/.exec(grammar.repository.mnemonic.match);
        assert.ok(match, 'the mnemonic pattern is an alternation of mnemonics');
        const listed = match[1].split('|');
        assert.strictEqual(new Set(listed).size, listed.length, 'each mnemonic once');
        assert.deepStrictEqual([...mnemonics].filter((m) => !listed.includes(m)), [],
                               'every mnemonic of the table is in the grammar');
        assert.deepStrictEqual(listed.filter((m) => !mnemonics.has(m)), [],
                               'the grammar has no mnemonic the table lacks');
        // Longest first, so that no mnemonic is taken for the start of a longer one.
        for (let i = 1; i < listed.length; ++i) {
            assert.ok(listed[i - 1].length >= listed[i].length, `${listed[i - 1]} before ${listed[i]}`);
        }
        console.log(`the package holds ${Object.keys(files).length} files; ` +
                    `the grammar lists all ${mnemonics.size} mnemonics`);
    });
    zip.readEntry();
});
