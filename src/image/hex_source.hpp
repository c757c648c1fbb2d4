#pragma once

#include <string>

#include "cpu/machine_state.hpp"

namespace tabrun {

// Reads the hex source file at `path` into memory in two passes, so that
// labels may be used before they are defined; ".exec:" sets pc. Returns
// whether the file was opened and read. With `verbose` on, a file that cannot
// be opened prints "'path' open error" and exits with status 1, and a load
// prints "load 'path'"; with it off, a missing file is skipped silently.
bool load_hex_source(MachineState& state, bool verbose, const std::string& path);

}  // namespace tabrun
