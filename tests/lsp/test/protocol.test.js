// The protocol's errors: what comes before initialize, malformed messages,
// unknown methods and bad parameters each get their error, and the server
// goes on; a stream that is no longer framed ends it with a reason.
'use strict';

const assert = require('assert');
const path = require('path');
const { RawServer, Client, tempDir, uri, lsp } = require('./support');

const request = (id, method, params) => ({ jsonrpc: '2.0', id, method, params });

describe('the protocol', function () {
    it('answers every bad message with its error and keeps serving', async function () {
        const s = new RawServer();
        s.send(request(1, 'textDocument/hover', { textDocument: { uri: 'file:///x.asm' }, position: { line: 0, character: 0 } }));
        assert.strictEqual((await s.next()).error.code, -32002, 'a request before initialize');
        s.send({ jsonrpc: '2.0', method: 'textDocument/didOpen', params: { textDocument: { uri: 'file:///x.asm', text: ' FOO' } } });
        s.send(request(2, 'initialize', { capabilities: {} }));
        const init = await s.next();
        assert.strictEqual(init.id, 2, 'a notification before initialize is dropped');
        assert.ok(init.result.capabilities.hoverProvider);
        s.send(request(3, 'initialize', { capabilities: {} }));
        assert.strictEqual((await s.next()).error.code, -32600, 'a second initialize');

        const cases = [
            ['{"jsonrpc": "2.0", "id": 4, "method": ', -32700, null],
            ['[1, 2]', -32600, null],
            ['"text"', -32600, null],
            [{ jsonrpc: '2.0', id: 5 }, -32600, 5],
            [{ jsonrpc: '2.0', id: {}, method: 'shutdown' }, -32600, null],
            [{ jsonrpc: '1.0', id: 6, method: 'shutdown' }, -32600, 6],
            [{ jsonrpc: '2.0', id: 7, method: 17 }, -32600, 7],
            [request(8, 'textDocument/unheardOf', {}), -32601, 8],
            [request(9, 'textDocument/hover', { textDocument: { uri: 'file:///x.asm' }, position: { line: 'one', character: 0 } }), -32602, 9],
            [request(10, 'textDocument/hover', { position: { line: 0, character: 0 }, textDocument: 3 }), -32602, 10],
            [request(11, 'textDocument/hover', 5), -32602, 11],
            [request(12, 'textDocument/definition', { textDocument: { uri: 'file:///x.asm' }, position: { line: -1, character: 0 } }), -32602, 12],
        ];
        for (const [body, code, id] of cases) {
            s.send(body);
            const answer = await s.next();
            assert.strictEqual(answer.error && answer.error.code, code, JSON.stringify(body));
            assert.strictEqual(answer.id, id, JSON.stringify(body));
        }
        // Unknown notifications, and bad ones, are dropped without an answer.
        s.send({ jsonrpc: '2.0', method: '$/unheardOf', params: {} });
        s.send({ jsonrpc: '2.0', method: 'textDocument/didChange', params: { textDocument: 4 } });
        s.send({ jsonrpc: '2.0', method: 'textDocument/didOpen', params: { textDocument: { uri: 'file:///x.asm', text: ' FOO\n' } } });
        s.send(request(13, 'textDocument/hover', { textDocument: { uri: 'file:///x.asm' }, position: { line: 0, character: 1 } }));
        const published = await s.next();
        assert.strictEqual(published.method, 'textDocument/publishDiagnostics');
        assert.strictEqual(published.params.diagnostics[0].message, "unknown instruction 'FOO'");
        assert.strictEqual((await s.next()).id, 13);
        s.send(request(14, 'shutdown'));
        assert.strictEqual((await s.next()).result, null);
        s.send(request(15, 'textDocument/hover', {}));
        assert.strictEqual((await s.next()).error.code, -32600, 'a request after shutdown');
        s.send({ jsonrpc: '2.0', method: 'exit' });
        assert.strictEqual(await s.exited, 0);
    });

    it('ends with status 1 on exit without shutdown, and when the client leaves', async function () {
        const s = new RawServer();
        s.send({ jsonrpc: '2.0', method: 'exit' });
        assert.strictEqual(await s.exited, 1);
        const left = new RawServer();
        left.process.stdin.end();
        assert.strictEqual(await left.exited, 1);
    });

    it('refuses a change that makes a document larger than 16 MiB, and keeps the text', async function () {
        const client = new Client();
        const logged = [];
        client.connection.onNotification(lsp.LogMessageNotification.type, (m) => logged.push(m.message));
        await client.initialize();
        const file = path.join(tempDir(), 'big.asm');
        const filler = ('; ' + 'x'.repeat(1021) + '\n').repeat(15 * 1024);  // 15 MiB of comments
        await client.open(file, ' JP nowhere\n' + filler);
        await client.edit(file, [1, 0], [1, 0], filler.slice(0, 2 << 20));
        await client.edit(file, [0, 0], [0, 0], 'x:');
        await client.settle();
        assert.strictEqual(logged.length, 1);
        assert.match(logged[0], /larger than 16 MiB is not applied/);
        // The refused change left the text alone; the next one was applied.
        const d = client.diagnostics.get(uri(file));
        assert.deepStrictEqual(d.map((e) => [e.message, e.range.start.character]), [["undefined symbol 'nowhere'", 6]]);
        await client.close();
    });

    // A stream that cannot be read as messages any more: the server says why and ends.
    const broken = [
        ['a header without Content-Length', 'X-Other: 1\r\n\r\n{}', /without Content-Length/],
        ['a Content-Length past the bound', 'Content-Length: 999999999\r\n\r\n', /bad Content-Length/],
        ['a header line past the bound', 'Content-Type: ' + 'x'.repeat(5000), /header line longer/],
        ['a body cut short', 'Content-Length: 100\r\n\r\n{"jsonrpc"', /inside a message body/],
    ];
    for (const [what, bytes, reason] of broken) {
        it(`ends with status 1 and a reason on ${what}`, async function () {
            const s = new RawServer();
            s.write(bytes);
            s.process.stdin.end();
            assert.strictEqual(await s.exited, 1);
            assert.match(s.stderr, reason);
        });
    }
});
