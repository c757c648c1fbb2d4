// Debugging a tabasm program by its source lines, with its debug information.
'use strict';

const { assert, fs, path, workDir, client, pc, registers } = require('./support');

describe('a tabasm program in the editor', function () {
    let dir;
    let dc;
    let source;
    beforeEach(async () => {
        dir = workDir();
        source = path.join(dir, 'stars.asm');
        dc = client();
        await dc.start();
    });
    afterEach(async () => {
        await dc.stop();
        fs.rmSync(dir, { recursive: true, force: true });
    });

    const launch = (extra = {}) => dc.launch({ args: ['-h', path.join(dir, 'stars.hex')],
                                               debugInfo: path.join(dir, 'stars.dbg'), ...extra });
    const where = async () => {
        const frame = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames[0];
        return frame.source ? `${path.basename(frame.source.path)}:${frame.line}` : frame.name;
    };
    const step = async (request, args = {}) => {
        const stopped = dc.waitForEvent('stopped');
        await dc[request]({ threadId: 1, ...args });
        await stopped;
        return where();
    };

    it('stops at a breakpoint on a line, on the line it really landed on', async () => {
        await dc.hitBreakpoint({ args: ['-h', path.join(dir, 'stars.hex')],
                                 debugInfo: path.join(dir, 'stars.dbg') },
                               { path: source, line: 9 });
        const frame = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames[0];
        assert.strictEqual(frame.source.path, fs.realpathSync(source));
        assert.strictEqual(frame.line, 9);
        assert.strictEqual(frame.instructionPointerReference, '0x2005');
        // A blank line lands on the next line with code; past the last, nowhere.
        const set = await dc.setBreakpointsRequest({
            source: { path: source }, breakpoints: [{ line: 16 }, { line: 40 }, { line: 9 }] });
        assert.deepStrictEqual(set.body.breakpoints.map((b) => [b.verified, b.line]),
                               [[true, 17], [false, 40], [true, 9]]);
        // The deprecated `lines` alone: one answer a line, as the protocol says.
        const byLines = await dc.customRequest('setBreakpoints',
                                               { source: { path: source }, lines: [16, 40, 9] });
        assert.deepStrictEqual(byLines.body.breakpoints.map((b) => [b.verified, b.line]),
                               [[true, 17], [false, 40], [true, 9]]);
        assert.strictEqual(await step('continueRequest'), 'stars.asm:17');
        const other = await dc.setBreakpointsRequest({ source: { path: '/elsewhere/other.asm' },
                                                       breakpoints: [{ line: 1 }] });
        assert.strictEqual(other.body.breakpoints[0].verified, false);
    });

    it('steps by lines, over, in, out and back', async () => {
        await Promise.all([dc.configurationSequence(), launch({ stopOnEntry: true }),
                           dc.waitForEvent('stopped')]);
        assert.strictEqual(await where(), 'stars.asm:6');
        assert.strictEqual(await step('nextRequest'), 'stars.asm:7');
        assert.strictEqual(await step('nextRequest'), 'stars.asm:8');
        assert.strictEqual(await step('nextRequest'), 'stars.asm:9');
        assert.strictEqual(await step('nextRequest'), 'stars.asm:10');  // over the call
        assert.strictEqual(await step('stepBackRequest'), 'stars.asm:9');  // back before it
        assert.strictEqual(await step('stepInRequest'), 'stars.asm:17');  // into it
        assert.strictEqual(await step('stepInRequest'), 'stars.asm:18');
        const frames = (await dc.stackTraceRequest({ threadId: 1 })).body.stackFrames;
        assert.deepStrictEqual(frames.map((f) => [f.name, f.line]), [['star+1', 18], ['loop+3', 10]]);
        assert.strictEqual(await step('stepOutRequest'), 'stars.asm:10');
        assert.strictEqual(await step('stepBackRequest', { granularity: 'instruction' }),
                           'stars.asm:23');  // the RET, one instruction back
        // Back to the breakpoint passed on the way.
        await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line: 9 }] });
        const stopped = dc.waitForEvent('stopped');
        await dc.customRequest('reverseContinue', { threadId: 1 });
        assert.strictEqual((await stopped).body.reason, 'breakpoint');
        assert.strictEqual(await pc(dc), '0x2005');
    });

    it('asks the recording in the debug console, and goes to any time a line ran', async () => {
        await Promise.all([dc.configurationSequence(), launch({ stopOnEntry: true }),
                           dc.waitForEvent('stopped')]);
        await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [{ line: 13 }] });
        const ended = dc.waitForEvent('stopped');
        await dc.continueRequest({ threadId: 1 });
        await ended;  // at LIP port_c, after the three passes
        // A's values at the call, as the command line gives them.
        const values = await dc.evaluateRequest({ expression: 'values $a at loop',
                                                  context: 'repl' });
        assert.deepStrictEqual(values.body.result.split('\n').map((l) => l.replace(/^.*= /, '')),
                               ['0x3', '0x2', '0x1']);
        assert.match(values.body.result, /^instruction 3: 2005 loop at stars\.asm:9: \$a = 0x3$/m);
        const calls = await dc.evaluateRequest({ expression: 'calls star', context: 'repl' });
        assert.strictEqual((calls.body.result.match(/returned after 7 instructions/g) || []).length, 3);
        // Each time the line of the call ran is a target; going to one is a stop there.
        const targets = await dc.gotoTargetsRequest({ source: { path: source }, line: 9 });
        assert.deepStrictEqual(targets.body.targets.map((t) => t.label),
                               ['instruction 3', 'instruction 13', 'instruction 23']);
        assert.ok(targets.body.targets.every((t) => t.line === 9 &&
                                             t.instructionPointerReference === '0x2005'));
        const stopped = dc.waitForEvent('stopped');
        await dc.gotoRequest({ threadId: 1, targetId: targets.body.targets[1].id });
        await stopped;
        assert.strictEqual(await pc(dc), '0x2005');
        assert.strictEqual((await registers(dc)).A, '02');
        // The console's goto takes the same numbers.
        const back = dc.waitForEvent('stopped');
        await dc.evaluateRequest({ expression: 'goto 23', context: 'repl' });
        await back;
        assert.strictEqual((await registers(dc)).A, '01');
        await assert.rejects(dc.gotoTargetsRequest({ source: { path: '/elsewhere.asm' }, line: 1 }),
                             /no debug information/);
        for (const targetId of [0, -1, 1e9, 2.5e300]) {
            await assert.rejects(dc.gotoRequest({ threadId: 1, targetId }), /targetId/);
        }
    });

    it('stops at a conditional breakpoint only on the third pass', async () => {
        const output = { text: '' };
        dc.on('output', (e) => { if (e.body.category === 'console') output.text += e.body.output; });
        await Promise.all([dc.configurationSequence(), launch({ stopOnEntry: true }),
                           dc.waitForEvent('stopped')]);
        // A counts the passes down: 3, 2, 1 at DECA.
        const set = await dc.setBreakpointsRequest({ source: { path: source }, breakpoints: [
            { line: 10, condition: '$a == 1' }, { line: 17, hitCondition: '>= 2' },
            { line: 20, condition: '$a ==' }] });
        assert.deepStrictEqual(set.body.breakpoints.map((b) => b.verified), [true, true, false]);
        assert.match(set.body.breakpoints[2].message, /./);
        let stopped = dc.waitForEvent('stopped');
        await dc.continueRequest({ threadId: 1 });
        assert.strictEqual((await stopped).body.reason, 'breakpoint');
        assert.strictEqual(await where(), 'stars.asm:17');  // the second call
        const passes = await dc.evaluateRequest({ expression: '$a', context: 'watch' });
        assert.strictEqual(passes.body.result, '0x2');
        await assert.rejects(dc.evaluateRequest({ expression: 'nosuch', context: 'hover' }),
                             /no label "nosuch"/);
        await dc.setBreakpointsRequest({ source: { path: source },
                                         breakpoints: [{ line: 10, condition: '$a == 1' }] });
        stopped = dc.waitForEvent('stopped');
        await dc.continueRequest({ threadId: 1 });
        const event = await stopped;
        assert.strictEqual(event.body.reason, 'breakpoint');
        assert.match(event.body.description, /^breakpoint \d+ at loop\+3/);
        assert.strictEqual(await where(), 'stars.asm:10');
        assert.strictEqual((await registers(dc)).A, '01');
    });

    it('prints at a log point without stopping', async () => {
        const output = { text: '' };
        dc.on('output', (e) => { if (e.body.category === 'console') output.text += e.body.output; });
        await Promise.all([dc.configurationSequence(), launch({ stopOnEntry: true }),
                           dc.waitForEvent('stopped')]);
        await dc.setBreakpointsRequest({ source: { path: source },
                                         breakpoints: [{ line: 10, logMessage: 'pass {$a} "%"' }] });
        const exited = dc.waitForEvent('exited');
        await dc.continueRequest({ threadId: 1 });
        assert.strictEqual((await exited).body.exitCode, 0);
        assert.match(output.text, /pass 3 "%"\npass 2 "%"\npass 1 "%"\n/);
    });

    it('lists the disassembly with source locations, and symbols', async () => {
        await Promise.all([dc.configurationSequence(), launch({ stopOnEntry: true }),
                           dc.waitForEvent('stopped')]);
        const got = await dc.customRequest('disassemble', { memoryReference: 'star',
                                                            instructionCount: 2 });
        assert.deepStrictEqual(got.body.instructions.map((i) => [i.instruction, i.line]),
                               [['PUSH', 17], ['LIA   2a', 18]]);
        assert.strictEqual(path.basename(got.body.instructions[0].location.path), 'stars.asm');
        const frames = await dc.stackTraceRequest({ threadId: 1 });
        const scopes = await dc.scopesRequest({ frameId: frames.body.stackFrames[0].id });
        const symbols = await dc.variablesRequest({ variablesReference:
            scopes.body.scopes.find((sc) => sc.name === 'Symbols').variablesReference });
        const byName = Object.fromEntries(symbols.body.variables.map((v) => [v.name, v]));
        assert.deepStrictEqual([byName.star.value, byName.star.type, byName.star.memoryReference],
                               ['2011', 'code', '0x2011']);
        assert.deepStrictEqual([byName.port_a.value, byName.port_a.type], ['92', 'constant']);
    });

    it('refuses debug information it cannot read', async () => {
        fs.writeFileSync(path.join(dir, 'bad.dbg'), 'tabrun-debug 1\nline x\n');
        await assert.rejects(launch({ debugInfo: path.join(dir, 'bad.dbg') }), /bad\.dbg:2: /);
    });
});
