# Runs do not nest and do not race: a run, step, run_until or call made from
# a hook of any kind, or from another thread while a run is under way, raises
# RuntimeError and changes nothing, and the run goes on as it would have. A
# Machine that __new__ alone made raises TypeError.
import threading
import time

import pytest

import tabrun

POWER_OFF = bytes([0x12, 0x5F, 0x02, 0x08, 0xDB, 0xDF])
# LIDP 3000, LIA 5, STD, LDD, then power-off: an instruction at 2000, a write
# and a read of memory and of A, and the port instruction OUTC.
ACCESSES = bytes([0x10, 0x30, 0x00, 0x02, 0x05, 0x52, 0x57]) + POWER_OFF
# LIDP 3000; loop: LDD, INCA, STD, JRM loop: memory[3000] counts up for ever.
COUNTER = bytes([0x10, 0x30, 0x00, 0x57, 0x42, 0x52, 0x2D, 0x04])

HOOKS = {
    "exec": lambda m, hook: m.on_exec(0x2000, hook, length=len(ACCESSES)),
    "memory write": lambda m, hook: m.on_write(0x3000, hook),
    "memory read": lambda m, hook: m.on_read(0x3000, hook),
    "iram write": lambda m, hook: m.on_write(2, hook, iram=True),
    "iram read": lambda m, hook: m.on_read(2, hook, iram=True),
    "port": lambda m, hook: m.on_port(hook),
}
MOTIONS = {
    "run": lambda m: m.run(),
    "step": lambda m: m.step(),
    "run_until": lambda m: m.run_until(0x2003),
    "call": lambda m: m.call(0x2003, a=7, x=0x1234),
}


def machine(code):
    m = tabrun.Machine()
    m.memory[0x2000 : 0x2000 + len(code)] = code
    m.pc, m.r = 0x2000, 0x5B
    return m


def state(m):
    return (m.pc, m.dp, m.p, m.q, m.r, m.carry, m.zero, bytes(m.iram), m.memory[0x3000])


@pytest.mark.parametrize("motion", MOTIONS)
@pytest.mark.parametrize("kind", HOOKS)
def test_a_motion_from_a_hook_is_refused(kind, motion):
    expected = machine(ACCESSES).run()
    m = machine(ACCESSES)
    tries = []

    def hook(*args):
        before = state(m)
        with pytest.raises(RuntimeError, match="^the machine is running$"):
            MOTIONS[motion](m)
        assert state(m) == before, "a refused motion changes nothing"
        tries.append(args)

    HOOKS[kind](m, hook)
    stop = m.run()
    assert tries
    assert (stop.reason, stop.steps, stop.pc) == (expected.reason, expected.steps, expected.pc)
    m.pc = 0x2000
    assert m.step().reason == tabrun.StopReason.step_limit, "the machine is free again"


def test_another_machine_runs_from_a_hook():
    m, other = machine(ACCESSES), machine(ACCESSES)
    stops = []
    m.on_exec(0x2003, lambda pc: stops.append(other.run()))
    assert m.run().reason == tabrun.StopReason.power_off
    assert [s.reason for s in stops] == [tabrun.StopReason.power_off]


def test_a_run_from_another_thread_while_a_hook_waits_is_refused():
    m = machine(ACCESSES)
    entered, release = threading.Event(), threading.Event()

    def hook(*args):
        entered.set()
        release.wait()  # lets go of the interpreter until the main thread has tried

    m.on_write(0x3000, hook)
    stops = []
    runner = threading.Thread(target=lambda: stops.append(m.run()))
    runner.start()
    try:
        entered.wait()
        for motion in MOTIONS.values():
            with pytest.raises(RuntimeError, match="^the machine is running$"):
                motion(m)
    finally:
        release.set()
        runner.join()
    assert [s.reason for s in stops] == [tabrun.StopReason.power_off]


def test_threads_on_one_machine_take_turns_and_each_instruction_runs_once():
    m = machine(COUNTER)
    executed = []
    # time.sleep(0) lets go of the interpreter, so that other threads try
    # to run the machine while this hook runs.
    m.on_exec(0x2000, lambda pc: executed.append(pc) or time.sleep(0), length=len(COUNTER))
    ran, refused, errors = [], [], []

    def worker():
        try:
            for i in range(300):
                try:
                    stop = m.run(max_steps=1 + i % 20)
                except RuntimeError as error:
                    refused.append(str(error))
                else:
                    assert stop.reason == tabrun.StopReason.step_limit
                    ran.append(stop.steps)
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=worker) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert set(refused) <= {"the machine is running"}
    assert len(executed) == sum(ran)
    assert m.memory[0x3000] == (sum(ran) // 4) % 256, "STD is every fourth instruction"


def test_a_machine_that_new_alone_made_raises_type_error():
    m = tabrun.Machine.__new__(tabrun.Machine)
    for use in (m.run, m.step, lambda: m.a, lambda: m.memory, lambda: m.symbol(0)):
        with pytest.raises(TypeError, match=r"__init__\(\) was not called"):
            use()
