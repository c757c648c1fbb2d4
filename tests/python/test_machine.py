# The Python module against examples/decimal.hex: loads, registers, the
# shared buffers, runs and calls, the console, snapshots and errors.
import enum
import gc
import os
import shutil
import subprocess
import weakref

import pytest

import tabrun

SOURCE = os.environ.get("TABRUN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DECIMAL = os.path.join(SOURCE, "examples", "decimal.hex")
DECIMAL_ASM = os.path.join(SOURCE, "examples", "decimal.asm")
TABASM = os.environ.get("TABASM")


@pytest.fixture
def m():
    machine = tabrun.Machine()
    machine.load_hex(DECIMAL)
    machine.r = 0x5B
    return machine


def test_call_returns_and_prints(m):
    stop = m.call("putdec", a=42)
    assert stop.reason == tabrun.StopReason.returned
    assert (stop.status, stop.pc, m.pc, m.r) == (0, 0x2000, 0x2000, 0x5B)
    assert m.output == b"42"


def test_call_counts_as_a_call_instruction_does(m):
    # CALL putdec placed at a free address, run to the instruction after it:
    # one instruction more than call() counts, the CALL itself.
    here = 0x3000
    putdec = m.labels["putdec"]
    m.memory[here : here + 3] = bytes([0x78, putdec >> 8, putdec & 0xFF])
    for value in (0, 42, 255):
        m.a, m.pc = value, here
        by_hand = m.run(breakpoints=[here + 3])
        assert by_hand.reason == tabrun.StopReason.breakpoint
        m.a, m.pc = value, 0x2000
        assert m.call(putdec).steps == by_hand.steps - 1


def test_registers_and_flags_are_attributes(m):
    m.x = 0x1234
    assert (m.iram[4], m.iram[5]) == (0x34, 0x12)
    m.ba = 0xBEEF
    assert (m.a, m.b) == (0xEF, 0xBE)
    m.carry = True
    assert m.carry is True and m.zero is False


def test_a_buffer_write_is_seen_by_the_next_instruction(m):
    memory, iram = m.memory, m.iram
    assert (len(memory), len(iram)) == (0x10000, 0x100)
    memory[0x3000:0x3002] = bytes([0x02, 0x99])  # LIA 99
    m.pc = 0x3000
    m.step()
    assert m.a == 0x99 and iram[2] == 0x99
    iram[2] = 0x11
    memory[0x3002] = 0x42  # INCA
    m.step()
    assert m.a == 0x12


def test_a_view_outlives_its_name():
    machine = tabrun.Machine()
    view = machine.memory
    del machine
    view[0] = 1
    assert view[0] == 1


def test_run_limits_breakpoints_and_run_until(m):
    stop = m.run(max_steps=3)
    assert (stop.reason, stop.steps) == (tabrun.StopReason.step_limit, 3)
    stop = m.run(breakpoints=["putdec"])
    assert (stop.reason, stop.pc) == (tabrun.StopReason.breakpoint, m.labels["putdec"])
    stop = m.run_until("blank")
    assert stop.pc == m.labels["blank"] and m.output == b"0"
    stop = m.run()
    assert stop.reason == tabrun.StopReason.power_off and stop.ended()
    assert stop.message == "PowerOff..exit"
    assert m.output == b"0 7 42 100 255\n"


def test_console_input_and_output():
    m = tabrun.Machine(input=b"h")
    m.memory[0x2000:0x2008] = bytes([0x4C, 0x4C, 0x12, 0x5F, 0x02, 0x08, 0xDB, 0xDF])
    m.pc = 0x2000
    m.feed(b"i")
    m.step()
    assert m.a == ord("h")
    m.step()
    assert m.a == ord("i")
    m.clear_output()
    assert m.output == b""


def test_labels_and_symbols(m):
    putdec = m.labels["putdec"]
    assert m.labels["port_a"] == 0x5C
    assert m.symbol(putdec + 2) == "putdec+2"
    assert "PUTDEC" not in m.labels


def test_snapshot_and_restore(m):
    snapshot = m.snapshot()
    m.call("putdec", a=7)
    m.memory[0x3000] = 0xAA
    m.restore(snapshot)
    assert (m.memory[0x3000], m.a, m.r) == (0, 0, 0x5B)


def test_last_trace_keeps_the_latest_lines():
    m = tabrun.Machine(trace=2)
    m.load_hex(DECIMAL)
    m.r = 0x5B
    m.call("putdec", a=1)
    trace = m.last_trace
    assert len(trace) == 2
    # The last is putdec's own RET, the byte before digit.
    assert trace[-1].startswith(f"{m.labels['digit'] - 1:04x}: 37 ") and trace[-1].endswith("RET")


@pytest.mark.parametrize(
    "action, error, text",
    [
        (lambda m: m.load_hex("no-such.hex"), FileNotFoundError, "'no-such.hex' open error"),
        (lambda m: m.load_core("no-such.bin"), FileNotFoundError, "'no-such.bin' open error"),
        (lambda m: m.call("no_such_label"), KeyError, 'no label "no_such_label"'),
        (lambda m: m.run_until(0x10000), ValueError, "0 to 0xffff"),
        (lambda m: m.call("putdec", zz=1), TypeError, 'no register "zz"'),
        (lambda m: m.assemble_file("no-such.asm"), FileNotFoundError, "'no-such.asm'"),
        (lambda m: m.load_hex(DECIMAL, "no-such.dbg"), FileNotFoundError, "'no-such.dbg'"),
    ],
)
def test_errors_raise(m, action, error, text):
    with pytest.raises(error, match=text):
        action(m)


def hook(*args):
    return None


# A value of the right type but out of range raises ValueError naming what
# takes it and its range; a value of the wrong type raises TypeError. Each
# leaves the machine as it was.
@pytest.mark.parametrize(
    "action, error, text",
    [
        (lambda m: setattr(m, "a", 300), ValueError, "^a takes 0 to 255, not 300$"),
        (lambda m: setattr(m, "x", 0x10000), ValueError, "^x takes 0 to 65535"),
        (lambda m: setattr(m, "pc", -1), ValueError, "^pc takes 0 to 65535"),
        (lambda m: setattr(m, "r", 256), ValueError, "^r takes 0 to 255"),
        (lambda m: setattr(m, "carry", 2), ValueError, "^carry takes 0 to 1"),
        (lambda m: setattr(m, "a", "1"), TypeError, "^a takes an int, not str$"),
        (lambda m: setattr(m, "ba", 1.5), TypeError, "^ba takes an int, not float$"),
        (lambda m: setattr(m, "zero", None), TypeError, "^zero takes a bool, not NoneType$"),
        (lambda m: m.call("putdec", a=256), ValueError, "^a takes 0 to 255"),
        (lambda m: m.on_write(range(0x3000, 0x3001), hook), TypeError, "not range$"),
        (lambda m: m.on_write(0xFFF8, hook, length=16), ValueError, "16 bytes from fff8 run past ffff"),
        (lambda m: m.on_read(0xF0, hook, length=32, iram=True), ValueError, "from 00f0 run past 00ff"),
        (lambda m: m.on_exec(0x3000, hook, length=0), ValueError, "^length takes 1 to 65536"),
        (lambda m: m.on_exec(0x3000, 42), TypeError, "^a hook is a callable, not int$"),
        (lambda m: m.run(max_steps=-1), ValueError, "^max_steps takes 0 or more, not -1$"),
        (lambda m: m.run(max_steps=10**20), ValueError, "^max_steps takes 0 to 9223372036854775807, not 100000000000000000000$"),
        (lambda m: m.run(max_steps=1.5), TypeError, "^max_steps takes an int, not float$"),
        (lambda m: m.run(breakpoints=[0x10000]), ValueError, "^an address takes 0 to 0xffff"),
        (lambda m: m.run_until(None), TypeError, "not NoneType$"),
        (lambda m: m.symbol(-1), ValueError, "^address takes 0 to 0xffff"),
        (lambda m: m.load_core(DECIMAL, address=0x10000), ValueError, "^address takes"),
        (lambda m: tabrun.Machine(trace=-1), ValueError, "^trace takes 0 or more"),
        (lambda m: tabrun.Watch(0xFFFF, 2), ValueError, "runs past the end of memory"),
        (lambda m: tabrun.Watch(0x3000, kind=7), ValueError, "not a valid WatchKind"),
        (lambda m: tabrun.Watch(0x3000, kind="read"), TypeError, "WatchKind"),
    ],
)
def test_python_conventions_for_values(m, action, error, text):
    before = bytes(m.iram), m.pc
    with pytest.raises(error, match=text):
        action(m)
    assert (bytes(m.iram), m.pc) == before


def test_help_shows_the_python_types_of_every_method():
    # pybind11 writes a signature's types into the first line of the
    # docstring: none is left as a bare object.
    for name, member in vars(tabrun.Machine).items():
        if callable(member) and not name.startswith("_"):
            signature = member.__doc__.splitlines()[0]
            assert name + "(" in signature, name
            assert ": object" not in signature and "-> object" not in signature, signature
    assert "where: int | str" in tabrun.Machine.call.__doc__
    assert "path: os.PathLike" in tabrun.Machine.load_core.__doc__


def test_stop_reasons_and_watch_kinds_are_int_enums(m):
    assert issubclass(tabrun.StopReason, enum.IntEnum)
    assert issubclass(tabrun.WatchKind, enum.IntEnum)
    stop = m.call("putdec", a=1)
    assert stop.reason is tabrun.StopReason.returned and stop.reason.name == "returned"
    assert [k.name for k in tabrun.WatchKind] == ["change", "write", "read", "access"]
    assert tabrun.StopReason.__module__ == "tabrun"


def test_a_watch_stops_the_run_after_the_access():
    m = tabrun.Machine()
    # LIDP 3005, LIA 42, STD, LDD, then power-off.
    m.memory[0x2000:0x200D] = bytes([0x10, 0x30, 0x05, 0x02, 0x42, 0x52, 0x57,
                                     0x12, 0x5F, 0x02, 0x08, 0xDB, 0xDF])
    m.memory[0x3005] = 0x11
    for kind, access_pc, hit in [
        (tabrun.WatchKind.change, 0x2005, (True, 0x3005, 0x42, 0x11)),
        (tabrun.WatchKind.read, 0x2006, (False, 0x3005, 0x42, 0x42)),
    ]:
        m.pc = 0x2000
        m.memory[0x3005] = 0x11
        stop = m.run(watches=[tabrun.Watch(0x3000, 16, kind)])
        assert (stop.reason, stop.access_pc, stop.pc) == (tabrun.StopReason.watch, access_pc, access_pc + 1)
        assert [(h.write, h.address, h.value, h.old_value) for h in stop.watch_hits] == [hit]


def test_memory_and_iram_are_one_view_each_and_go_with_the_machine():
    machine = tabrun.Machine()
    assert machine.memory is machine.memory and machine.iram is machine.iram
    gone = weakref.ref(machine)
    del machine
    gc.collect()
    assert gone() is None


def test_help_documents_every_member():
    for name, member in vars(tabrun.Machine).items():
        if not name.startswith("_"):
            assert member.__doc__, name
    assert "putdec" in tabrun.__doc__



def test_coverage_of_a_call_is_read_by_lcov(tmp_path):
    m = tabrun.Machine(coverage=True)
    m.load_hex(DECIMAL)
    m.r = 0x5B
    m.call("putdec", a=5)
    path = tmp_path / "putdec.info"
    m.write_coverage(str(path), "putdec")
    text = path.read_text()
    assert text.startswith("TN:putdec\nSF:") and text.endswith("end_of_record\n")
    assert "FNDA:1,putdec" in text and "FNDA:0,start" in text
    counts = [int(line.split(",")[1]) for line in text.splitlines() if line.startswith("DA:")]
    hit = sum(1 for c in counts if c > 0)
    assert 0 < hit < len(counts)
    if shutil.which("lcov"):
        summary = subprocess.run(["lcov", "--summary", str(path)], capture_output=True, text=True)
        assert summary.returncode == 0, summary.stderr
        assert f"({hit} of {len(counts)} lines)" in summary.stdout + summary.stderr


def test_coverage_needs_a_counting_machine(m):
    with pytest.raises(ValueError, match="coverage=True"):
        m.coverage()


def test_assemble_loads_what_tabasm_writes():
    # decimal.asm and decimal.hex hold the same program: the same bytes,
    # start and global labels, whether the source comes as a file or as text.
    loaded = tabrun.Machine()
    loaded.load_hex(DECIMAL)
    for assemble in (
        lambda m: m.assemble_file(DECIMAL_ASM),
        lambda m: m.assemble(open(DECIMAL_ASM).read(), name=DECIMAL_ASM),
    ):
        m = tabrun.Machine()
        assemble(m)
        assert bytes(m.memory) == bytes(loaded.memory)
        assert m.pc == loaded.pc == 0x2000
        assert set(m.labels) == {"start", "blank", "putdec", "digit", "putc"}
        assert m.labels == {name: loaded.labels[name] for name in m.labels}
        m.r = 0x5B
        assert m.call("putdec", a=42).reason == tabrun.StopReason.returned
        assert m.output == b"42"


def test_assemble_takes_includes_and_defines(tmp_path):
    (tmp_path / "lib").mkdir()
    (tmp_path / "lib" / "twice.asm").write_text("twice:  LIB COUNT\n        ADM\n        RET\n")
    m = tabrun.Machine()
    m.assemble(
        "        .org $3000\nstart:  CALL twice\n        .include \"twice.asm\"\n",
        include_dirs=[str(tmp_path / "lib")],
        defines={"COUNT": 7},
    )
    assert m.labels == {"start": 0x3000, "twice": 0x3003} and m.pc == 0x3000
    assert bytes(m.memory[0x3003:0x3005]) == bytes([0x03, 0x07])  # LIB 7


def test_assembly_errors_raise_with_the_diagnostics_and_load_nothing():
    m = tabrun.Machine()
    with pytest.raises(tabrun.AssemblyError) as raised:
        m.assemble("start:  LIA 300\n        FOO\n", name="bad.asm")
    assert isinstance(raised.value, tabrun.Error)
    assert str(raised.value) == (
        "bad.asm:1:13: error: value 300 does not fit in a byte (-128 to 255)\n"
        "start:  LIA 300\n            ^\n"
        "bad.asm:2:9: error: unknown instruction 'FOO'\n        FOO\n        ^\n"
    )
    assert m.labels == {} and not any(m.memory)
    records = [(d.file, d.line, d.column, d.severity, d.message, d.notes)
               for d in raised.value.diagnostics]
    assert records == [
        ("bad.asm", 1, 13, "error", "value 300 does not fit in a byte (-128 to 255)", []),
        ("bad.asm", 2, 9, "error", "unknown instruction 'FOO'", []),
    ]
    assert "".join(map(str, raised.value.diagnostics)) == str(raised.value)


def test_a_diagnostic_in_a_macro_has_a_note_for_its_call():
    m = tabrun.Machine()
    with pytest.raises(tabrun.AssemblyError) as raised:
        m.assemble(".macro load\n        LIA 300\n.endm\n        load\n", name="m.asm")
    [error] = raised.value.diagnostics
    assert (error.line, error.severity) == (2, "error")
    assert [(n.file, n.line, n.severity) for n in error.notes] == [("m.asm", 4, "note")]


def test_assembly_warnings_are_python_warnings():
    m = tabrun.Machine()
    with pytest.warns(UserWarning, match="overlap"):
        m.assemble("        .org $2000\n        NOP\n        .org $2000\n        RET\n")
    assert m.memory[0x2000] != 0


def test_coverage_of_the_asm_source_through_the_debug_information(tmp_path):
    # The same routine called through the assembled source, and through
    # tabasm's hex output with its debug information beside it or named:
    # each gives the lines of decimal.asm.
    source = tmp_path / "decimal.asm"
    shutil.copy(DECIMAL_ASM, source)
    texts = []
    loads = [lambda m: m.assemble_file(str(source))]
    if TABASM:
        subprocess.run([TABASM, "-o", "decimal.hex", "-g", "decimal.dbg", "decimal.asm"],
                       cwd=tmp_path, check=True)
        os.mkdir(tmp_path / "elsewhere")
        shutil.copy(tmp_path / "decimal.hex", tmp_path / "elsewhere")
        loads += [
            lambda m: m.load_hex(str(tmp_path / "decimal.hex")),
            lambda m: m.load_hex(str(tmp_path / "elsewhere" / "decimal.hex"),
                                 debug_info=str(tmp_path / "decimal.dbg")),
        ]
    for load in loads:
        m = tabrun.Machine(coverage=True)
        load(m)
        m.r = 0x5B
        m.call("putdec", a=42)
        texts.append(m.coverage("putdec"))
    assert texts == [texts[0]] * len(texts)
    text = texts[0]
    assert text.startswith(f"TN:putdec\nSF:{source}\n") and text.count("SF:") == 1
    assert "FNDA:1,putdec" in text and "FNDA:0,start" in text
    counts = [int(line.split(",")[1]) for line in text.splitlines() if line.startswith("DA:")]
    hit = sum(1 for c in counts if c > 0)
    assert 0 < hit < len(counts)
    if shutil.which("lcov"):
        (tmp_path / "putdec.info").write_text(text)
        summary = subprocess.run(["lcov", "--summary", "putdec.info"], cwd=tmp_path,
                                 capture_output=True, text=True)
        assert summary.returncode == 0, summary.stderr
        assert f"({hit} of {len(counts)} lines)" in summary.stdout + summary.stderr
