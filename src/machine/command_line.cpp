#include "tabrun/tool/command_line.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "tabrun/loaders.hpp"

namespace tabrun {

namespace {

constexpr std::uint16_t default_load_address = 0x2000;

CommandLineError usage_error(std::size_t argument) {
    return {true, argument, fatal_stop(std::string(usage))};
}

// The fatal error of a load, or nothing. Without load lines the loaders run
// quietly, so a file they could not open is made an error here.
std::optional<CommandLineError> load_error(LoadResult load, const std::string& path,
                                           std::size_t argument, bool load_lines) {
    if (load.fatal) return CommandLineError{false, argument, std::move(*load.fatal)};
    if (!load.loaded && !load_lines) {
        return CommandLineError{false, argument, fatal_stop("'" + path + "' open error")};
    }
    return std::nullopt;
}

// The files that the arguments name are found through `named` when given;
// what they include, through the machine's own file access.
std::optional<CommandLineError> apply_arguments(Machine& machine,
                                                std::span<const std::string> arguments,
                                                bool load_lines, const FileAccess* named) {
    MachineState& state = machine.state();
    std::uint16_t load_address = default_load_address;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg.empty() || arg[0] != '-') {
            if (auto error =
                    load_error(machine.load_core_image(load_address, arg, load_lines, named), arg,
                               i, load_lines)) {
                return error;
            }
            continue;
        }
        // Only the letter after the '-' selects the option; the rest of the
        // argument is its value.
        const std::string_view value = std::string_view(arg).substr(arg.size() > 1 ? 2 : 1);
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
            case 'h': {
                // The path is the rest of the argument, or else the next argument.
                const std::size_t at = i;
                std::string path(value);
                if (path.empty()) {
                    if (i + 1 == arguments.size()) return usage_error(i);
                    path = arguments[++i];
                }
                if (auto error = load_error(machine.load_hex_source(path, load_lines, named), path,
                                            at, load_lines)) {
                    return error;
                }
                break;
            }
            default:
                return usage_error(i);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<CommandLineError> apply_command_line(Machine& machine,
                                                   std::span<const std::string> arguments,
                                                   const CommandLineOptions& options) {
    std::optional<CommandLineError> error;
    if (options.sysinit) {
        // A missing sysinit is no error; only an allocation failure in it is.
        LoadResult loaded = machine.load_hex_source("sysinit", false);
        if (loaded.fatal) error = CommandLineError{false, 0, std::move(*loaded.fatal)};
    }
    if (!error) error = apply_arguments(machine, arguments, options.load_lines, options.files);
    if (error) error->stop.pc = machine.state().pc;
    return error;
}

std::optional<CommandLineError> apply_command_line(Machine& machine,
                                                   std::initializer_list<std::string> arguments,
                                                   const CommandLineOptions& options) {
    return apply_command_line(
        machine, std::span<const std::string>(arguments.begin(), arguments.size()), options);
}

std::optional<CommandLineError> apply_command_line(Machine& machine, int argc,
                                                   const char* const* argv,
                                                   const CommandLineOptions& options) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return apply_command_line(machine, arguments, options);
}

}  // namespace tabrun
