// The label table of one hex source load: rows in order of definition, with
// an index from each name to the first row that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tabrun/loaders.hpp"
#include "tabrun/output.hpp"

namespace tabrun {

struct SymbolTable {
    // Room for this many rows is taken at the start of a load; the table
    // grows beyond it as needed.
    static constexpr std::size_t initial_rows = 1024;

    SymbolTable();

    std::vector<SymbolEntry> rows;  // appended, never removed or reordered

    // Name -> index of the first row with that name. Looked up with a
    // string_view, so a reference costs one hash and no copy.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> first_row;
};

// Appends a row. A name defined again gets a row of its own, but lookups keep
// giving the first row's value.
void define_label(SymbolTable& table, std::string_view name, std::uint16_t value);

// The value of the first row named `name` (exact, case-sensitive), 0 if none.
std::uint16_t lookup_label(const SymbolTable& table, std::string_view name);

// ".equ:": sets the value of the row appended last; without rows it does nothing.
void change_latest_label(SymbolTable& table, std::uint16_t value);

// Prints every row in order of definition, "name value": the name padded
// with blanks to 16 characters (longer names whole), the value as four
// lower-case hex digits.
void print_symbol_table(const SymbolTable& table, Output& output);

}  // namespace tabrun
