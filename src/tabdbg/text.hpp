// Small pieces of text that the session's commands share: numbers in the
// spellings tabdbg prints, names of internal RAM's registers, watched
// ranges as the user reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tabdbg/command_reader.hpp"
#include "tabrun/run.hpp"
#include "tabrun/tool/hex.hpp"
#include "tabrun/tool/text.hpp"

namespace tabdbg {

using tabrun::hex2;
using tabrun::hex4;
using tabrun::lower;

// "1 instruction", "5 instructions".
std::string instructions(std::uint64_t n);

// Registers that live in internal RAM, and where.
struct RegisterName {
    const char* name;
    int index;  // in internal RAM
    int width;  // bytes
};
const RegisterName* find_iram_register(std::string_view word);

// An index of internal RAM: a register name or a hex number up to ff.
std::optional<std::uint8_t> parse_iram_index(std::string_view word);
// A byte: a hex number up to ff.
std::optional<std::uint8_t> parse_byte(std::string_view word);

// "memory 3000-300f (count)", "iram 02".
std::string describe_range(const tabrun::Watch& r, const Symbols& symbols);

}  // namespace tabdbg
