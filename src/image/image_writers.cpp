#include <string>
#include <string_view>

#include "tabrun/files.hpp"
#include "tabrun/loaders.hpp"
#include "tabrun/tool/hex.hpp"

namespace tabrun {

namespace {

// A range that would run past 0xFFFF stops there.
std::uint16_t length_within_memory(std::uint16_t start, std::uint16_t length) {
    const std::uint32_t room = memory_size - start;
    return static_cast<std::uint16_t>(length < room ? length : room);
}

// Saves the content whole; reports "write error" once when a write failed.
// Gives whether the whole file was written.
bool save(Output& output, const FileAccess& files, const std::string& path,
          std::string_view content) {
    switch (files.save(path, content)) {
        case FileAccess::SaveStatus::saved:
            return true;
        case FileAccess::SaveStatus::cannot_create:
            return false;
        case FileAccess::SaveStatus::write_error:
            break;
    }
    output.write_line("write error");
    return false;
}

}  // namespace

bool save_binary_image(const MachineState& state, Output& output, const FileAccess& files,
                       std::uint16_t start, std::uint16_t length, const std::string& path) {
    const std::uint16_t count = length_within_memory(start, length);
    const std::string_view bytes(reinterpret_cast<const char*>(state.memory.get()) + start, count);
    return save(output, files, path, bytes);
}

std::string format_hex_dump(const MachineState& state, std::uint16_t start, std::uint32_t count) {
    // At least four digits: all of memory, 0x10000 bytes, takes five.
    const auto hex = [](std::string& text, std::uint32_t value) {
        append_hex(text, value, 4, hex_case::upper);
    };
    // The header is a comment for the reader, then the address directive.
    std::string text;
    text.reserve(32 + std::size_t{count} * 3);
    text += "# ";
    hex(text, count);
    text += " byte\n.addr:";
    hex(text, start);
    text += '\n';
    // 16 bytes a line, each followed by a blank except the 16th, which ends
    // the line; a short last line keeps its blank and has no line feed.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t byte = state.memory[start + i];
        append_hex(text, byte, 2, hex_case::upper);
        text += i % 16 == 15 ? '\n' : ' ';
    }
    return text;
}

bool save_hex_dump(const MachineState& state, Output& output, const FileAccess& files,
                   std::uint16_t start, std::uint16_t length, const std::string& path) {
    return save(output, files, path,
                format_hex_dump(state, start, length_within_memory(start, length)));
}

}  // namespace tabrun
