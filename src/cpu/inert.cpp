// Instructions with no effect beyond the advance of pc that the loop makes.
// They are defined instructions, not undefined opcodes, and never stop a run.
#include "cpu/handlers.hpp"

namespace tabrun::ops {

void adn(MachineState&) {}
void sbn(MachineState&) {}
void adw(MachineState&) {}
void sbw(MachineState&) {}
void srw(MachineState&) {}
void slw(MachineState&) {}
void nop(MachineState&) {}
void wait(MachineState&) {}  // its operand is stepped over by the loop; no delay
void ipxl(MachineState&) {}
void ipxh(MachineState&) {}
void nopt(MachineState&) {}
void write(MachineState&) {}

}  // namespace tabrun::ops
