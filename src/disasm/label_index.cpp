#include <algorithm>

#include "disasm/decoding.hpp"
#include "tabrun/disassembler.hpp"

namespace tabrun {

LabelIndex::LabelIndex(const std::vector<SymbolEntry>& labels) {
    for (const SymbolEntry& label : labels) {
        // The first definition of a name is the one its references mean.
        if (!by_name_.emplace(label.name, label.value).second) continue;
        by_address_.emplace(label.value, entries_.size());
        entries_.push_back(label);
    }
    for (const auto& [address, index] : by_address_) sorted_.push_back(address);
    std::sort(sorted_.begin(), sorted_.end());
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

std::string LabelIndex::describe(std::uint16_t address) const {
    std::string text;
    const auto above = std::upper_bound(sorted_.begin(), sorted_.end(), address);
    if (above != sorted_.begin()) {
        const std::uint16_t base = *(above - 1);
        const unsigned offset = address - base;
        if (offset <= 0xFF) {
            text = *at(base);
            if (offset != 0) {
                text += '+';
                if (offset >= 10) text += "0x";
                if (offset >= 0x10)
                    disasm::append_hex2(text, static_cast<std::uint8_t>(offset));
                else
                    text += "0123456789abcdef"[offset];
            }
            return text;
        }
    }
    disasm::append_hex4(text, address);
    return text;
}

}  // namespace tabrun
