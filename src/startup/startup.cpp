#include "startup/startup.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "cpu/execution.hpp"
#include "cpu/machine_state.hpp"
#include "host/process.hpp"
#include "image/hex_source.hpp"
#include "startup/core_image.hpp"
#include "startup/hex_number.hpp"

namespace tabrun {

namespace {

constexpr std::string_view banner = "tabrun - sc61860 emurator v1.10 2026 by the tabrun developers";
constexpr std::string_view usage =
    "usage: tabrun [-e<execadr>] [-h <hexfile>] [-l<loadadr>] [-t<l>] [<corefile>]";
constexpr std::uint16_t default_load_address = 0x2000;

[[noreturn]] void usage_report() { fatal(usage); }

// Works through the arguments from left to right; each takes effect at once.
void apply_arguments(MachineState& state, int argc, char** argv) {
    std::uint16_t load_address = default_load_address;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.empty() || arg[0] != '-') {
            load_core_image(state, load_address, std::string(arg), true);
            continue;
        }
        const std::string_view value = arg.size() > 1 ? arg.substr(2) : std::string_view{};
        switch (arg.size() > 1 ? arg[1] : '\0') {
            case 'e':
                state.pc = parse_hex_number(value);
                break;
            case 'l':
                load_address = parse_hex_number(value);
                break;
            case 't':
                state.trace_flags = parse_hex_number(value) | trace_bit::on;
                break;
            case 'h':
                // The path is the rest of the argument, or else the next argument.
                if (!value.empty()) {
                    load_hex_source(state, true, std::string(value));
                } else if (i + 1 < argc) {
                    load_hex_source(state, true, argv[++i]);
                } else {
                    usage_report();
                }
                break;
            default:
                usage_report();
        }
    }
}

}  // namespace

void start(int argc, char** argv) {
    print_line(banner);
    check_host_byte_order();
    static MachineState state;
    allocate_memory(state);
    load_hex_source(state, false, "sysinit");
    apply_arguments(state, argc, argv);
    run_machine(state);
}

}  // namespace tabrun
