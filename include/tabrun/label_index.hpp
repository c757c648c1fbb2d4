// The labels of a program by address and by name, and an address as a person
// reads it ("loop+3"). Every program and the machine share it.
//
//   tabrun::LabelIndex labels(machine.labels());
//   labels.find("loop");        // its value
//   labels.describe(0x2043);    // "loop+3"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tabrun/loaders.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// The labels of hex source loads, by address and by name. A name defined
// more than once means its first definition, as a load's own references do;
// an address with several names shows the first one defined.
class LabelIndex {
  public:
    LabelIndex() = default;
    explicit LabelIndex(const std::vector<SymbolEntry>& labels);

    // The value of the label `name`, if there is one.
    std::optional<std::uint16_t> find(std::string_view name) const;
    // The name shown for `address`, or null when no label has that value.
    const std::string* at(std::uint16_t address) const;
    // The label `address` is counted under: the nearest at or below it (of
    // several there, the first defined), or null when there is none.
    const SymbolEntry* containing(std::uint16_t address) const;
    // `address` as a person reads it: "name", or "name+offset" with the
    // offset in hex ("loop+3", "msg+1f") for the nearest label at most 0xFF
    // below it, else four hex digits ("2040"). Every program spells it so,
    // and tabdbg reads it back as an address.
    std::string describe(std::uint16_t address) const;

    // Each name once, with the value it stands for, in order of definition.
    const std::vector<SymbolEntry>& entries() const { return entries_; }
    // The same, by value, and in order of definition among equal values.
    const std::vector<SymbolEntry>& by_address() const { return sorted_; }
    bool empty() const { return entries_.empty(); }

  private:
    std::vector<SymbolEntry> entries_;
    std::unordered_map<std::string, std::uint16_t> by_name_;
    std::unordered_map<std::uint16_t, std::size_t> by_address_;  // index into entries_
    std::vector<SymbolEntry> sorted_;                            // entries_ by value
};

}  // namespace tabrun
#pragma GCC visibility pop
