#include <cstdio>

#include "tabrun/files.hpp"
#include "tabrun/loaders.hpp"

namespace tabrun {

Stop fatal_stop(std::string message) {
    Stop stop;
    stop.reason = StopReason::fatal_error;
    stop.status = 1;
    stop.message = std::move(message);
    return stop;
}

LoadResult load_core_image(LoadContext& context, std::uint16_t address, const std::string& path,
                           bool verbose) {
    MachineState& state = context.state;
    std::FILE* file = context.files.open(path, "rb");
    std::size_t stored = 0;
    bool readable = file != nullptr;
    if (readable) {
        const std::size_t room = memory_size - address;
        stored = std::fread(state.memory.get() + address, 1, room, file);
        // A directory opens but does not read; it counts as a file that cannot be opened.
        readable = std::ferror(file) == 0;
        std::fclose(file);
    }
    LoadResult result;
    if (!readable) {
        if (verbose) {
            result.fatal = fatal_stop("'" + path + "' open error");
            result.fatal->pc = state.pc;
        }
        return result;
    }
    if (context.loaded != nullptr) {
        for (std::size_t i = 0; i < stored; ++i) context.loaded->set(address + i);
    }
    if (verbose) {
        char line[32];
        std::snprintf(line, sizeof line, "load %04x-%zu bytes", address, stored);
        context.output.write_line(line);
    }
    result.loaded = true;
    result.bytes = stored;
    return result;
}

}  // namespace tabrun
