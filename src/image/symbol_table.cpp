/*
 * Labels go into a vector of rows, and the index holds row positions, not pointers, so it stays
 * valid when the vector reallocates.
 */
#include "image/symbol_table.hpp"

#include "tabrun/tool/hex.hpp"

namespace tabrun {

SymbolTable::SymbolTable() {
    rows.reserve(initial_rows);
    first_row.reserve(initial_rows);
}

void define_label(SymbolTable& table, std::string_view name, std::uint16_t value) {
    table.rows.push_back(SymbolEntry{std::string(name), value});
    // An existing entry is kept: the first definition stays the one found.
    table.first_row.try_emplace(table.rows.back().name, table.rows.size() - 1);
}

std::uint16_t lookup_label(const SymbolTable& table, std::string_view name) {
    const auto found = table.first_row.find(name);
    // An unknown name and a label whose value is 0 look the same to the caller.
    return found == table.first_row.end() ? 0 : table.rows[found->second].value;
}

void change_latest_label(SymbolTable& table, std::uint16_t value) {
    // This may be a repeated name's row: after A=1, A=2, a change to 5 still leaves lookups of A
    // at 1.
    if (!table.rows.empty()) table.rows.back().value = value;
}

void print_symbol_table(const SymbolTable& table, Output& output) {
    static constexpr std::size_t name_width = 16;
    for (const SymbolEntry& row : table.rows) {
        output.write(row.name);
        for (std::size_t n = row.name.size(); n < name_width; ++n) output.put(' ');
        // Separates the value from names of 16 or more characters, which get no padding.
        output.put(' ');
        output.write(hex4(row.value));
        output.put('\n');
    }
}

}  // namespace tabrun
