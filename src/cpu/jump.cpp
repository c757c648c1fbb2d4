// Relative and absolute jumps, and the CASE table dispatch. None of these
// changes the flags; only a taken relative jump writes internal RAM.
#include "cpu/handlers.hpp"
#include "cpu/rules.hpp"

namespace tabrun::ops {

namespace {

inline void jump_forward_if(MachineState& s, bool taken) {
    if (taken) relative_jump(s, forward_target(s));
}
inline void jump_backward_if(MachineState& s, bool taken) {
    if (taken) relative_jump(s, backward_target(s));
}
inline void jump_absolute_if(MachineState& s, bool taken) {
    if (taken) s.pc = address_operand(s);
}

}  // namespace

void jrnzp(MachineState& s) { jump_forward_if(s, s.zero == 0); }
void jrnzm(MachineState& s) { jump_backward_if(s, s.zero == 0); }
void jrncp(MachineState& s) { jump_forward_if(s, s.carry == 0); }
void jrncm(MachineState& s) { jump_backward_if(s, s.carry == 0); }
void jrp(MachineState& s) { jump_forward_if(s, true); }
void jrm(MachineState& s) { jump_backward_if(s, true); }
void jrzp(MachineState& s) { jump_forward_if(s, s.zero != 0); }
void jrzm(MachineState& s) { jump_backward_if(s, s.zero != 0); }
void jrcp(MachineState& s) { jump_forward_if(s, s.carry != 0); }
void jrcm(MachineState& s) { jump_backward_if(s, s.carry != 0); }

void jpnz(MachineState& s) { jump_absolute_if(s, s.zero == 0); }
void jpnc(MachineState& s) { jump_absolute_if(s, s.carry == 0); }
void jpz(MachineState& s) { jump_absolute_if(s, s.zero != 0); }
void jpc(MachineState& s) { jump_absolute_if(s, s.carry != 0); }
void jp(MachineState& s) { jump_absolute_if(s, true); }

// Runs with pc at its own opcode. The table after it holds case_count + 1
// entries of (value, target high, target low) and then the default target;
// the first entry whose value equals A wins.
void case_(MachineState& s) {
    const auto word_at = [&s](std::uint16_t at) {
        return static_cast<std::uint16_t>(s.memory[at] << 8 |
                                          s.memory[static_cast<std::uint16_t>(at + 1)]);
    };
    const std::uint8_t a = s.iram[reg::A];
    std::uint16_t entry = static_cast<std::uint16_t>(s.pc + 1);
    for (unsigned n = s.case_count + 1u; n > 0; --n) {
        if (s.memory[entry] == a) {
            s.pc = word_at(static_cast<std::uint16_t>(entry + 1));
            return;
        }
        entry = static_cast<std::uint16_t>(entry + 3);
    }
    s.pc = word_at(entry);
}

}  // namespace tabrun::ops
