// An editor's session with tabdbg --dap, through the protocol's own client.
'use strict';

const { assert, childProcess, fs, path, tabdis, workDir, client, collectOutput, registers, pc } =
    require('./support');

describe('a DAP session', function () {
    let dir;
    let dc;
    beforeEach(async () => {
        dir = workDir();
        dc = client();
        await dc.start();
    });
    afterEach(async () => {
        await dc.stop();
        fs.rmSync(dir, { recursive: true, force: true });
    });

    const launch = (program, extra = {}) =>
        dc.launch({ args: ['-h', path.join(dir, program)], ...extra });

    it('stops on entry and tells the truth about what it supports', async () => {
        const init = await dc.initializeRequest();
        assert.strictEqual(init.body.supportsStepBack, true);
        assert.strictEqual(init.body.supportsLogPoints, true);
        assert.strictEqual(init.body.supportsStepInTargetsRequest, false);
        assert.strictEqual(init.body.supportsDisassembleRequest, true);
        assert.strictEqual(init.body.supportsGotoTargetsRequest, true);
        const stopped = dc.waitForEvent('stopped');
        await Promise.all([
            dc.waitForEvent('initialized').then(() => dc.configurationDoneRequest()),
            dc.launchRequest({ args: ['-h', path.join(dir, 'printer.hex')], stopOnEntry: true })]);
        const event = await stopped;
        assert.strictEqual(event.body.reason, 'entry');
        assert.strictEqual(await pc(dc), '0x2000');
        const frames = await dc.stackTraceRequest({ threadId: 1 });
        assert.strictEqual(frames.body.stackFrames[0].name, 'start');
        const threads = await dc.threadsRequest();
        assert.strictEqual(threads.body.threads.length, 1);
    });

    it('stops at a label breakpoint, shows registers and memory, and sets them', async () => {
        await Promise.all([dc.configurationSequence(), launch('printer.hex', { stopOnEntry: true }),
                           dc.waitForEvent('stopped')]);
        const set = await dc.setFunctionBreakpointsRequest({ breakpoints: [{ name: 'putc' }] });
        assert.strictEqual(set.body.breakpoints[0].verified, true);
        assert.strictEqual(set.body.breakpoints[0].instructionReference, '0x2018');
        const missing = await dc.setFunctionBreakpointsRequest({
            breakpoints: [{ name: 'putc' }, { name: 'nowhere' }] });
        assert.strictEqual(missing.body.breakpoints[1].verified, false);

        const stopped = dc.waitForEvent('stopped');
        await dc.continueRequest({ threadId: 1 });
        const event = await stopped;
        assert.strictEqual(event.body.reason, 'breakpoint');
        assert.match(event.body.description, /^breakpoint \d+ at putc/);
        assert.strictEqual(await pc(dc), '0x2018');
        let regs = await registers(dc);
        assert.strictEqual(regs.A, '78');  // 'x'
        assert.strictEqual(regs.PC, '2018');

        const memory = await dc.customRequest('readMemory', { memoryReference: 'table', count: 16 });
        assert.strictEqual(Buffer.from(memory.body.data, 'base64').toString(), '0123456789abcdef');
        const edge = await dc.customRequest('readMemory', { memoryReference: '0xfffe', count: 4 });
        assert.strictEqual(Buffer.from(edge.body.data, 'base64').length, 2);
        assert.strictEqual(edge.body.unreadableBytes, 2);

        await dc.customRequest('writeMemory', { memoryReference: 'table', offset: 2,
                                                data: Buffer.from('ZZ').toString('base64') });
        const after = await dc.customRequest('readMemory', { memoryReference: 'table', count: 4 });
        assert.strictEqual(Buffer.from(after.body.data, 'base64').toString(), '01ZZ');

        const frames = await dc.stackTraceRequest({ threadId: 1 });
        const scopes = await dc.scopesRequest({ frameId: frames.body.stackFrames[0].id });
        const ref = (name) => scopes.body.scopes.find((s) => s.name === name).variablesReference;
        const changed = await dc.setVariableRequest({ variablesReference: ref('Registers'),
                                                      name: 'A', value: '41' });
        assert.strictEqual(changed.body.value, '41');
        await assert.rejects(dc.setVariableRequest({ variablesReference: ref('Registers'),
                                                     name: 'C', value: '2' }), /flag is 0 or 1/);
        regs = await registers(dc);
        assert.strictEqual(regs.A, '41');

        // Internal RAM by register name and by index: A is iram 02.
        const iram = await dc.variablesRequest({ variablesReference: ref('Internal RAM') });
        const group = (name) => iram.body.variables.find((v) => v.name === name).variablesReference;
        const byName = await dc.variablesRequest({ variablesReference: group('by name') });
        assert.strictEqual(byName.body.variables.find((v) => v.name === 'A').value, '41');
        const rows = await dc.variablesRequest({ variablesReference: group('by index') });
        const first = await dc.variablesRequest({
            variablesReference: rows.body.variables[0].variablesReference });
        assert.strictEqual(first.body.variables[2].name, '02');
        assert.strictEqual(first.body.variables[2].value, '41');

        const symbols = await dc.variablesRequest({ variablesReference: ref('Symbols') });
        assert.deepStrictEqual(symbols.body.variables.find((v) => v.name === 'table').value, '201e');
    });

    it('steps in, over and out of a call', async () => {
        await Promise.all([dc.configurationSequence(), launch('printer.hex', { stopOnEntry: true }),
                           dc.waitForEvent('stopped')]);
        const step = async (request) => {
            const stopped = dc.waitForEvent('stopped');
            await dc[request]({ threadId: 1, granularity: 'instruction' });
            assert.strictEqual((await stopped).body.reason, 'step');
            return pc(dc);
        };
        assert.strictEqual(await step('stepInRequest'), '0x2002');
        assert.strictEqual(await step('stepInRequest'), '0x2003');
        assert.strictEqual(await step('stepInRequest'), '0x2005');  // at CALL putc
        assert.strictEqual(await step('nextRequest'), '0x2008');    // over it
        assert.strictEqual(await step('nextRequest'), '0x200a');
        assert.strictEqual(await step('stepInRequest'), '0x2018');  // into putc
        assert.strictEqual(await step('stepInRequest'), '0x201a');
        assert.strictEqual(await step('stepOutRequest'), '0x200d');  // back after the call
    });

    it('stops where a watched byte is written', async () => {
        await Promise.all([dc.configurationSequence(), launch('printer.hex', { stopOnEntry: true }),
                           dc.waitForEvent('stopped')]);
        const frames = await dc.stackTraceRequest({ threadId: 1 });
        const scopes = await dc.scopesRequest({ frameId: frames.body.stackFrames[0].id });
        const iram = scopes.body.scopes.find((s) => s.name === 'Internal RAM').variablesReference;
        const groups = await dc.variablesRequest({ variablesReference: iram });
        const byName = groups.body.variables.find((v) => v.name === 'by name').variablesReference;
        const info = await dc.customRequest('dataBreakpointInfo', { variablesReference: byName,
                                                                    name: 'port A' });
        assert.deepStrictEqual(info.body.accessTypes, ['write', 'read', 'readWrite']);
        const set = await dc.customRequest('setDataBreakpoints', {
            breakpoints: [{ dataId: info.body.dataId, accessType: 'write' },
                          { dataId: info.body.dataId, accessType: 'execute' }] });
        assert.deepStrictEqual(set.body.breakpoints.map((b) => b.verified), [true, false]);
        const stopped = dc.waitForEvent('stopped');
        await dc.continueRequest({ threadId: 1 });
        const event = await stopped;
        assert.strictEqual(event.body.reason, 'data breakpoint');
        assert.strictEqual(await pc(dc), '0x201b');  // after the EXAM that wrote port A
        // A read breakpoint in its place: the OUTA after the EXAM reads port A.
        const read = await dc.customRequest('setDataBreakpoints', {
            breakpoints: [{ dataId: info.body.dataId, accessType: 'read' }] });
        assert.deepStrictEqual(read.body.breakpoints.map((b) => b.verified), [true]);
        const again = dc.waitForEvent('stopped');
        await dc.continueRequest({ threadId: 1 });
        assert.strictEqual((await again).body.reason, 'data breakpoint');
        assert.strictEqual(await pc(dc), '0x201c');
    });

    it('lists instructions as tabdis does', async () => {
        await Promise.all([dc.configurationSequence(), launch('printer.hex', { stopOnEntry: true }),
                           dc.waitForEvent('stopped')]);
        const listing = childProcess.execFileSync(tabdis, ['--linear', '2000', '-h',
                                                           path.join(dir, 'printer.hex')]).toString();
        const expected = listing.split('\n').filter((l) => /^[0-9a-f]{4}: /.test(l))
            .slice(0, 10).map((l) => l.replace(/\s+/g, ' ').trim());
        const got = await dc.customRequest('disassemble', { memoryReference: '0x2000',
                                                            instructionCount: 10 });
        const lines = got.body.instructions.map((i) =>
            `${i.address.slice(2)}: ${i.instructionBytes} ${i.instruction}`.replace(/\s+/g, ' '));
        assert.deepStrictEqual(lines, expected);
        // Back from the reference: the instructions that lead to it.
        const before = await dc.customRequest('disassemble', { memoryReference: '0x2008',
                                                               instructionOffset: -2,
                                                               instructionCount: 3 });
        assert.deepStrictEqual(before.body.instructions.map((i) => i.address),
                               ['0x2003', '0x2005', '0x2008']);
    });

    // The program's output as output events, its status with exited.
    for (const [program, status, printed] of [['printer.hex', 0, 'xy\n'], ['broken.hex', 1, 'A']]) {
        it(`sends ${program}'s output and its status ${status}`, async () => {
            const output = collectOutput(dc, 'stdout');
            const exited = dc.waitForEvent('exited');
            await Promise.all([dc.configurationSequence(), launch(program),
                               dc.waitForEvent('terminated')]);
            assert.strictEqual((await exited).body.exitCode, status);
            assert.strictEqual(output.text, `load '${path.join(dir, program)}'\n${printed}`);
        });
    }

    it('takes console input from a file or from the debug console', async () => {
        fs.writeFileSync(path.join(dir, 'in.txt'), 'from a file\n');
        const output = collectOutput(dc, 'stdout');
        await Promise.all([dc.configurationSequence(),
                           launch('echo.hex', { input: path.join(dir, 'in.txt') }),
                           dc.waitForEvent('terminated')]);
        assert.strictEqual(output.text, `load '${path.join(dir, 'echo.hex')}'\nfrom a file\n`);
    });

    it('passes the debug console\'s lines to a running program, and pauses its wait', async () => {
        const output = collectOutput(dc, 'stdout');
        await Promise.all([dc.configurationSequence(), launch('echo.hex')]);
        const echoed = new Promise((resolve) => dc.on('output', () => {
            if (output.text.endsWith('\ntyped\n')) resolve();
        }));
        await dc.evaluateRequest({ expression: 'typed', context: 'repl' });
        await echoed;
        // Waiting for more input, it stops at its INA, which has taken nothing.
        const stopped = dc.waitForEvent('stopped');
        await dc.pauseRequest({ threadId: 1 });
        assert.strictEqual((await stopped).body.reason, 'pause');
        const at = await dc.customRequest('disassemble', { memoryReference: await pc(dc),
                                                           instructionCount: 1 });
        assert.strictEqual(at.body.instructions[0].instruction, 'INA');
    });

    it('pauses a running program; the console\'s lines are then commands', async () => {
        await Promise.all([dc.configurationSequence(), launch('spin.hex')]);
        const stopped = dc.waitForEvent('stopped');
        await dc.pauseRequest({ threadId: 1 });
        const event = await stopped;
        assert.strictEqual(event.body.reason, 'pause');
        assert.strictEqual(event.body.description, 'interrupted');
        const regs = await dc.evaluateRequest({ expression: 'info registers', context: 'repl' });
        assert.match(regs.body.result, /^A=.. B=/);
        // A line that is not a command is an expression, as in a watch.
        const pc = await dc.evaluateRequest({ expression: '$pc + 0', context: 'repl' });
        const watched = await dc.evaluateRequest({ expression: '$pc', context: 'watch' });
        assert.match(pc.body.result, /^0x[0-9a-f]+$/);
        assert.strictEqual(pc.body.result, watched.body.result);
        await assert.rejects(dc.evaluateRequest({ expression: 'frobnicate', context: 'repl' }),
                             /undefined command "frobnicate"/);
        // A command that runs the program tells the editor where it stopped.
        const stepped = dc.waitForEvent('stopped');
        const step = await dc.evaluateRequest({ expression: 'step', context: 'repl' });
        assert.strictEqual(step.body.result, '');
        assert.strictEqual((await stepped).body.reason, 'step');
        const completions = await dc.completionsRequest({ text: 'disas', column: 6 });
        assert.deepStrictEqual(completions.body.targets.map((t) => t.label), ['disassemble']);
        const labels = await dc.completionsRequest({ text: 'break sp', column: 9 });
        assert.deepStrictEqual(labels.body.targets.map((t) => t.label), ['spin']);
    });

    it('refuses unknown requests and launch errors', async () => {
        await assert.rejects(dc.customRequest('frobnicate'), /unknown request "frobnicate"/);
        await dc.initializeRequest();
        await assert.rejects(dc.launchRequest({ args: ['-h', path.join(dir, 'none.hex')] }),
                             /none\.hex/);
        await assert.rejects(dc.launchRequest({ args: 'not a list' }), /list of strings/);
        await assert.rejects(dc.customRequest('stackTrace', { threadId: 1 }), /no program yet/);
    });
});
