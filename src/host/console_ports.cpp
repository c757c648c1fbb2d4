// The console, power and test ports.
#include <cstdio>

#include "cpu/handlers.hpp"
#include "host/process.hpp"

namespace tabrun::ops {

// Everything printed so far reaches the console before INA waits for a key.
void ina(MachineState& s) {
    standard_output.flush();
    const int c = std::fgetc(console_input());
    s.iram[reg::A] = c == EOF ? 0xFF : static_cast<std::uint8_t>(c);
}

void outa(MachineState& s) {
    standard_output.put(static_cast<char>(s.iram[reg::port_a]));
    standard_output.flush();
}

// Bit 0x08 of port C switches the machine off.
void outc(MachineState& s) {
    if ((s.iram[reg::port_c] & 0x08) != 0) {
        print_line("PowerOff..exit");
        exit_process(0);
    }
}

void outf(MachineState&) {}
void test(MachineState& s) { s.zero = 0; }

}  // namespace tabrun::ops
