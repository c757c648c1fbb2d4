// The bounds of tabdbg's own command line hold for every DAP session: under
// --root the program's includes and "sysinit" stay inside the directory, a
// launch's root may narrow it but not leave it, and --read-only and
// --max-steps cannot be undone by a launch.
'use strict';

const { assert, childProcess, fs, path, tabdbg, client } = require('./support');
const os = require('os');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

// Stops on entry at 2000; 3000 and 3001 hold what the include and sysinit
// stored, if they were loaded.
const program = '.addr:2000 .exec:2000 .include:../secret.hex :spin 4D 2D @spin\n';

// A directory with secret.hex, and inside it the root with prog.hex,
// sysinit and a directory "inner".
function sandbox() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tabdbg-dap-root-'));
    const root = path.join(dir, 'root');
    fs.mkdirSync(path.join(root, 'inner'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'secret.hex'), '.addr:3000 "S"\n');
    fs.writeFileSync(path.join(root, 'sysinit'), '.addr:3001 "I"\n');
    fs.writeFileSync(path.join(root, 'prog.hex'), program);
    return { dir, root };
}

async function launched(dc, root, extra) {
    await dc.initializeRequest();
    await Promise.all([
        dc.waitForEvent('initialized').then(() => dc.configurationDoneRequest()),
        dc.launchRequest({ args: ['-h', path.join(root, 'prog.hex')], stopOnEntry: true,
                           ...extra }),
        dc.waitForEvent('stopped')]);
}

// What the include stored at 3000 and sysinit at 3001, in hex.
async function planted(dc) {
    const memory = await dc.customRequest('readMemory', { memoryReference: '0x3000', count: 2 });
    return Buffer.from(memory.body.data, 'base64').toString('hex');
}

describe('a DAP launch with a root', function () {
    it('keeps the includes and sysinit inside it', async () => {
        const { dir, root } = sandbox();
        const dc = client();
        await dc.start();
        try {
            await launched(dc, root, { root, cwd: root });
            assert.strictEqual(await planted(dc), '0000');
        } finally {
            await dc.stop();
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });
});

describe('a DAP server started with --root', function () {
    let dir;
    let root;
    let dc;
    beforeEach(async () => {
        ({ dir, root } = sandbox());
        // The protocol's client starts one program with one argument.
        const script = path.join(dir, 'adapter');
        fs.writeFileSync(script, `exec '${tabdbg}' --dap --root '${root}' --read-only --max-steps 5\n`);
        dc = new DebugClient('/bin/sh', script, 'tabrun');
        dc.defaultTimeout = 10000;
        await dc.start();
    });
    afterEach(async () => {
        await dc.stop();
        fs.rmSync(dir, { recursive: true, force: true });
    });

    it('keeps the includes and sysinit inside, and holds its step limit', async () => {
        // A launch asks for neither a root nor a limit, and for writes.
        await launched(dc, root, { readOnly: false, maxSteps: 1000, cwd: root });
        assert.strictEqual(await planted(dc), '0000');
        // The smaller limit holds: the program ends as --max-steps ends it.
        const exited = dc.waitForEvent('exited');
        await dc.continueRequest({ threadId: 1 });
        assert.strictEqual((await exited).body.exitCode, 3);
    });

    it('takes a launch root inside --root, relative to it or absolute', async () => {
        await launched(dc, root, { root: 'inner' });
        await dc.stop();
        dc = new DebugClient('/bin/sh', path.join(dir, 'adapter'), 'tabrun');
        await dc.start();
        await launched(dc, root, { root: path.join(root, 'inner') });
    });

    it('refuses a launch root outside --root', async () => {
        await dc.initializeRequest();
        for (const outside of [dir, '..', path.join(root, '..', 'root', '..')]) {
            await assert.rejects(
                dc.launchRequest({ args: ['-h', path.join(root, 'prog.hex')], root: outside }),
                /is not inside --root/);
        }
    });
});

describe('a DAP server', function () {
    it('refuses --max-time, which would end the server', () => {
        const run = childProcess.spawnSync(tabdbg, ['--dap', '--max-time', '1'], { input: '' });
        assert.strictEqual(run.status, 2);
        assert.match(run.stderr.toString(), /--max-time does not go with --dap/);
    });
});

// The names typed in the debug console that a command writes follow the
// program's rule: beneath --root when there is one.
describe('the debug console under --root', function () {
    let dir;
    let root;
    let dc;
    beforeEach(async () => {
        ({ dir, root } = sandbox());
        const script = path.join(dir, 'adapter');
        fs.writeFileSync(script, `exec '${tabdbg}' --dap --root '${root}'\n`);
        dc = new DebugClient('/bin/sh', script, 'tabrun');
        dc.defaultTimeout = 10000;
        await dc.start();
        await launched(dc, root, {});
    });
    afterEach(async () => {
        await dc.stop();
        fs.rmSync(dir, { recursive: true, force: true });
    });

    it('writes the files of trace on and dump state inside the root only', async () => {
        const typed = (line) => dc.evaluateRequest({ expression: line, context: 'repl' });
        fs.writeFileSync(path.join(dir, 'kept'), 'kept');
        for (const command of ['trace on', 'dump state']) {
            for (const outside of ['../kept', path.join(dir, 'kept'), '../new', 'sysinit',
                                   'inner/../../kept']) {
                await assert.rejects(typed(`${command} ${outside}`), /cannot|refused|No such/,
                                     `${command} ${outside}`);
            }
            await typed(`${command} inner/${command.replace(' ', '-')}`);
        }
        await typed('trace off');
        assert.strictEqual(fs.readFileSync(path.join(dir, 'kept'), 'utf8'), 'kept');
        assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['adapter', 'kept', 'root', 'secret.hex']);
        assert.strictEqual(fs.readFileSync(path.join(root, 'sysinit'), 'utf8'), '.addr:3001 "I"\n');
        assert.deepStrictEqual(fs.readdirSync(path.join(root, 'inner')).sort(),
                               ['dump-state', 'trace-on']);
    });
});

