#include "cpu/machine_state.hpp"

#include <bit>
#include <cstring>
#include <new>

#include "host/process.hpp"

namespace tabrun {

void check_host_byte_order() {
    if constexpr (std::endian::native != std::endian::little) {
        fatal("compile missing. you need -DBIGENDIAN option");
    }
}

void allocate_memory(MachineState& state) {
    state.memory.reset(new (std::nothrow) std::uint8_t[memory_size]);
    if (!state.memory) fatal("memory error");
    std::memset(state.memory.get(), 0, memory_size);
}

}  // namespace tabrun
