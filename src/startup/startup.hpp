// tabrun's command line on a machine.
#pragma once

#include <string_view>

#include "tabrun/machine.hpp"

namespace tabrun {

inline constexpr std::string_view banner =
    "tabrun - sc61860 emurator v1.10 2026 by the tabrun developers";
inline constexpr std::string_view usage =
    "usage: tabrun [-e<execadr>] [-h <hexfile>] [-l<loadadr>] [-t<l>] [<corefile>]";

// Loads "sysinit" silently, works through the arguments from left to right,
// each taking effect at once, and runs the machine with `limits`. Gives the
// Stop that ends the program: a fatal error of the command line or of a
// load, or the end of the run.
Stop run_command_line(Machine& machine, int argc, char** argv, const RunLimits& limits);

}  // namespace tabrun
