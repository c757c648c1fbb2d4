// A client that leaves ends its session, however soon after the program
// starts running: by disconnect or by closing its side, on standard input
// and output or on the port. A burst of requests sent without waiting is
// answered in order, and ends.
'use strict';

const net = require('net');
const { assert, childProcess, fs, path, tabdbg, workDir, framed, messages } = require('./support');

const request = (seq, command, args = {}) =>
    framed(JSON.stringify({ seq, type: 'request', command, arguments: args }));

// Up to configurationDone, with a program that runs for ever.
const start = (dir) =>
    request(1, 'initialize', { adapterID: 'tabrun' }) +
    request(2, 'launch', { args: ['-h', path.join(dir, 'spin.hex')] }) +
    request(3, 'configurationDone');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const delays = [0, 1, 10];
const rounds = 8;

describe('leaving', function () {
    let dir;
    before(() => { dir = workDir(); });
    after(() => fs.rmSync(dir, { recursive: true, force: true }));

    for (const how of ['disconnect', 'end of input']) {
        it(`ends the session on ${how}, 0, 1 and 10 ms after configurationDone (stdio)`, async () => {
            for (const delay of delays) {
                for (let round = 0; round < rounds; ++round) {
                    const server = childProcess.spawn(tabdbg, ['--dap']);
                    let out = '';
                    server.stdout.on('data', (data) => { out += data.toString('latin1'); });
                    const ended = new Promise((resolve) => server.on('exit', (status, signal) =>
                        resolve({ status, signal })));
                    server.stdin.write(start(dir));
                    await sleep(delay);
                    if (how === 'disconnect') server.stdin.write(request(4, 'disconnect'));
                    server.stdin.end();
                    const { status, signal } = await ended;
                    assert.deepStrictEqual([status, signal], [0, null], `after ${delay} ms`);
                    const replies = messages(out).filter((m) => m.type === 'response');
                    assert.ok(replies.every((m) => m.success), out);
                    assert.deepStrictEqual(replies.map((m) => m.request_seq),
                                           how === 'disconnect' ? [1, 2, 3, 4] : [1, 2, 3]);
                }
            }
        });

        it(`ends the session on ${how}, 0, 1 and 10 ms after configurationDone (port)`, async () => {
            const server = childProcess.spawn(tabdbg, ['--dap-port', '0']);
            try {
                const port = await new Promise((resolve, reject) => {
                    let text = '';
                    server.stderr.on('data', (data) => {
                        text += data;
                        const found = /listening on 127\.0\.0\.1:(\d+)/.exec(text);
                        if (found) resolve(Number(found[1]));
                    });
                    server.on('exit', () => reject(new Error(`tabdbg ended: ${text}`)));
                });
                // Each client is served only once the one before has left.
                for (const delay of delays) {
                    for (let round = 0; round < rounds; ++round) {
                        const socket = net.createConnection(port, '127.0.0.1');
                        socket.on('error', () => {});
                        socket.resume();  // read, so that the close is seen
                        const closed = new Promise((resolve) => socket.on('close', resolve));
                        socket.write(start(dir));
                        await sleep(delay);
                        if (how === 'disconnect') {
                            socket.end(request(4, 'disconnect'));
                            await closed;
                        } else {
                            socket.destroy();
                        }
                    }
                }
                const socket = net.createConnection(port, '127.0.0.1');
                let out = '';
                socket.on('data', (data) => { out += data.toString('latin1'); });
                socket.end(request(1, 'initialize', { adapterID: 'tabrun' }) +
                           request(2, 'disconnect'));
                await new Promise((resolve) => socket.on('close', resolve));
                assert.deepStrictEqual(messages(out).map((m) => m.request_seq), [1, 2],
                                       'the port still serves');
            } finally {
                server.kill();
            }
        });
    }

    it('answers 20,000 requests sent at once in order, and ends', async function () {
        this.timeout(120000);
        const count = 20000;
        const kinds = [
            ['threads', {}],
            ['stackTrace', { threadId: 1 }],
            ['next', { threadId: 1 }],
            ['readMemory', { memoryReference: '0x2000', count: 4 }],
            ['evaluate', { expression: 'print $pc', context: 'repl' }],
            ['continue', { threadId: 1 }],
            ['pause', { threadId: 1 }],
        ];
        let input = request(1, 'initialize', { adapterID: 'tabrun' }) +
                    request(2, 'launch', { args: ['-h', path.join(dir, 'spin.hex')],
                                           stopOnEntry: true }) +
                    request(3, 'configurationDone');
        for (let seq = 4; seq < count; ++seq) {
            const [command, args] = kinds[seq % kinds.length];
            input += request(seq, command, args);
        }
        input += request(count, 'disconnect');
        const server = childProcess.spawn(tabdbg, ['--dap']);
        const chunks = [];
        server.stdout.on('data', (data) => chunks.push(data));
        const ended = new Promise((resolve) => server.on('exit', (status) => resolve(status)));
        server.stdin.end(input);
        assert.strictEqual(await ended, 0);
        const replies = messages(Buffer.concat(chunks).toString('latin1'))
            .filter((m) => m.type === 'response');
        assert.strictEqual(replies.length, count);
        replies.forEach((m, i) => assert.strictEqual(m.request_seq, i + 1));
        assert.ok(replies.every((m) => m.success), 'each answered as it asked');
    });
});
