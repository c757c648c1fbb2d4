// Reading what the user types: command lines split into words, hex numbers
// read the way tabrun reads them but with malformed numbers refused,
// counts, and addresses written as labels. Nothing here touches a machine, so every
// input can be fed to it freely.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabrun/loaders.hpp"

namespace tabdbg {

// A value, or the one line that says what was wrong.
template <typename T>
struct Result {
    std::optional<T> value;
    std::string error;

    static Result fail(std::string message) { return Result{std::nullopt, std::move(message)}; }
    explicit operator bool() const { return value.has_value(); }
    const T& operator*() const { return *value; }
    const T* operator->() const { return &*value; }
};

// Splits a line at blanks, tabs and '=' (so that "set pc=2000" reads as
// "set pc 2000"); a word starting with '#' begins a comment that runs to the
// end of the line.
std::vector<std::string> split_words(std::string_view line);

// A decimal count: digits only, at most 18 of them.
std::optional<std::uint64_t> parse_count(std::string_view text);

// The labels of the loaded hex sources, by name and by address.
class Symbols {
  public:
    Symbols() = default;
    explicit Symbols(const std::vector<tabrun::SymbolEntry>& labels);

    std::optional<std::uint16_t> find(std::string_view name) const;
    // "name" or "name+offset" (offset in hex) for the nearest label at or
    // below `address` within 0x100 bytes, else the four hex digits.
    std::string describe(std::uint16_t address) const;
    // The label `address` is counted under: the nearest at or below it.
    const tabrun::SymbolEntry* containing(std::uint16_t address) const;
    // Every label, by address, then in order of definition.
    const std::vector<tabrun::SymbolEntry>& by_address() const { return sorted_; }

  private:
    std::map<std::string, std::uint16_t, std::less<>> by_name_;  // the first definition counts
    std::vector<tabrun::SymbolEntry> sorted_;
};

// An address: a hex number, or a label with an optional +offset or -offset
// in hex ("loop", "msg+3"). A label takes precedence over a hex number of
// the same spelling; "$" or "0x" in front makes it a number.
Result<std::uint16_t> parse_address(std::string_view text, const Symbols& symbols);

}  // namespace tabdbg
