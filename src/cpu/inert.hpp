// Instructions with no effect beyond the advance of pc that the loop makes.
// They are defined instructions, not undefined opcodes, and never stop a run.
#pragma once

#include "cpu/cpu.hpp"

namespace tabrun::ops {

TABRUN_OP void adn(Cpu&) {}
TABRUN_OP void sbn(Cpu&) {}
TABRUN_OP void adw(Cpu&) {}
TABRUN_OP void sbw(Cpu&) {}
TABRUN_OP void srw(Cpu&) {}
TABRUN_OP void slw(Cpu&) {}
TABRUN_OP void nop(Cpu&) {}
TABRUN_OP void wait(Cpu&) {}  // its operand is stepped over by the loop; no delay
TABRUN_OP void ipxl(Cpu&) {}
TABRUN_OP void ipxh(Cpu&) {}
TABRUN_OP void nopt(Cpu&) {}
TABRUN_OP void write(Cpu&) {}

}  // namespace tabrun::ops
