// The handler of the 25 undefined opcodes: the run ends there. pc has
// already moved past the opcode; the loop reports that address.
#pragma once

#include "cpu/cpu.hpp"

namespace tabrun::ops {

TABRUN_OP bool err(Cpu& s) {
    s.stop = StopReason::undefined_opcode;
    return false;
}

}  // namespace tabrun::ops
