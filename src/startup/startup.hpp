// tabrun's command line on a machine.
#pragma once

#include <optional>
#include <string_view>

#include "tabrun/machine.hpp"

namespace tabrun {

inline constexpr std::string_view banner =
    "tabrun - sc61860 emurator v1.10 2026 by the tabrun developers";
inline constexpr std::string_view usage =
    "usage: tabrun [-e<execadr>] [-h <hexfile>] [-l<loadadr>] [-t<l>] [<corefile>]";

// Loads "sysinit" silently (unless `sysinit` is off) and works through the
// arguments argv[1] .. argv[argc - 1] from left to right, each taking effect
// at once. Gives the Stop of a fatal error of the command line or of a load,
// or nothing when the machine is ready to run.
std::optional<Stop> apply_command_line(Machine& machine, int argc, char** argv,
                                       bool sysinit = true);

// The command line, then the run with `limits`. Gives the Stop that ends
// the program.
Stop run_command_line(Machine& machine, int argc, char** argv, const RunLimits& limits);

}  // namespace tabrun
