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
