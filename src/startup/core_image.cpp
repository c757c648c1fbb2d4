#include "startup/core_image.hpp"

#include <cstdio>

#include "host/process.hpp"

namespace tabrun {

std::optional<std::size_t> load_core_image(MachineState& state, std::uint16_t address,
                                           const std::string& path, bool verbose) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::size_t stored = 0;
    bool readable = file != nullptr;
    if (readable) {
        const std::size_t room = memory_size - address;
        stored = std::fread(state.memory.get() + address, 1, room, file);
        // A directory opens but does not read; it counts as a file that cannot be opened.
        readable = std::ferror(file) == 0;
        std::fclose(file);
    }
    if (!readable) {
        if (verbose) fatal("'" + path + "' open error");
        return std::nullopt;
    }
    if (verbose) {
        char line[32];
        std::snprintf(line, sizeof line, "load %04x-%zu bytes", address, stored);
        print_line(line);
    }
    return stored;
}

}  // namespace tabrun
