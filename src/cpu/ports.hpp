// The console, power, test and service ports: the instructions that reach
// the host. The host does the work; these handlers only move the bytes.
#pragma once

#include "cpu/cpu.hpp"

namespace tabrun::ops {

// The host writes out everything printed so far before INA waits for a key.
// A wait that is interrupted undoes the INA: the run stops before it, and
// the next run reads the byte it would have read.
TABRUN_OP bool ina(Cpu& s) {
    const int c = s.host.console_read();
    if (c == console_interrupted) [[unlikely]] {
        s.pc = static_cast<std::uint16_t>(s.pc - 1);
        s.stop = StopReason::interrupted;
        return false;
    }
    s.iram[reg::A] = c < 0 ? 0xFF : static_cast<std::uint8_t>(c);
    return true;
}

// A console whose reader has gone for good ends the run: nothing written
// from then on could reach anyone.
TABRUN_OP bool outa(Cpu& s) {
    s.host.console_write(s.iram[reg::port_a]);
    if (!s.host.console_gone()) [[likely]]
        return true;
    s.stop = StopReason::output_lost;
    return false;
}

// Bit 0x08 of port C switches the machine off, and the run ends.
TABRUN_OP bool outc(Cpu& s) {
    if ((s.iram[reg::port_c] & 0x08) == 0) return true;
    s.stop = StopReason::power_off;
    return false;
}

TABRUN_OP void outf(Cpu&) {}
TABRUN_OP void test(Cpu& s) { s.zero = 0; }

// OUTB sends port B on the host service channel; the OUTB that completes a
// command runs it at once, and a hex source load may move pc with ".exec:".
// Only a fatal error of such a load stops the run.
TABRUN_OP bool outb(Cpu& s) {
    s.store_pc();
    const bool go_on = s.host.service_send(s.state, s.iram[reg::port_b]);
    s.load_pc();
    if (!go_on) s.stop = StopReason::fatal_error;
    return go_on;
}

// INB reads the next answer byte into A. Neither service port touches the flags.
TABRUN_OP void inb(Cpu& s) { s.iram[reg::A] = s.host.service_receive(); }

}  // namespace tabrun::ops
