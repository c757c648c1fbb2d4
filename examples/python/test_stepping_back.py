# putdec under the debugger: run to a breakpoint in its digit loop, step on,
# step back, and find the machine as it was:
#   PYTHONPATH=build/python python3 -m pytest -p tabrun.testing examples/python
import tabrun

tabrun_program = "../decimal.asm"
tabrun_stack = 0x5B


def test_the_digit_loop_steps_back(machine: tabrun.Machine) -> None:
    machine.a = 42
    d = tabrun.Debugger(machine)
    d.start_recording()
    d.add_breakpoint("digit")
    stop = d.resume()
    assert stop.cause == tabrun.StopCause.breakpoint
    before = bytes(machine.iram)
    d.stepi(5)
    assert d.reverse_stepi(5).position == stop.position
    assert bytes(machine.iram) == before
