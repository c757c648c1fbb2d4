// What tabdbg --dap does with input that is not the protocol, and its TCP port.
'use strict';

const net = require('net');
const { assert, childProcess, fs, path, tabdbg, workDir, client, rawSession, framed, messages } =
    require('./support');

describe('bad input', function () {
    const request = (seq, command, args = {}) =>
        framed(JSON.stringify({ seq, type: 'request', command, arguments: args }));

    it('answers what can be answered with an error response and goes on', () => {
        const run = rawSession(
            framed('{"seq": 1, "type": "request", "command"') +  // cut short: invalid JSON
            framed('[1, 2, 3]') +
            framed('{"seq": 2, "type": "event", "event": "x"}') +
            request(3, 'frobnicate') +
            request(4, 'launch', { args: 5 }) +
            request(5, 'readMemory', { memoryReference: 'x' }) +
            request(6, 'disconnect'));
        const replies = messages(run.stdout);
        assert.deepStrictEqual(replies.map((m) => [m.request_seq, m.success]),
                               [[0, false], [0, false], [2, false], [3, false], [4, false],
                                [5, false], [6, true]]);
        assert.match(replies[0].message, /not valid JSON/);
        assert.match(replies[3].message, /unknown request "frobnicate"/);
        assert.strictEqual(run.status, 0);
    });

    // Input that cannot be read as messages closes the connection, with a
    // message on standard error.
    const cases = [
        ['a header line without a colon', 'Content-Type application/json\r\n\r\n{}',
         /malformed header line/],
        ['no Content-Length', 'Content-Type: x\r\n\r\n{}', /without Content-Length/],
        ['a length that is no number', 'Content-Length: 12a\r\n\r\n', /bad Content-Length/],
        ['a negative length', 'Content-Length: -1\r\n\r\n', /bad Content-Length/],
        ['a length past the largest body', 'Content-Length: 999999999\r\n\r\n',
         /bad Content-Length/],
        ['a body shorter than its length', 'Content-Length: 100\r\n\r\n{"seq": 1}',
         /inside a message body \(10 of 100 bytes\)/],
        ['a body longer than its length', 'Content-Length: 2\r\n\r\n{}junk\r\n\r\n',
         /malformed header line "junk"/],
        ['a header that never ends', 'Content-Length: 2\r\n' + 'x'.repeat(5000),
         /header line longer than 1024 bytes/],
        ['input that ends inside a header', 'Content-Length: 2\r\n', /inside a message header/],
    ];
    for (const [name, input, message] of cases) {
        it(`closes the connection on ${name}`, () => {
            const run = rawSession(request(1, 'initialize') + input);
            assert.strictEqual(run.signal, null, 'no crash, no hang');
            assert.strictEqual(run.status, 1);
            assert.match(run.stderr, message);
            assert.match(run.stderr, /the connection is closed/);
            assert.ok(messages(run.stdout).some((m) => m.command === 'initialize'));
        });
    }

    it('ends quietly with status 0 when the input ends between messages', () => {
        const run = rawSession(request(1, 'initialize'));
        assert.strictEqual(run.status, 0);
        assert.strictEqual(run.stderr, '');
    });
});

describe('the TCP port', function () {
    let server;
    let port;
    beforeEach(async () => {
        server = childProcess.spawn(tabdbg, ['--dap-port', '0']);
        port = await new Promise((resolve, reject) => {
            let text = '';
            server.stderr.on('data', (data) => {
                text += data;
                const found = /listening on 127\.0\.0\.1:(\d+)/.exec(text);
                if (found) resolve(Number(found[1]));
            });
            server.on('exit', () => reject(new Error(`tabdbg ended: ${text}`)));
        });
    });
    afterEach(() => server.kill());

    it('serves one client at a time, on the loopback address only', async () => {
        const dir = workDir();
        const dc = client();
        await dc.start(port);
        await Promise.all([dc.configurationSequence(),
                           dc.launch({ args: ['-h', path.join(dir, 'printer.hex')],
                                       stopOnEntry: true }),
                           dc.waitForEvent('stopped')]);
        // A second client meanwhile is closed at once.
        // Closed at once: an orderly close, or a reset when the kernel has
        // dropped the connection first; either way no session for it.
        const second = net.createConnection(port, '127.0.0.1');
        second.on('error', () => {});
        await new Promise((resolve) => second.on('close', resolve));
        assert.strictEqual((await dc.threadsRequest()).body.threads.length, 1);
        await dc.stop();
        // Then the next client has a session of its own.
        const next = client();
        await next.start(port);
        const init = await next.initializeRequest();
        assert.strictEqual(init.success, true);
        await next.stop();
        fs.rmSync(dir, { recursive: true, force: true });
    });

    it('refuses a port number that is none', () => {
        const run = childProcess.spawnSync(tabdbg, ['--dap-port', '70000']);
        assert.strictEqual(run.status, 2);
        assert.match(run.stderr.toString(), /bad --dap-port "70000"/);
    });
});
