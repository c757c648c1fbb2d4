/*
 * Turns typed words into register entries, iram indexes and byte values, with nullptr or an empty
 * optional for a word that does not fit, and turns instruction counts and watched ranges into text
 * for the user.
 */
#include "tabdbg/text.hpp"

#include <cstdio>

#include "tabrun/machine_state.hpp"

namespace tabdbg {

namespace {

// clang-format off
constexpr RegisterName iram_registers[] = {
    {"i", tabrun::reg::I, 1}, {"j", tabrun::reg::J, 1}, {"a", tabrun::reg::A, 1},
    {"b", tabrun::reg::B, 1}, {"x", tabrun::reg::X, 2}, {"y", tabrun::reg::Y, 2},
    {"k", tabrun::reg::K, 1}, {"l", tabrun::reg::L, 1}, {"m", tabrun::reg::M, 1},
    {"n", tabrun::reg::N, 1}, {"porta", tabrun::reg::port_a, 1},
    {"portb", tabrun::reg::port_b, 1}, {"portf", tabrun::reg::port_f, 1},
    {"portc", tabrun::reg::port_c, 1},
};
// clang-format on

}  // namespace

std::string instructions(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " instruction" : " instructions");
}

// Ignores case and one leading '$', so "$PortA" finds "porta". The pointer is into the constant
// table and stays valid.
const RegisterName* find_iram_register(std::string_view word) {
    std::string name = lower(word);
    if (name.starts_with('$')) name.erase(0, 1);
    for (const RegisterName& r : iram_registers) {
        if (name == r.name) return &r;
    }
    return nullptr;
}

// Register names win over hexadecimal: "a" is register A's index, while "0a" matches no name and
// goes to parse_byte.
std::optional<std::uint8_t> parse_iram_index(std::string_view word) {
    if (const RegisterName* r = find_iram_register(word)) {
        return static_cast<std::uint8_t>(r->index);
    }
    return parse_byte(word);
}

std::optional<std::uint8_t> parse_byte(std::string_view word) {
    const std::optional<std::uint16_t> n = tabrun::parse_strict_hex_number(word);
    // Rejects 0x100 and above, which the cast would otherwise cut to the low byte.
    if (!n || *n > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(*n);
}

std::string describe_range(const tabrun::Watch& r, const Symbols& symbols) {
    // The last address is inclusive: start 0x10 with length 4 gives 0x13.
    const unsigned last = r.start + r.length - 1u;
    std::string text = r.iram ? "iram " + hex2(r.start) : "memory " + hex4(r.start);
    if (r.length > 1) text.append(1, '-').append(r.iram ? hex2(last) : hex4(last));
    if (r.iram) return text;
    const std::string place = symbols.describe(r.start);
    // A place equal to the plain address means no label, and would only repeat the number.
    if (place != hex4(r.start)) text += " (" + place + ")";
    return text;
}

}  // namespace tabdbg
