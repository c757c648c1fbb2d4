// tabrun's command line, for every program that loads what tabrun loads:
// "sysinit", then the arguments from left to right, each taking effect at
// once (-e execution address, -h hex source, -l load address, -t trace
// options, anything else a core image).
//
//   tabrun::Machine m;
//   if (auto error = tabrun::apply_command_line(m, {"-h", "prog.hex", "-e2000"})) {
//       error->usage;         // an argument tabrun does not take
//       error->stop.message;  // the line tabrun prints: the usage line, "'x' open error"
//   }
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tabrun/files.hpp"
#include "tabrun/machine.hpp"
#include "tabrun/run.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

inline constexpr std::string_view usage =
    "usage: tabrun [-e<execadr>] [-h <hexfile>] [-l<loadadr>] [-t<l>] [<corefile>]";

struct CommandLineOptions {
    // Load the hex source "sysinit" silently before the first argument, as
    // tabrun does at start-up.
    bool sysinit = true;
    // Print tabrun's load lines ("load 'prog.hex'", "load 2000-16 bytes").
    // Without them a file that cannot be opened is still an error.
    bool load_lines = true;
    // Where the files that the arguments name are found: the names a user
    // typed stay the user's. Null finds them through the machine's own file
    // access. What they include, and "sysinit", are always found through
    // the machine's file access, so that a confined machine confines them.
    const FileAccess* files = nullptr;
};

// Why the command line stopped before every argument had taken effect.
struct CommandLineError {
    // An argument that tabrun does not take (an option letter other than e,
    // h, l and t, or -h without its file), rather than a load that failed.
    bool usage = false;
    std::size_t argument = 0;  // the index of that argument in the list
    // The stop tabrun ends with, status 1: the usage line or the loader's
    // message ("'name' open error", "malloc error") as its message.
    Stop stop;
};

// Works through `arguments` (the program name not among them) on `machine`.
// Arguments before the error have taken effect, as in tabrun; those after it
// have not. Nothing when every argument has.
std::optional<CommandLineError> apply_command_line(Machine& machine,
                                                   std::span<const std::string> arguments,
                                                   const CommandLineOptions& options = {});
std::optional<CommandLineError> apply_command_line(Machine& machine,
                                                   std::initializer_list<std::string> arguments,
                                                   const CommandLineOptions& options = {});
// argv[1] .. argv[argc - 1], as main() receives them.
std::optional<CommandLineError> apply_command_line(Machine& machine, int argc,
                                                   const char* const* argv,
                                                   const CommandLineOptions& options = {});

}  // namespace tabrun
#pragma GCC visibility pop
