/*
 * Reads 16-bit hex numbers in two ways, one that takes the leading digits it finds and one that
 * refuses anything but a complete number.
 */
#include "tabrun/loaders.hpp"
#include "tabrun/tool/hex.hpp"

namespace tabrun {

std::uint16_t parse_hex_number(std::string_view text) {
    if (!text.empty() && (text.front() == '$' || text.front() == '&')) text.remove_prefix(1);
    std::uint16_t value = 0;
    for (char c : text) {
        const int digit = hex_digit_value(c);
        if (digit < 0) break;
        // Each digit pushes the older ones up, so only the last four count: "$12345" gives 0x2345.
        value = static_cast<std::uint16_t>(value << 4 | digit);
    }
    return value;
}

std::optional<std::uint16_t> parse_strict_hex_number(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    } else if (text.starts_with('$') || text.starts_with('&')) {
        text.remove_prefix(1);
    }
    // The digits are counted after the prefix, so "0x" alone gives nothing.
    if (text.empty() || text.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : text) {
        const int digit = hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        value = static_cast<std::uint16_t>(value << 4 | digit);
    }
    return value;
}

}  // namespace tabrun
