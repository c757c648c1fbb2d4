#include <cstdio>
#include <cstring>
#include <string>

#include "tabrun/files.hpp"
#include "tabrun/loaders.hpp"
#include "tabrun/tool/hex.hpp"

namespace tabrun {

Stop fatal_stop(std::string message) {
    return make_stop(StopReason::fatal_error, 0, 0, std::move(message));
}

LoadResult load_core_image(LoadContext& context, std::uint16_t address, const std::string& path,
                           bool verbose) {
    MachineState& state = context.state;
    // The file is read whole, as far as memory has room, before a byte is
    // stored: a file that fails part way leaves memory as it was. A
    // directory opens but does not read; it counts as a file that cannot be
    // opened.
    std::string bytes;
    const std::size_t room = memory_size - address;
    const FileAccess& files = context.named_files != nullptr ? *context.named_files : context.files;
    const bool readable = files.read(path, room, false, bytes) == FileAccess::ReadStatus::done;
    const std::size_t stored = readable ? bytes.size() : 0;
    if (stored > 0) std::memcpy(state.memory.get() + address, bytes.data(), stored);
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
        context.output.write_line("load " + hex4(address) + "-" + std::to_string(stored) +
                                  " bytes");
    }
    result.loaded = true;
    result.bytes = stored;
    return result;
}

}  // namespace tabrun
