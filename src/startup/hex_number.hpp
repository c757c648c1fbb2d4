#pragma once

#include <cstdint>
#include <string_view>

namespace tabrun {

// An optional '$' or '&', then hex digits up to the first other character;
// of more than four digits the last four count. Never fails: no digits give 0.
std::uint16_t parse_hex_number(std::string_view text);

}  // namespace tabrun
