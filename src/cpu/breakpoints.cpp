#include <cstring>

#include "tabrun/machine_state.hpp"
#include "tabrun/run.hpp"

namespace tabrun {

Breakpoints::Breakpoints(std::initializer_list<std::uint16_t> addresses) {
    for (std::uint16_t address : addresses) set(address);
}

// A copy shares the map until one of the two changes it: a run's limits
// copied for every run (a recording's slices, a search) cost no copy of it.
Breakpoints::Breakpoints(const Breakpoints& other) = default;
Breakpoints& Breakpoints::operator=(const Breakpoints& other) = default;

void Breakpoints::own() {
    if (map_ == nullptr) {
        // Zeroed. Not make_shared of an array, which the standard library of
        // the WebAssembly build (emscripten's libc++) does not have.
        map_ = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[memory_size]());
    } else if (map_.use_count() > 1) {
        std::shared_ptr<std::uint8_t[]> copy(new std::uint8_t[memory_size]);
        std::memcpy(copy.get(), map_.get(), memory_size);
        map_ = std::move(copy);
    }
}

void Breakpoints::set(std::uint16_t address) {
    if (map_ != nullptr && map_[address] != 0) return;
    own();
    ++count_;
    map_[address] = 1;
}

void Breakpoints::clear(std::uint16_t address) {
    if (map_ == nullptr || map_[address] == 0) return;
    own();
    map_[address] = 0;
    --count_;
}

}  // namespace tabrun
