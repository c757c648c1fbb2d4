#include <cstring>
#include <utility>

#include "tabrun/machine_state.hpp"
#include "tabrun/run.hpp"

namespace tabrun {

Breakpoints::Breakpoints(std::initializer_list<std::uint16_t> addresses) {
    for (std::uint16_t address : addresses) set(address);
}

std::uint8_t* Breakpoints::own() {
    if (map_ == nullptr || map_.use_count() > 1) {
        std::shared_ptr<std::uint8_t[]> map(new std::uint8_t[memory_size]);
        if (map_ == nullptr) {
            std::memset(map.get(), 0, memory_size);
        } else {
            std::memcpy(map.get(), map_.get(), memory_size);
        }
        map_ = std::move(map);
    }
    return map_.get();
}

void Breakpoints::set(std::uint16_t address) {
    std::uint8_t* map = own();
    if (map[address] == 0) ++count_;
    map[address] = 1;
}

void Breakpoints::clear(std::uint16_t address) {
    if (!contains(address)) return;
    own()[address] = 0;
    --count_;
}

}  // namespace tabrun
