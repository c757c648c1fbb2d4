# tabrun.Debugger, the debugger's core from Python: a routine run to a
# breakpoint, then stepped back and compared; going back undoes going
# forward; points, frames, values and the recording; its errors.
import os

import pytest

import tabrun

SOURCE = os.environ.get("TABRUN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DECIMAL = os.path.join(SOURCE, "examples", "decimal.asm")


@pytest.fixture
def m():
    machine = tabrun.Machine()
    machine.assemble_file(DECIMAL)
    machine.r = 0x5B
    return machine


def state(machine):
    """Everything an instruction can change, to compare two moments."""
    return (machine.pc, machine.dp, machine.p, machine.q, machine.r, machine.carry, machine.zero,
            bytes(machine.iram), bytes(machine.memory))


def test_a_routine_to_a_breakpoint_then_back(m):
    d = tabrun.Debugger(m)
    d.start_recording()
    number = d.add_breakpoint("digit")
    stop = d.resume()
    assert stop.cause == tabrun.StopCause.breakpoint and stop.motion == tabrun.Motion.resume
    assert [p.number for p in stop.points_hit] == [number] and stop.pc == m.labels["digit"]
    frames = d.backtrace()
    assert [f.symbol for f in frames][0] == "digit" and frames[0].return_address == frames[1].pc
    line = d.line_at(m.pc)
    with open(DECIMAL) as source:
        assert source.read().splitlines()[line.line - 1].startswith("digit:")
    assert line.file_name == d.file_name(line.file) == "decimal.asm"
    # Each instruction of the rest of the routine, stepped into and back out of:
    # back lands at the instruction count and the state it left.
    at_breakpoint = state(m)
    seen = []
    while True:
        before, position = state(m), d.recording_info().position
        forward = d.stepi()
        if forward.ended or forward.pc == frames[1].pc:
            break
        seen.append(forward.pc)
        back = d.reverse_stepi()
        assert (back.position, state(m)) == (position, before)
        d.stepi()
    assert len(seen) > 3
    # Back into the routine's RET, then to its call, once the breakpoint,
    # which would stop the way back first, is off.
    assert m.symbol(d.reverse_stepi().pc).startswith("digit+")
    assert d.enable_point(number, False)
    assert d.reverse_finish().cause == tabrun.StopCause.called_from
    assert d.stepi().pc == m.labels["digit"] and state(m) == at_breakpoint


@pytest.mark.parametrize("count", [1, 7, 40, 60])
def test_going_back_undoes_going_forward(m, count):
    d = tabrun.Debugger(m)
    d.start_recording()
    d.stepi(2 * count)
    for forward, back in [
        (lambda: d.stepi(count), lambda: d.reverse_stepi(count)),
        (lambda: d.reverse_stepi(count), lambda: d.stepi(count)),
        (lambda: d.go_to(count // 2), lambda: d.go_to(2 * count)),
    ]:
        before, position = state(m), d.recording_info().position
        forward()
        assert back().position == position
        assert state(m) == before


def test_watches_conditions_and_values(m):
    d = tabrun.Debugger(m)
    d.start_recording()
    # A write to A (internal RAM 2) once it holds 4: the conditions see the machine.
    watch = d.add_watch(tabrun.Watch(2, kind=tabrun.WatchKind.write, iram=True), "$a == 4")
    stop = d.resume()
    assert stop.cause == tabrun.StopCause.watch
    [hit] = stop.watch_hits
    assert (hit.number, hit.iram, hit.address, hit.new_bytes) == (watch, True, 2, b"\x04")
    assert d.evaluate("$a") == m.a == 4 and d.evaluate("putdec") == m.labels["putdec"]
    assert d.assign("$b", "$a + 1") == 5 and m.b == 5
    assert [p.condition for p in d.points] == ["$a == 4"]
    assert d.delete_point(watch) and d.points == []


def test_dprintf_text_and_warnings_go_to_their_handlers(m):
    d = tabrun.Debugger(m)
    printed, warned = [], []
    d.set_events(dprintf=lambda point, text: printed.append((point.number, text)),
                 warning=warned.append)
    number = d.add_dprintf("putc", "char %c\n", ["$a"])
    assert d.resume().ended and m.output == b"0 7 42 100 255\n"
    assert printed[:3] == [(number, "char 0\n"), (number, "char  \n"), (number, "char 7\n")]
    assert len(printed) == len(m.output) and warned == []

    def fails(point, text):
        raise KeyError("from the handler")

    again = tabrun.Machine()
    again.assemble_file(DECIMAL)
    again.r = 0x5B
    d = tabrun.Debugger(again)
    d.set_events(dprintf=fails)
    d.add_dprintf("putc", "char %c\n", ["$a"])
    with pytest.raises(KeyError, match="from the handler"):
        d.resume()
    assert again.output == b""
    d.set_events()
    assert d.resume().ended and again.output == b"0 7 42 100 255\n"


def test_errors(m):
    d = tabrun.Debugger(m)
    with pytest.raises(tabrun.Error, match="not recorded"):
        d.reverse_stepi()
    with pytest.raises(ValueError):
        d.add_breakpoint("putdec", condition="$a ==")
    with pytest.raises(KeyError, match="no_such"):
        d.add_breakpoint("no_such")
    with pytest.raises(ValueError, match="^n takes 0 or more"):
        d.stepi(-1)
    # A motion from a hook of its machine is refused, as the machine's own runs are.
    refused = []

    def hook(pc):
        with pytest.raises(RuntimeError, match="running") as e:
            d.stepi()
        refused.append(e.value)
        return False

    m.on_exec("putdec", hook)
    assert d.resume().cause == tabrun.StopCause.other and len(refused) == 1


def test_the_recording_answers_questions_as_lists_of_records(m):
    d = tabrun.Debugger(m)
    with pytest.raises(tabrun.Error, match="not recorded"):
        d.history("$a")
    d.start_recording()
    assert d.resume().ended
    assert m.output == b"0 7 42 100 255\n"
    # putdec's calls, one a number, each returning with the stack as it was.
    calls = d.calls("putdec")
    assert [c.on_entry.a for c in calls] == [0, 7, 42, 100, 255]
    assert all(c.end == tabrun.CallEnd.returned and c.on_return.r == c.on_entry.r + 2
               for c in calls)
    assert all(c.returned.pc == c.return_address for c in calls)
    assert len(d.calls()) > len(calls) and len(d.calls("putdec", limit=2)) == 2
    # A at putdec's entry, the same from values.
    assert [v.value for v in d.values("$a", at="putdec")] == [0, 7, 42, 100, 255]
    assert [v.at.step for v in d.values("$a", at="putdec")] == [c.call.step + 1 for c in calls]
    assert d.values("$a / 0", at="putdec")[0].error
    # Each byte printed, with the OUTA that printed it; the history of port A.
    printed = d.output()
    assert bytes(b.byte for b in printed) == m.output
    port = d.history("iram 5c")
    assert [c.new_value for c in port if c.new_value != 0][:2] == [ord("0"), ord(" ")]
    # The last byte printed came from port A, written by an EXAM.
    (newline,) = d.origin("iram 5c")
    assert newline.source == tabrun.Source.written and not newline.reads
    (tree,) = d.origin("iram 5c", tree=True)
    assert tree.reads and {r.source for r in tree.reads} <= set(tabrun.Source)
    # Going to a moment of a row: the machine stands there.
    assert d.go_to(calls[2].call.step + 1).pc == m.labels["putdec"] and m.a == 42
    with pytest.raises(ValueError, match="no label"):
        d.history("nosuch")
    with pytest.raises(KeyError):
        d.calls("nosuch")
