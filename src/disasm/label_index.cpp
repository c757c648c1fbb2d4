/*
 * Answers lookups by name, by exact address and by nearest label at or below an address. The
 * constructor fills the containers and the lookups only read them. at() and containing() return
 * pointers into the index's own vectors, so these must not outlive it.
 */
#include "tabrun/label_index.hpp"

#include <algorithm>

#include "disasm/decoding.hpp"

namespace tabrun {

LabelIndex::LabelIndex(const std::vector<SymbolEntry>& labels) {
    for (const SymbolEntry& label : labels) {
        // The first definition of a name is the one its references mean.
        if (!by_name_.emplace(label.name, label.value).second) continue;
        // Holds a position, not a pointer, since entries_ may reallocate as it grows.
        by_address_.emplace(label.value, entries_.size());
        entries_.push_back(label);
    }
    sorted_ = entries_;
    // Stable, so labels sharing a value keep their definition order, which containing() relies on.
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const SymbolEntry& a, const SymbolEntry& b) { return a.value < b.value; });
}

std::optional<std::uint16_t> LabelIndex::find(std::string_view name) const {
    const auto it = by_name_.find(std::string(name));
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

const std::string* LabelIndex::at(std::uint16_t address) const {
    if (by_address_.empty()) return nullptr;
    const auto it = by_address_.find(address);
    return it == by_address_.end() ? nullptr : &entries_[it->second].name;
}

const SymbolEntry* LabelIndex::containing(std::uint16_t address) const {
    auto it =
        std::upper_bound(sorted_.begin(), sorted_.end(), address,
                         [](std::uint16_t a, const SymbolEntry& label) { return a < label.value; });
    if (it == sorted_.begin()) return nullptr;
    // Now the last label not above the address; the loop backs up to the first defined of equal
    // values.
    --it;
    while (it != sorted_.begin() && (it - 1)->value == it->value) --it;
    return &*it;
}

std::string LabelIndex::describe(std::uint16_t address) const {
    std::string text;
    const SymbolEntry* label = containing(address);
    // With the nearest label at 0x1200, 0x12FF becomes name plus offset, but 0x1300 becomes plain
    // 1300.
    if (label == nullptr || address - label->value > 0xFF) {
        append_hex(text, address, 4);
        return text;
    }
    text = label->name;
    if (address != label->value) {
        text += '+';
        append_hex(text, address - label->value);
    }
    return text;
}

}  // namespace tabrun
