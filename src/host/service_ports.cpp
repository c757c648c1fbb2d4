#include "cpu/handlers.hpp"

namespace tabrun::ops {

void outb(MachineState& s) { err(s); }
void inb(MachineState& s) { err(s); }

}  // namespace tabrun::ops
