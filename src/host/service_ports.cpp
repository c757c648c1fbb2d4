// The service ports: OUTB sends port B on the host service channel, INB reads
// the next answer byte into A. Neither touches the flags.
#include "cpu/handlers.hpp"
#include "host/service_channel.hpp"

namespace tabrun::ops {

void outb(MachineState& s) { service_channel.send(s, s.iram[reg::port_b]); }
void inb(MachineState& s) { s.iram[reg::A] = service_channel.receive(); }

}  // namespace tabrun::ops
