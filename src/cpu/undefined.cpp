// The handler of the 25 undefined opcodes.
#include <cstdio>

#include "cpu/handlers.hpp"
#include "host/process.hpp"

namespace tabrun::ops {

// pc has already moved past the opcode, so the address printed is the one
// after it.
void err(MachineState& s) {
    char line[40];
    std::snprintf(line, sizeof line, "%04x : %02x unknown opcode error", s.pc, operand(s));
    fatal(line);
}

}  // namespace tabrun::ops
