/*
 * Keeps a set of 16-bit addresses as one byte per address plus a count of marked ones, with the
 * map allocated only at the first set.
 */
#include <cstring>

#include "tabrun/machine_state.hpp"
#include "tabrun/run.hpp"

namespace tabrun {

Breakpoints::Breakpoints(std::initializer_list<std::uint16_t> addresses) {
    for (std::uint16_t address : addresses) set(address);
}

Breakpoints::Breakpoints(const Breakpoints& other) { *this = other; }

Breakpoints& Breakpoints::operator=(const Breakpoints& other) {
    if (this == &other) return *this;
    count_ = other.count_;
    if (other.map_ == nullptr) {
        map_.reset();
    } else {
        // No zeroing needed here, since the copy overwrites every byte.
        if (map_ == nullptr) map_.reset(new std::uint8_t[memory_size]);
        std::memcpy(map_.get(), other.map_.get(), memory_size);
    }
    return *this;
}

void Breakpoints::set(std::uint16_t address) {
    if (map_ == nullptr) {
        map_.reset(new std::uint8_t[memory_size]);
        std::memset(map_.get(), 0, memory_size);
    }
    // Counts only a new mark: setting 0x1234 twice adds 1, and one clear takes it off.
    if (map_[address] == 0) ++count_;
    map_[address] = 1;
}

void Breakpoints::clear(std::uint16_t address) {
    if (map_ == nullptr || map_[address] == 0) return;
    map_[address] = 0;
    --count_;
}

}  // namespace tabrun
