"""pytest support for SC61860 programs: the fixture `machine`, and
assertions whose failures show the machine's registers and the trace of
its last instructions.

A test module names its program, relative to the module's own file, and
may say where the stack starts and how many trace lines a failure shows:

    tabrun_program = "../decimal.asm"   # tabasm's source, a hex source, or a core
                                        # image at tabrun_address
    tabrun_stack = 0x5B                 # R before each test
    tabrun_trace = 16                   # the instructions a failure shows

Load the plugin with `pytest -p tabrun.testing`, or with
`pytest_plugins = ["tabrun.testing"]` in a conftest.py. Any failing test
that uses `machine` shows the machine in a report section of its own.
"""

from __future__ import annotations

import collections.abc
import linecache
import os
import pathlib
from typing import Any, NoReturn

import pytest

import tabrun

DEFAULT_TRACE = 16


def registers(machine: tabrun.Machine) -> str:
    """The registers and flags of `machine` on one line."""
    m = machine
    return (
        f"pc={m.pc:04x} ({m.symbol(m.pc)}) a={m.a:02x} b={m.b:02x} i={m.i:02x} j={m.j:02x} "
        f"x={m.x:04x} y={m.y:04x} p={m.p:02x} q={m.q:02x} r={m.r:02x} dp={m.dp:04x} "
        f"c={int(m.carry)} z={int(m.zero)}"
    )


def source_of(machine: tabrun.Machine, trace_line: str) -> str | None:
    """The source line of the instruction of `trace_line`, "decimal.asm:40:
    RET", where the program's sources have one. A trace line begins with
    the instruction's address, four hex digits and a colon."""
    address, colon, _ = trace_line.partition(":")
    if not colon or len(address) != 4:
        return None
    try:
        where = machine.source_line(int(address, 16))
    except ValueError:
        return None
    if where is None:
        return None
    path, number = where
    text = linecache.getline(path, number).strip()
    return f"{os.path.basename(path)}:{number}: {text}" if text else None


def describe(machine: tabrun.Machine) -> str:
    """The machine as a failure shows it: its registers, its latest trace
    lines (the oldest first), each followed by its source line where the
    program's sources have one, and its output."""
    lines = ["registers: " + registers(machine)]
    trace = machine.last_trace
    if trace:
        lines.append(f"the last {len(trace)} trace lines:")
        for line in trace:
            lines.append("  " + line)
            source = source_of(machine, line)
            if source is not None:
                lines.append("        " + source)
    lines.append(f"output: {machine.output!r}")
    return "\n".join(lines)


def _fail(machine: tabrun.Machine, what: str) -> NoReturn:
    __tracebackhide__ = True  # the failure is the test's, not the plugin's
    raise AssertionError(what + "\n" + describe(machine))


def assert_returned(machine: tabrun.Machine, stop: tabrun.Stop) -> None:
    """Fails unless `stop` is that of a routine that returned."""
    __tracebackhide__ = True  # the failure is the test's, not the plugin's
    if stop.reason != tabrun.StopReason.returned:
        _fail(machine, f"the routine did not return: {stop!r}")


def assert_registers(machine: tabrun.Machine, **expected: int | bool) -> None:
    """Fails unless each register named has the value given: a=0x2A, carry=True."""
    __tracebackhide__ = True  # the failure is the test's, not the plugin's
    wrong = []
    for name, value in expected.items():
        actual = getattr(machine, name)
        if actual != value:
            wrong.append(f"{name} is {actual!r}, expected {value!r}")
    if wrong:
        _fail(machine, "; ".join(wrong))


def assert_output(machine: tabrun.Machine, expected: bytes) -> None:
    """Fails unless the machine's output is the bytes `expected`."""
    __tracebackhide__ = True  # the failure is the test's, not the plugin's
    if machine.output != expected:
        _fail(machine, f"output {machine.output!r}, expected {expected!r}")


@pytest.fixture
def machine(request: pytest.FixtureRequest) -> tabrun.Machine:
    """A Machine with the test module's tabrun_program loaded."""
    module = request.module
    program = getattr(module, "tabrun_program", None)
    if program is None:
        pytest.fail(f"{module.__name__} names no tabrun_program for the machine fixture")
    path = pathlib.Path(str(module.__file__)).parent / program
    m = tabrun.Machine(trace=getattr(module, "tabrun_trace", DEFAULT_TRACE))
    if path.suffix == ".asm":
        m.assemble_file(path)
    elif path.suffix == ".hex":
        m.load_hex(path)
    else:
        m.load_core(path, getattr(module, "tabrun_address", 0x2000))
    stack = getattr(module, "tabrun_stack", None)
    if stack is not None:
        m.r = stack
    return m


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]  # pluggy's decorator has no types
def pytest_runtest_makereport(
    item: pytest.Item, call: pytest.CallInfo[None]
) -> collections.abc.Generator[None, Any, None]:
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        m = getattr(item, "funcargs", {}).get("machine")
        if isinstance(m, tabrun.Machine):
            report.sections.append(("tabrun machine", describe(m)))
