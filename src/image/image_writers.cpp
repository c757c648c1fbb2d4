#include <cstdio>

#include "tabrun/files.hpp"
#include "tabrun/loaders.hpp"

namespace tabrun {

namespace {

// A range that would run past 0xFFFF stops there.
std::uint16_t length_within_memory(std::uint16_t start, std::uint16_t length) {
    const std::uint32_t room = memory_size - start;
    return static_cast<std::uint16_t>(length < room ? length : room);
}

// Closes the file and reports "write error" once when a write or the close
// failed. Gives whether the whole file was written.
bool finish(std::FILE* file, bool written, Output& output) {
    if (std::fclose(file) != 0) written = false;
    if (!written) output.write_line("write error");
    return written;
}

}  // namespace

bool save_binary_image(const MachineState& state, Output& output, const FileAccess& files,
                       std::uint16_t start, std::uint16_t length, const std::string& path) {
    std::FILE* file = files.open(path, "wb");
    if (file == nullptr) return false;
    const std::uint16_t count = length_within_memory(start, length);
    const bool written = std::fwrite(state.memory.get() + start, 1, count, file) == count;
    return finish(file, written, output);
}

bool save_hex_dump(const MachineState& state, Output& output, const FileAccess& files,
                   std::uint16_t start, std::uint16_t length, const std::string& path) {
    std::FILE* file = files.open(path, "w");
    if (file == nullptr) return false;
    const std::uint16_t count = length_within_memory(start, length);
    // The header is a comment for the reader, then the address directive.
    bool written = std::fprintf(file, "# %04X byte\n.addr:%04X\n", count, start) > 0;
    // 16 bytes a line, each followed by a blank except the 16th, which ends
    // the line; a short last line keeps its blank and has no line feed.
    static constexpr char digits[] = "0123456789ABCDEF";
    char line[16 * 3];
    std::size_t used = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t byte = state.memory[start + i];
        line[used++] = digits[byte >> 4];
        line[used++] = digits[byte & 0x0F];
        line[used++] = i % 16 == 15 ? '\n' : ' ';
        if (used == sizeof line || i + 1 == count) {
            if (std::fwrite(line, 1, used, file) != used) written = false;
            used = 0;
        }
    }
    return finish(file, written, output);
}

}  // namespace tabrun
