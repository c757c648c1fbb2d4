// Loads a hex source, runs it with an instruction limit and a breakpoint,
// and prints why each run stopped and a few registers.
//
//   embed <hex source> [<breakpoint address, hex>]
#include <cstdio>

#include "tabrun/machine.hpp"

namespace {

void show(const tabrun::Stop& stop, const tabrun::MachineState& s) {
    if (!stop.message.empty()) std::printf("%s\n", stop.message.c_str());
    std::printf("stop: %s at %04x after %llu instructions (status %d)\n",
                tabrun::stop_reason_name(stop.reason), stop.pc,
                static_cast<unsigned long long>(stop.steps), stop.status);
    std::printf("  A=%02x B=%02x P=%02x R=%02x DP=%04x C=%d Z=%d\n", s.iram[tabrun::reg::A],
                s.iram[tabrun::reg::B], s.p, s.r, s.dp, s.carry, s.zero);
    // The machine writes to the descriptor itself: keep the two in order.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: embed <hex source> [<breakpoint address>]\n");
        return 2;
    }
    tabrun::Machine machine;  // standard output and input, files from the current directory
    const tabrun::LoadResult load = machine.load_hex_source(argv[1]);
    if (load.fatal) {
        machine.output().flush();
        std::fprintf(stderr, "embed: %s\n", load.fatal->message.c_str());
        return 1;
    }
    tabrun::RunLimits limits;
    limits.max_steps = 1'000'000;
    if (argc > 2) limits.breakpoints.set(tabrun::parse_hex_number(argv[2]));

    // Run until the program ends or a run's instruction budget is spent; a
    // breakpoint pauses the run and the loop goes on from there.
    for (;;) {
        const tabrun::Stop stop = machine.run(limits);
        machine.output().flush();
        show(stop, machine.state());
        if (stop.reason != tabrun::StopReason::breakpoint) return stop.ended() ? stop.status : 3;
    }
}
