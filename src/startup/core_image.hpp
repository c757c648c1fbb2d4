#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cpu/machine_state.hpp"

namespace tabrun {

// Reads the raw bytes of the file at `path` into memory from `address` up,
// stopping at the end of memory (nothing wraps to address 0). Returns the
// number of bytes stored. A file that cannot be opened or read prints
// "'path' open error" and exits with status 1 when `verbose` is on; otherwise
// it returns nothing, silently. With `verbose` on a load prints
// "load aaaa-n bytes".
std::optional<std::size_t> load_core_image(MachineState& state, std::uint16_t address,
                                           const std::string& path, bool verbose);

}  // namespace tabrun
