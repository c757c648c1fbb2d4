#include "startup/startup.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tabrun {

namespace {

constexpr std::uint16_t default_load_address = 0x2000;

// Works through the arguments; the first fatal error ends the work. The
// files they name are the user's own, found as the user would find them
// whatever the machine's file access; what they include is not.
std::optional<Stop> apply_arguments(Machine& machine, int argc, char** argv) {
    MachineState& state = machine.state();
    const FileAccess user;
    std::uint16_t load_address = default_load_address;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        LoadResult load;
        if (arg.empty() || arg[0] != '-') {
            load = machine.load_core_image(load_address, std::string(arg), true, &user);
            if (load.fatal) return load.fatal;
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
                    load = machine.load_hex_source(std::string(value), true, &user);
                } else if (i + 1 < argc) {
                    load = machine.load_hex_source(argv[++i], true, &user);
                } else {
                    return fatal_stop(std::string(usage));
                }
                if (load.fatal) return load.fatal;
                break;
            default:
                return fatal_stop(std::string(usage));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Stop> apply_command_line(Machine& machine, int argc, char** argv, bool sysinit) {
    if (sysinit) {
        LoadResult loaded = machine.load_hex_source("sysinit", false);
        if (loaded.fatal) return std::move(loaded.fatal);
    }
    std::optional<Stop> stop = apply_arguments(machine, argc, argv);
    if (stop) stop->pc = machine.state().pc;
    return stop;
}

Stop run_command_line(Machine& machine, int argc, char** argv, const RunLimits& limits) {
    if (std::optional<Stop> stop = apply_command_line(machine, argc, argv)) return *stop;
    return machine.run(limits);
}

}  // namespace tabrun
