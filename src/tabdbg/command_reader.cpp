/*
 * Turns typed text into words, counts and addresses. The two number readers refuse malformed input
 * as a whole instead of using the part they could read: parse_count gives no value, parse_address
 * one line of error text.
 */
#include "tabdbg/command_reader.hpp"

#include <algorithm>
#include <cstdio>

#include "tabrun/tool/hex.hpp"

namespace tabdbg {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '='; }

}  // namespace

std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') break;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    // Eighteen digits stay below 10^18, well inside 64 bits, so the loop cannot overflow and needs
    // no test of its own.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

Result<std::uint16_t> parse_address(std::string_view text, const Symbols& symbols) {
    using R = Result<std::uint16_t>;
    if (text.empty()) return R::fail("an address is missing");
    // label, label+offset, label-offset
    std::string_view name = text;
    std::string_view offset;
    char sign = 0;
    // The search starts at the second character, so a sign in front is not taken for an operator
    // with an empty label before it.
    const std::size_t at = text.find_first_of("+-", 1);
    if (at != std::string_view::npos) {
        name = text.substr(0, at);
        sign = text[at];
        offset = text.substr(at + 1);
    }
    if (const std::optional<std::uint16_t> base = symbols.find(name)) {
        if (sign == 0) return {*base, {}};
        const std::optional<std::uint16_t> distance = tabrun::parse_strict_hex_number(offset);
        if (!distance)
            return R::fail("bad offset \"" + std::string(offset) + "\" in \"" + std::string(text) +
                           "\"");
        // Worked out as int and then cut to 16 bits, so addresses wrap: a label at 0010 with "-20"
        // gives -32 + 16 = -16, which becomes fff0.
        const int value = sign == '+' ? *base + *distance : *base - *distance;
        return {static_cast<std::uint16_t>(value), {}};
    }
    if (const std::optional<std::uint16_t> number = tabrun::parse_strict_hex_number(text))
        return {*number, {}};
    // From here on only the message is chosen: "12345" and "12g4" are bad numbers, "loop" is an
    // unknown label.
    bool numeric = text.starts_with('$') || text.starts_with('&') || text.starts_with("0x") ||
                   text.starts_with("0X");
    if (!numeric) {
        numeric = true;
        for (char c : text) numeric = numeric && tabrun::hex_digit_value(c) >= 0;
    }
    if (numeric || (text[0] >= '0' && text[0] <= '9')) {
        return R::fail("bad hex number \"" + std::string(text) + "\" (one to four hex digits)");
    }
    return R::fail("no label \"" + std::string(name) + "\"");
}

}  // namespace tabdbg
