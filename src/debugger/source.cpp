// The source lines and symbols: the line of each address, from tabasm's
// debug information or from the lines of the hex sources loaded; file:line
// to addresses; the symbols by name.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "debugger/internal.hpp"

namespace tabrun {

namespace {

// 16 << 20 is 16,777,216 bytes, the limit given to both reads in source_text().
constexpr std::size_t max_source_size = 16 << 20;

}  // namespace

// Replaces the debug information and drops what was derived from the old one, so that the next
// lookup of a line or a text works from the new data.
void Debugger::set_debug_info(DebugInfo info, std::string dir) {
    debug_ = std::move(info);
    debug_dir_ = std::move(dir);
    // The texts are keyed by the name written in the debug information, not by the full path: the
    // same name under another directory would otherwise still give the old text.
    source_texts_.clear();
    // debug_ keeps its address when it is assigned, and a new line vector could have the same
    // storage and count as the old one. Clearing the pointer makes debug_line_at() rebuild its
    // index whatever those comparisons say.
    indexed_info_ = nullptr;
    label_count_ = 0;  // its symbols tell the constants
    refresh_symbols();
}

// Debug information that was set wins even when it holds no lines; the machine's own lines count
// only when there are some. Null therefore means that neither source can be used.
const DebugInfo* Debugger::source() const {
    if (debug_) return &*debug_;
    const DebugInfo& lines = machine_.source_lines();
    return lines.lines.empty() ? nullptr : &lines;
}

// Answers from a table with one entry per address, built at the first lookup and again when the
// lines change. The result points into the line vector itself, so callers can compare pointers to
// tell whether two addresses share a line, but must not keep one after the lines change.
const DebugLine* Debugger::debug_line_at(std::uint16_t address) const {
    const DebugInfo* info = source();
    if (info == nullptr) return nullptr;
    const std::vector<DebugLine>& lines = info->lines;
    // The line vector can change while its DebugInfo stays at one address, so its storage and
    // count are compared as well.
    if (info != indexed_info_ || lines.data() != indexed_lines_ || lines.size() != indexed_count_) {
        // The line lines_at() gives last: of those that hold the address,
        // the deepest, and of equal depth the last produced.
        line_index_.assign(memory_size, -1);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const DebugLine& l = lines[i];
            const std::size_t size = std::min<std::size_t>(l.size, memory_size);
            for (std::size_t k = 0; k < size; ++k) {
                // The cast wraps past the top of memory: a line at 0xFFFF of size 2 covers 0xFFFF
                // and 0x0000.
                std::int32_t& at = line_index_[static_cast<std::uint16_t>(l.address + k)];
                // With <=, a later line of equal depth replaces an earlier one: depths 0, 1, 1, 0
                // over one address leave index 2.
                if (at < 0 || lines[static_cast<std::size_t>(at)].depth <= l.depth) {
                    at = static_cast<std::int32_t>(i);
                }
            }
        }
        indexed_info_ = info;
        indexed_lines_ = lines.data();
        indexed_count_ = lines.size();
    }
    const std::int32_t at = line_index_[address];
    return at < 0 ? nullptr : &lines[static_cast<std::size_t>(at)];
}

std::optional<SourceLine> Debugger::line_at(std::uint16_t address) const {
    const DebugLine* at = debug_line_at(address);
    if (at == nullptr) return std::nullopt;
    // The size is narrowed to 16 bits, so a line of 0x10000 bytes is reported as 0xFFFF rather
    // than 0.
    return SourceLine{at->file, file_name(at->file), at->line, at->address,
                      static_cast<std::uint16_t>(std::min<std::uint32_t>(at->size, 0xFFFF))};
}

std::string Debugger::file_name(std::uint32_t file) const {
    const DebugInfo* info = source();
    if (info == nullptr || file >= info->files.size()) return "?";
    return std::filesystem::path(info->files[file]).filename().string();
}

// Reads a file once and then answers from source_texts_. A failed read is stored too, as an empty
// list, and is not tried again while that entry stays. The reference ends when set_debug_info()
// clears the texts.
const std::vector<std::string>& Debugger::source_text(std::uint32_t file) {
    static const std::vector<std::string> none;
    const DebugInfo* info = source();
    if (info == nullptr || file >= info->files.size()) return none;
    const std::string& name = info->files[file];
    if (const auto known = source_texts_.find(name); known != source_texts_.end()) {
        return known->second;
    }
    // The files of the debug information are found from its own directory;
    // those of hex sources as the loads found them.
    std::string text;
    bool read = false;
    if (debug_) {
        const std::filesystem::path path = std::filesystem::path(name).is_absolute()
                                               ? std::filesystem::path(name)
                                               : std::filesystem::path(debug_dir_) / name;
        read = FileAccess().read(path.string(), max_source_size, true, text) ==
               FileAccess::ReadStatus::done;
    } else {
        read = machine_.file_access().read(name, max_source_size, true, text) ==
               FileAccess::ReadStatus::done;
    }
    std::vector<std::string> lines;
    if (read) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            // getline removes only the line feed, so the carriage return of a CR LF ending is
            // taken off here.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
        }
    }
    return source_texts_.emplace(name, std::move(lines)).first->second;
}

Result<std::uint16_t> Debugger::line_address(std::string_view file, std::uint32_t number) const {
    using R = Result<std::uint16_t>;
    const DebugInfo* info = source();
    if (info == nullptr) return R::fail("no source lines are known");
    std::optional<std::uint32_t> index = find_file(*info, file);
    if (!index) {
        // Falls back to the bare file name, where the first match wins: with a/x.asm and b/x.asm,
        // "x.asm" means the one listed first.
        for (std::uint32_t i = 0; i < info->files.size() && !index; ++i) {
            if (std::filesystem::path(info->files[i]).filename() == file) index = i;
        }
    }
    if (!index) return R::fail("no source file \"" + std::string(file) + "\"");
    return line_address(*index, number);
}

Result<std::uint16_t> Debugger::line_address(std::uint32_t file, std::uint32_t number) const {
    using R = Result<std::uint16_t>;
    const DebugInfo* info = source();
    if (info == nullptr) return R::fail("no source lines are known");
    // The line itself, or the first line after it that has code, as gdb
    // moves a breakpoint on a line without code.
    const DebugLine* best = nullptr;
    for (const DebugLine& l : info->lines) {
        if (l.file != file || l.line < number) continue;
        if (best == nullptr || l.line < best->line) best = &l;
    }
    if (best == nullptr) {
        return R::fail("no code at or after line " + std::to_string(number) + " of \"" +
                       file_name(file) + "\"");
    }
    return {best->address, {}};
}

// The debug information is asked first because it knows each symbol's kind; a name found only in
// symbols_ is reported as code.
std::optional<SymbolInfo> Debugger::symbol(std::string_view name) const {
    if (const DebugInfo* info = source()) {
        for (const DebugSymbol& s : info->symbols) {
            if (s.name == name) return SymbolInfo{s.name, s.value, s.kind};
        }
    }
    if (const std::optional<std::uint16_t> value = symbols_.find(name)) {
        return SymbolInfo{std::string(name), *value, SymbolKind::code};
    }
    return std::nullopt;
}

}  // namespace tabrun
