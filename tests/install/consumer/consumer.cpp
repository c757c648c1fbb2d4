// A program of another project built against an installed tabrun: it calls
// the decimal printer of examples/decimal.hex and prints what it printed.
//   consumer <decimal.hex>
#include <cstdio>
#include <string>

#include "tabrun/machine.hpp"
#include "tabrun/streams.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string printed;
    tabrun::StringOutput out(printed);
    tabrun::StringInput in("");
    tabrun::Machine machine(out, in);
    machine.service_options().read_only = true;
    machine.set_file_access(tabrun::FileAccess());
    if (!machine.load_hex_source(argv[1], false)) return 1;
    const std::optional<std::uint16_t> putdec = machine.label("putdec");
    if (!putdec) return 1;
    machine.state().r = 0x5B;
    machine.state().iram[tabrun::reg::A] = 42;
    const tabrun::Stop stop = machine.call(*putdec);
    machine.output().flush();
    std::printf("%s %s after %llu instructions: %s\n", machine.symbol(*putdec).c_str(),
                tabrun::stop_reason_name(stop.reason), static_cast<unsigned long long>(stop.steps),
                printed.c_str());
    return stop.reason == tabrun::StopReason::returned ? 0 : 1;
}
