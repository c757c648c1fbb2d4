// The source view: the line of each address, from tabasm's debug
// information or from the lines of the hex sources loaded, shown at every
// stop, listed with "list", and told by "info line".
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tabdbg/session.hpp"
#include "tabdbg/text.hpp"

namespace tabdbg {

namespace {

// The size limit that source_file() passes to both of its reads: 16 << 20 is 16,777,216 bytes.
constexpr std::size_t max_source_size = 16 << 20;

}  // namespace

// What was derived from the former lines has to go with them: the cached texts are keyed by file
// name alone, so a name that also occurs in the new information would otherwise still show the
// text read for the old one.
void Session::set_debug_info(tabrun::DebugInfo info, std::string dir) {
    debug_ = std::move(info);
    debug_dir_ = std::move(dir);
    source_texts_.clear();
    // debug_ holds its value in place, so replacing it leaves the address that source() gives
    // unchanged; clearing the pointer makes line_at() build its index again.
    indexed_info_ = nullptr;
    label_count_ = 0;  // its symbols tell the constants
    refresh_symbols();
}

// Debug information that was set wins even when it has no lines, while the machine's lines count
// only when there are some. A caller can therefore get a non-null result with an empty `lines`,
// and must check before taking its front.
const tabrun::DebugInfo* Session::source() const {
    if (debug_) return &*debug_;
    const tabrun::DebugInfo& lines = machine_.source_lines();
    return lines.lines.empty() ? nullptr : &lines;
}

// The first lookup after a change walks all the lines and fills one index entry per address; later
// ones are a single array access. The result points into the lines of source(), so it must not be
// kept across a change of them.
const tabrun::DebugLine* Session::line_at(std::uint16_t address) const {
    const tabrun::DebugInfo* info = source();
    if (info == nullptr) return nullptr;
    const std::vector<tabrun::DebugLine>& lines = info->lines;
    // The object's address alone would miss lines added to the same vector, so its storage and its
    // count are compared too.
    if (info != indexed_info_ || lines.data() != indexed_lines_ || lines.size() != indexed_count_) {
        // The line lines_at() gives last: of those that hold the address,
        // the deepest, and of equal depth the last produced.
        line_index_.assign(tabrun::memory_size, -1);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const tabrun::DebugLine& l = lines[i];
            // The cap keeps a line from being written more than once round the address space.
            const std::size_t size = std::min<std::size_t>(l.size, tabrun::memory_size);
            for (std::size_t k = 0; k < size; ++k) {
                // The cast wraps the address: a line of 2 bytes at 0xFFFF covers 0xFFFF and
                // 0x0000.
                std::int32_t& at = line_index_[static_cast<std::uint16_t>(l.address + k)];
                // With a line of depth 0 over 0x10 to 0x1F and one of depth 1 over 0x12 to 0x13,
                // address 0x12 gets the second in whichever order they come; the <= lets the later
                // one win at equal depth.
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

// Null means that there is no source or no such file number. A file that could not be read gives
// an empty list instead, which is cached like a text, so that it is not tried again at every stop.
const std::vector<std::string>* Session::source_file(std::uint32_t file) {
    const tabrun::DebugInfo* info = source();
    if (info == nullptr || file >= info->files.size()) return nullptr;
    const std::string& name = info->files[file];
    if (const auto known = source_texts_.find(name); known != source_texts_.end()) {
        return &known->second;
    }
    // The files of the debug information are found from its own directory;
    // those of hex sources as the loads found them.
    std::string text;
    bool read = false;
    if (debug_) {
        const std::filesystem::path path = std::filesystem::path(name).is_absolute()
                                               ? std::filesystem::path(name)
                                               : std::filesystem::path(debug_dir_) / name;
        read = tabrun::FileAccess().read(path.string(), max_source_size, true, text) ==
               tabrun::FileAccess::ReadStatus::done;
    } else {
        read = machine_.file_access().read(name, max_source_size, true, text) ==
               tabrun::FileAccess::ReadStatus::done;
    }
    std::vector<std::string> lines;
    if (read) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            // Lines that end in CR LF keep their CR after getline, and it would be printed with
            // the text.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
        }
    }
    // A map's elements stay where they are when others are added, so the pointer outlasts later
    // calls, until the cache is cleared.
    return &source_texts_.emplace(name, std::move(lines)).first->second;
}

std::string Session::file_name(std::uint32_t file) const {
    const tabrun::DebugInfo* info = source();
    if (info == nullptr || file >= info->files.size()) return "?";
    return std::filesystem::path(info->files[file]).filename().string();
}

std::string Session::line_text(std::uint16_t address) const {
    const tabrun::DebugLine* at = line_at(address);
    if (at == nullptr) return {};
    return " at " + file_name(at->file) + ":" + std::to_string(at->line);
}

void Session::show_source_line(std::uint16_t address) {
    const tabrun::DebugLine* at = line_at(address);
    if (at == nullptr) return;
    std::string text = file_name(at->file) + ":" + std::to_string(at->line);
    const std::vector<std::string>* lines = source_file(at->file);
    // Lines count from 1 and the vector from 0. The text on disk may be missing or shorter than
    // the debug information says; then the file and number are shown alone.
    if (lines != nullptr && at->line >= 1 && at->line <= lines->size()) {
        const std::string& source = (*lines)[at->line - 1];
        const std::size_t start = source.find_first_not_of(" \t");
        if (start != std::string::npos) text += "  " + source.substr(start);
    }
    line(text);
}

Result<std::uint16_t> Session::source_address(std::string_view file, std::uint32_t number) const {
    using R = Result<std::uint16_t>;
    const tabrun::DebugInfo* info = source();
    if (info == nullptr) return R::fail("no source lines are known");
    std::optional<std::uint32_t> index = tabrun::find_file(*info, file);
    if (!index) {
        // When find_file() has no match, the last component of each path is compared with the
        // whole of `file`, and the first match in file order is taken.
        for (std::uint32_t i = 0; i < info->files.size() && !index; ++i) {
            if (std::filesystem::path(info->files[i]).filename() == file) index = i;
        }
    }
    if (!index) return R::fail("no source file \"" + std::string(file) + "\"");
    return line_address(*index, number);
}

Result<std::uint16_t> Session::line_address(std::uint32_t file, std::uint32_t number) const {
    using R = Result<std::uint16_t>;
    const tabrun::DebugInfo* info = source();
    if (info == nullptr) return R::fail("no source lines are known");
    // The line itself, or the first line after it that has code, as gdb
    // moves a breakpoint on a line without code.
    const tabrun::DebugLine* best = nullptr;
    for (const tabrun::DebugLine& l : info->lines) {
        if (l.file != file || l.line < number) continue;
        if (best == nullptr || l.line < best->line) best = &l;
    }
    if (best == nullptr) {
        return R::fail("no code at or after line " + std::to_string(number) + " of \"" +
                       file_name(file) + "\"");
    }
    return {best->address, {}};
}

std::optional<std::uint32_t> Session::current_file() const {
    const tabrun::DebugInfo* info = source();
    if (info == nullptr || info->lines.empty()) return std::nullopt;
    // The file "list" shows, else the one of the line at pc, else the one
    // the program starts in, else the first that has code.
    if (list_next_ != 0) return list_file_;
    if (const tabrun::DebugLine* at = line_at(machine_.state().pc)) return at->file;
    if (info->exec) {
        if (const tabrun::DebugLine* at = line_at(*info->exec)) return at->file;
    }
    return info->lines.front().file;
}

struct SourceCommands {
    // Ten lines around `center` of `file`.
    static void list_lines(Session& s, std::uint32_t file, std::uint32_t first) {
        const std::vector<std::string>* lines = s.source_file(file);
        if (lines == nullptr || lines->empty()) {
            return s.error("cannot read the source \"" + s.file_name(file) + "\"");
        }
        if (first > lines->size())
            return s.error("line " + std::to_string(first) + " is past the end of \"" +
                           s.file_name(file) + "\"");
        // In a file of 25 lines, a start at 21 shows 21 to 25 and leaves 26 as the next, so that
        // another bare "list" reports the end of the file.
        const std::uint32_t last =
            std::min<std::uint32_t>(static_cast<std::uint32_t>(lines->size()), first + 9);
        for (std::uint32_t n = first; n <= last; ++n) {
            s.line(std::to_string(n) + "\t" + (*lines)[n - 1]);
        }
        // Set after the checks above, so a listing that fails leaves the place to go on from as it
        // was. The file also becomes the one that current_file() gives.
        s.list_file_ = file;
        s.list_next_ = last + 1;
    }

    static void do_list(Session& s, const Args& a) {
        if (s.source() == nullptr) return s.error("no source lines are known");
        if (!a.has(0)) {
            // An earlier listing goes before pc here: a bare "list" goes on from it even when the
            // program has moved since.
            if (s.list_next_ != 0) return list_lines(s, s.list_file_, s.list_next_);
            const tabrun::DebugLine* at = s.line_at(s.machine_.state().pc);
            if (at == nullptr) return s.error("no source line at pc");
            return list_lines(s, at->file, at->line > 5 ? at->line - 5 : 1);
        }
        const tabrun::DebugLine* at = s.line_at(a.address(0));
        if (at == nullptr) return s.error("no source line at " + s.where(a.address(0)));
        list_lines(s, at->file, at->line > 5 ? at->line - 5 : 1);
    }

    static void do_info_line(Session& s, const Args& a) {
        const std::uint16_t address = a.has(0) ? a.address(0) : s.machine_.state().pc;
        const tabrun::DebugLine* at = s.line_at(address);
        if (at == nullptr) return s.error("no source line at " + s.where(address));
        // The end is the first address after the line: 3 bytes at 0x0100 give 0x0103. It wraps to
        // 0x0000 for a line that ends with the last byte of memory.
        const auto end = static_cast<std::uint16_t>(at->address + at->size);
        s.line("line " + std::to_string(at->line) + " of \"" + s.file_name(at->file) + "\" is at " +
               hex4(at->address) + " <" + s.where(at->address) + "> to " + hex4(end));
    }
};

// The rows are static because the span only refers to them and is used after the return.
std::span<const CommandRow> source_commands() {
    // clang-format off
    static const CommandRow rows[] = {
        {"list", "l", {{{ArgKind::location, "LOC", true}}},
         "list [LOC]", "ten source lines around LOC, or around pc, or the ten after the last",
         SourceCommands::do_list, command_flag::repeats},
        {"info line", "", {{{ArgKind::location, "LOC", true}}},
         "info line [LOC]", "the source line of LOC (or pc) and its addresses",
         SourceCommands::do_info_line},
    };
    // clang-format on
    return rows;
}

}  // namespace tabdbg
