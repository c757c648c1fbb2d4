#pragma once

#include <cstdint>
#include <string>

#include "cpu/machine_state.hpp"

namespace tabrun {

// Write memory[start] .. memory[start + length - 1] to `path`, cut at 0xFFFF,
// as raw bytes or as a hex dump that load_hex_source reads back. Each returns
// whether the file was created and written completely.
bool save_binary_image(const MachineState& state, std::uint16_t start, std::uint16_t length,
                       const std::string& path);
bool save_hex_dump(const MachineState& state, std::uint16_t start, std::uint16_t length,
                   const std::string& path);

}  // namespace tabrun
