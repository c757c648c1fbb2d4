# The pytest plugin tabrun.testing, run on test files of its own: the
# machine fixture, and what a failing test shows.
import os

SOURCE = os.environ.get("TABRUN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DECIMAL = os.path.join(SOURCE, "examples", "decimal.hex")
DECIMAL_ASM = os.path.join(SOURCE, "examples", "decimal.asm")


def test_a_failure_shows_the_registers_and_the_last_instructions(pytester):
    pytester.makepyfile(
        test_wrong=f"""
        from tabrun.testing import assert_output, assert_returned
        tabrun_program = {DECIMAL!r}
        tabrun_stack = 0x5B
        tabrun_trace = 3

        def test_padded(machine):
            assert_returned(machine, machine.call("putdec", a=42))
            assert_output(machine, b"042")

        def test_plain_assert(machine):
            machine.call("putdec", a=7)
            assert machine.output == b"07"
        """
    )
    result = pytester.runpytest("-p", "tabrun.testing")
    result.assert_outcomes(failed=2)
    result.stdout.fnmatch_lines(
        [
            "*AssertionError: output b'42', expected b'042'",
            "*registers: pc=2000 (start) a=*r=5b*",
            "*the last 3 trace lines:",
            "*RET",
            "*output: b'42'",
            "*tabrun machine*",
            "registers: pc=2000 (start) *",
        ]
    )


def test_each_trace_line_shows_its_source_line(pytester):
    # The routine's last instruction is its RET: the failure shows that
    # line of decimal.asm under its trace line.
    with open(DECIMAL_ASM) as source:
        lines = source.read().splitlines()
    putdec = next(n for n, line in enumerate(lines, 1) if line.startswith("putdec:"))
    ret = next(n for n in range(putdec, len(lines) + 1) if lines[n - 1].split(";")[0].strip() == "RET")
    pytester.makepyfile(
        test_source=f"""
        from tabrun.testing import assert_output, assert_returned
        tabrun_program = {DECIMAL_ASM!r}
        tabrun_stack = 0x5B
        tabrun_trace = 2

        def test_padded(machine):
            assert_returned(machine, machine.call("putdec", a=42))
            assert_output(machine, b"042")
        """
    )
    result = pytester.runpytest("-p", "tabrun.testing")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(
        ["*the last 2 trace lines:", "*RET", f"*        decimal.asm:{ret}: RET*", "*output: b'42'"]
    )


def test_a_module_without_a_program_is_told_so(pytester):
    pytester.makepyfile(test_none="def test_it(machine):\n    pass\n")
    result = pytester.runpytest("-p", "tabrun.testing")
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*names no tabrun_program*"])