// A launch's cwd is where its session finds the names of the client and of
// the program, and never the server's own directory: the next client on
// the port starts where the server started.
describe('a launch cwd on the port', function () {
    it('is its session\'s alone', async () => {
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tabdbg-dap-cwd-'));
        const server = childProcess.spawn(tabdbg, ['--dap-port', '0'], { cwd: dir });
        try {
            for (const [sub, mark] of [['.', 'A'], ['b', 'B']]) {
                fs.mkdirSync(path.join(dir, sub), { recursive: true });
                fs.writeFileSync(path.join(dir, sub, 'prog.hex'),
                                 `.addr:3000 "${mark}" .addr:2000 .exec:2000 :spin 4D 2D @spin\n`);
            }
            const port = await new Promise((resolve, reject) => {
                let text = '';
                server.stderr.on('data', (data) => {
                    text += data;
                    const found = /listening on 127\.0\.0\.1:(\d+)/.exec(text);
                    if (found) resolve(Number(found[1]));
                });
                server.on('exit', () => reject(new Error(`tabdbg ended: ${text}`)));
            });
            const session = async (extra) => {
                const dc = new DebugClient('unused', 'unused', 'tabrun');
                dc.defaultTimeout = 10000;
                await dc.start(port);
                await dc.initializeRequest();
                await Promise.all([
                    dc.waitForEvent('initialized').then(() => dc.configurationDoneRequest()),
                    dc.launchRequest({ args: ['-h', 'prog.hex'], stopOnEntry: true, ...extra }),
                    dc.waitForEvent('stopped')]);
                const memory = await dc.customRequest('readMemory',
                                                      { memoryReference: '0x3000', count: 1 });
                await dc.evaluateRequest({ expression: 'dump state state.snap', context: 'repl' });
                await dc.stop();
                return Buffer.from(memory.body.data, 'base64').toString();
            };
            assert.strictEqual(await session({ cwd: path.join(dir, 'b') }), 'B');
            assert.ok(fs.existsSync(path.join(dir, 'b', 'state.snap')), 'written in its cwd');
            assert.strictEqual(await session({}), 'A', 'the next session starts where tabdbg did');
            assert.ok(fs.existsSync(path.join(dir, 'state.snap')));
            assert.strictEqual(await session({ cwd: 'b' }), 'B', 'a relative cwd, from there');
        } finally {
            server.kill();
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });
});
