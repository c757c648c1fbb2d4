# Hooks from Python: the write hook's arguments, a hook added while the
# machine runs, port hooks, stops and the exceptions of hooks.
import os

import pytest

import tabrun

SOURCE = os.environ.get("TABRUN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DECIMAL = os.path.join(SOURCE, "examples", "decimal.hex")
POWER_OFF = bytes([0x12, 0x5F, 0x02, 0x08, 0xDB, 0xDF])


def machine_with(code):
    m = tabrun.Machine()
    m.memory[0x2000 : 0x2000 + len(code) + len(POWER_OFF)] = bytes(code) + POWER_OFF
    m.pc, m.r = 0x2000, 0x5B
    return m


def test_the_write_hook_gets_pc_address_value_and_old_value():
    m = machine_with([0x10, 0x30, 0x05, 0x02, 0x42, 0x52])  # LIDP 3005, LIA 42, STD
    m.memory[0x3005] = 0x11
    seen = []
    m.on_write(0x3000, lambda *args: seen.append(args), length=16)
    assert m.run().reason == tabrun.StopReason.power_off
    assert seen == [(0x2005, 0x3005, 0x42, 0x11)]


def test_a_store_of_the_value_already_there_is_seen():
    m = machine_with([0x10, 0x30, 0x05, 0x52])  # LIDP 3005, STD (A is 0, so is the byte)
    seen = []
    m.on_write(0x3005, lambda *args: seen.append(args))
    m.run()
    assert seen == [(0x2003, 0x3005, 0x00, 0x00)]


def test_the_read_hook_gets_pc_address_and_value_and_can_stop():
    m = machine_with([0x10, 0x30, 0x05, 0x57, 0x57])  # LIDP 3005, LDD, LDD
    m.memory[0x3005] = 0x77
    seen = []
    m.on_read(0x3000, lambda *args: seen.append(args) or len(seen) < 2, length=16)
    stop = m.run()
    assert stop.reason == tabrun.StopReason.hook and stop.pc == 0x2005
    assert seen == [(0x2003, 0x3005, 0x77), (0x2004, 0x3005, 0x77)]
    assert m.a == 0x77


def test_read_hooks_in_internal_ram():
    m = machine_with([0x02, 0x05, 0x42])  # LIA 5, INCA
    seen = []
    m.on_read(2, lambda pc, address, value: seen.append((pc, value)), iram=True)
    m.run()
    assert seen[0] == (0x2002, 0x05)


def test_the_stack_writes_of_a_call_in_internal_ram():
    m = tabrun.Machine()
    m.load_hex(DECIMAL)
    m.r = 0x5B
    pushed = []
    m.on_write(0x50, lambda pc, address, value, old: pushed.append(address), length=11, iram=True)
    m.call("putdec", a=0)
    assert pushed and all(0x50 <= a <= 0x5A for a in pushed)


def test_a_hook_added_mid_run_fires():
    m = machine_with([0x4D, 0x10, 0x30, 0x00, 0x02, 0x01, 0x52])  # NOP, LIDP 3000, LIA 1, STD
    seen = []

    def add_a_write_hook(pc):
        m.on_write(0x3000, lambda *args: seen.append(args))

    m.on_exec(0x2000, add_a_write_hook)
    m.run()
    assert seen == [(0x2006, 0x3000, 0x01, 0x00)]


def test_a_hook_that_returns_false_stops_the_run():
    m = tabrun.Machine()
    m.load_hex(DECIMAL)
    m.r = 0x5B
    digits = []
    m.on_exec("digit", lambda pc: digits.append(m.j) or len(digits) < 2)
    stop = m.call("putdec", a=42)
    assert stop.reason == tabrun.StopReason.hook and stop.pc == m.labels["digit"]
    assert digits == [0, 4]  # the hundreds, then the tens


def test_port_hooks_and_removal():
    m = machine_with([0x02, 0x41, 0x12, 0x5C, 0xDB, 0x5D])  # LIA 'A', LIP 5c, EXAM, OUTA
    seen = []
    hook = m.on_port(lambda pc, opcode, value: seen.append((pc, opcode, value)))
    m.run()
    assert seen == [(0x2005, 0x5D, 0x41), (0x200B, 0xDF, 0x08)]
    assert m.remove_hook(hook) and not m.remove_hook(hook)


def test_an_exception_in_a_hook_stops_the_run_and_is_raised():
    m = machine_with([0x4D, 0x4D])

    def fails(pc):
        raise RuntimeError("hook failed at %04x" % pc)

    m.on_exec(0x2001, fails)
    with pytest.raises(RuntimeError, match="hook failed at 2001"):
        m.run()
    assert m.pc == 0x2001
