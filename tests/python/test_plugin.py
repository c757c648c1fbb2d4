# The pytest plugin tabrun.testing, run on test files of its own: the
# machine fixture, and what a failing test shows.
import os

SOURCE = os.environ.get("TABRUN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DECIMAL = os.path.join(SOURCE, "examples", "decimal.hex")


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


def test_a_module_without_a_program_is_told_so(pytester):
    pytester.makepyfile(test_none="def test_it(machine):\n    pass\n")
    result = pytester.runpytest("-p", "tabrun.testing")
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*names no tabrun_program*"])
