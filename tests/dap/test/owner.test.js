// The port and the socket serve only the user who runs tabdbg. The other
// user's client runs under another uid, which takes root (as in CI).
'use strict';

const os = require('os');
const { assert, childProcess, fs, path, tabdbg, framed } = require('./support');

const other = 65534;  // nobody

// A client of its own process: connects to the port or socket, asks to
// initialize, and prints "served", "closed" (an orderly close, or a reset
// when the server closed before reading: either way no session) or the
// connect error's code.
const clientScript = `
const net = require('net');
const [kind, where] = process.argv.slice(1);
// port6: an IPv6 socket, to the same address mapped.
const socket = kind === 'port' ? net.createConnection(Number(where), '127.0.0.1')
             : kind === 'port6' ? net.createConnection({ host: '::ffff:127.0.0.1', port: Number(where) })
             : net.createConnection(where);
let text = '';
socket.on('connect', () => socket.write(${JSON.stringify(framed(JSON.stringify(
    { seq: 1, type: 'request', command: 'initialize', arguments: { adapterID: 'tabrun' } })))}));
socket.on('data', (data) => {
    text += data;
    if (/"command":"initialize"/.test(text)) { console.log('served'); process.exit(0); }
});
socket.on('error', (e) => {
    console.log(e.code === 'ECONNRESET' || e.code === 'EPIPE' ? 'closed' : e.code);
    process.exit(0);
});
socket.on('close', () => { console.log('closed'); process.exit(0); });
`;

function runClient(kind, where, uid) {
    const options = { timeout: 10000 };
    if (uid !== undefined) Object.assign(options, { uid, gid: uid });
    const run = childProcess.spawnSync(process.execPath, ['-e', clientScript, kind, String(where)],
                                       options);
    assert.strictEqual(run.signal, null, `the client ended: ${run.stderr}`);
    return run.stdout.toString().trim();
}

// Starts tabdbg with `args` as `uid` (or as this process's user), and gives
// where it listens once it says so.
async function listening(args, uid) {
    const options = uid === undefined ? {} : { uid, gid: uid };
    const server = childProcess.spawn(tabdbg, args, options);
    server.log = '';
    const where = await new Promise((resolve, reject) => {
        server.stderr.on('data', (data) => {
            server.log += data;
            const found = /listening on (?:127\.0\.0\.1:)?(\S+)/.exec(server.log);
            if (found) resolve(found[1]);
        });
        server.on('exit', () => reject(new Error(`tabdbg ended: ${server.log}`)));
    });
    return { server, where };
}

// Waits until the server has said what `pattern` matches on standard error.
function logged(server, pattern) {
    return new Promise((resolve) => {
        const look = () => {
            if (pattern.test(server.log)) return resolve();
            server.stderr.once('data', () => setImmediate(look));
        };
        look();
    });
}

// A directory that only `uid` may write in.
function ownDir(uid) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tabdbg-dap-owner-'));
    if (uid !== undefined) fs.chownSync(dir, uid, uid);
    return dir;
}

// Why the test cannot run a client or a server as another user, or null.
function cannotChangeUser() {
    if (typeof process.getuid !== 'function' || process.getuid() !== 0) {
        return 'not root: no process can be started as another user';
    }
    const run = childProcess.spawnSync(tabdbg, ['--version'], { uid: other, gid: other });
    if (run.status !== 0) return `uid ${other} cannot run ${tabdbg}`;
    return null;
}

describe('who may connect', function () {
    const servers = [];
    afterEach(() => {
        for (const s of servers.splice(0)) s.kill();
    });
    async function start(args, uid) {
        const started = await listening(args, uid);
        servers.push(started.server);
        return started;
    }

    it('the owner, on the port and on the socket', async () => {
        const port = await start(['--dap-port', '0']);
        assert.strictEqual(runClient('port', port.where), 'served');
        assert.strictEqual(runClient('port6', port.where), 'served', 'from an IPv6 socket');
        const dir = ownDir();
        const socket = await start(['--dap-socket', path.join(dir, 'dap')]);
        assert.strictEqual(fs.statSync(socket.where).mode & 0o777, 0o600);
        assert.strictEqual(runClient('socket', socket.where), 'served');
        fs.rmSync(dir, { recursive: true, force: true });
    });

    it('no other user: the port asks the socket table, the socket its mode and the peer',
       async function () {
        const why = cannotChangeUser();
        if (why) this.skip(why);
        // Served as root, refused to nobody; then served as nobody and
        // refused to root, whom the socket's mode does not stop.
        for (const [owner, client] of [[undefined, other], [other, 0]]) {
            const port = await start(['--dap-port', '0'], owner);
            assert.strictEqual(runClient('port', port.where, client), 'closed');
            await logged(port.server, new RegExp(`refused a client of uid ${client}: only uid`));
            assert.strictEqual(runClient('port6', port.where, client), 'closed');
            assert.strictEqual(runClient('port', port.where, owner), 'served', 'then the owner');

            const dir = ownDir(owner);
            const socket = await start(['--dap-socket', path.join(dir, 'dap')], owner);
            const refused = runClient('socket', socket.where, client);
            if (client === 0) {
                assert.strictEqual(refused, 'closed');
                await logged(socket.server, /refused a client of uid 0: only uid/);
            } else {
                assert.strictEqual(refused, 'EACCES');
            }
            assert.strictEqual(runClient('socket', socket.where, owner), 'served', 'then the owner');
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });

    it('makes the socket only in a directory of the owner that no one else writes in', () => {
        const dir = ownDir();
        fs.chmodSync(dir, 0o777);
        fs.writeFileSync(path.join(dir, 'file'), '');
        const sub = path.join(dir, 'sub');
        fs.mkdirSync(sub, { mode: 0o700 });
        fs.writeFileSync(path.join(sub, 'file'), 'kept');
        const cases = [
            [path.join(dir, 'dap'), /its directory '.*' must be a directory of uid \d+ that no one else/],
            [path.join(sub, 'file'), /the file exists/],
            [path.join(sub, 'x'.repeat(120)), /a socket's name has 1 to 107 bytes/],
        ];
        for (const [where, message] of cases) {
            const run = childProcess.spawnSync(tabdbg, ['--dap-socket', where], { timeout: 10000 });
            assert.strictEqual(run.status, 1, where);
            assert.match(run.stderr.toString(), message);
        }
        assert.strictEqual(fs.readFileSync(path.join(sub, 'file'), 'utf8'), 'kept');
        fs.rmSync(dir, { recursive: true, force: true });
    });

    it('takes over the socket of a server that has ended, not one that listens', async () => {
        const dir = ownDir();
        const where = path.join(dir, 'dap');
        const first = await start(['--dap-socket', where]);
        const busy = childProcess.spawnSync(tabdbg, ['--dap-socket', where], { timeout: 10000 });
        assert.strictEqual(busy.status, 1);
        assert.match(busy.stderr.toString(), /another server listens there/);
        first.server.kill('SIGKILL');
        await new Promise((resolve) => first.server.on('exit', resolve));
        const next = await start(['--dap-socket', where]);
        assert.strictEqual(runClient('socket', next.where), 'served');
        fs.rmSync(dir, { recursive: true, force: true });
    });

    it('refuses --dap-socket with --dap or --dap-port', () => {
        const run = childProcess.spawnSync(tabdbg, ['--dap', '--dap-socket', 'x']);
        assert.strictEqual(run.status, 2);
        assert.match(run.stderr.toString(), /one or another/);
    });
});
