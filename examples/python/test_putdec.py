# Unit tests of putdec, the decimal printer of examples/decimal.asm:
#   PYTHONPATH=build/python python3 -m pytest -p tabrun.testing examples/python
import pytest

import tabrun
from tabrun.testing import assert_output, assert_returned

tabrun_program = "../decimal.asm"
tabrun_stack = 0x5B


@pytest.mark.parametrize("value", [0, 7, 10, 42, 99, 100, 105, 255])
def test_putdec_prints_the_number(machine: tabrun.Machine, value: int) -> None:
    assert_returned(machine, machine.call("putdec", a=value))
    assert_output(machine, str(value).encode())
