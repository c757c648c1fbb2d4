// Reading what the user types: command lines split into words, hex numbers
// read the way tabrun reads them but with malformed numbers refused,
// counts, and addresses written as labels. Nothing here touches a machine, so every
// input can be fed to it freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabrun/disassembler.hpp"
#include "tabrun/expression.hpp"
#include "tabrun/loaders.hpp"

namespace tabdbg {

// A value, or the one line that says what was wrong.
template <typename T>
using Result = tabrun::Result<T>;

// Splits a line at blanks, tabs and '=' (so that "set pc=2000" reads as
// "set pc 2000"); a word starting with '#' begins a comment that runs to the
// end of the line.
std::vector<std::string> split_words(std::string_view line);

// A decimal count: digits only, at most 18 of them.
std::optional<std::uint64_t> parse_count(std::string_view text);

// The labels of the loaded hex sources, by name and by address, with the
// library's one spelling of "name+offset".
using Symbols = tabrun::LabelIndex;

// An address: a hex number, or a label with an optional +offset or -offset
// in hex ("loop", "msg+3"). A label takes precedence over a hex number of
// the same spelling; "$" or "0x" in front makes it a number.
Result<std::uint16_t> parse_address(std::string_view text, const Symbols& symbols);

}  // namespace tabdbg
