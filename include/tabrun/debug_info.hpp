// Debug information: which source line produced which bytes, and what each
// symbol of a program stands for. tabasm writes it (-g FILE); tabdbg, tabdis
// and embedders read it with read_debug_info, so that every tool maps lines
// and addresses the same way.
//
//   tabrun::DebugInfoRead read = tabrun::read_debug_info(text);
//   if (!read) report(read.error_line, read.error);
//   for (const tabrun::DebugLine* l : tabrun::lines_at(read.info, pc)) ...
//
// The file is line-oriented text, described in tabrun-debug(5):
//
//   tabrun-debug 1
//   file 0 print.asm
//   line 0 12 2000 2 0
//   call 0 20 2010 6 0
//   symbol print code 2000 0 11
//   symbol print.loop code 2004 0 14 print
//   symbol width constant 16 0 3
//   exec 2000
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// The version that write_debug_info writes and read_debug_info reads.
inline constexpr int debug_info_version = 1;

// The bytes that one source line produced.
struct DebugLine {
    std::uint32_t file = 0;     // index into DebugInfo::files
    std::uint32_t line = 0;     // 1-based line number in that file
    std::uint16_t address = 0;  // the first byte
    // The number of bytes, 1 to 65,536. A range that runs past 0xFFFF goes on
    // at 0x0000, as the processor's addresses do.
    std::uint32_t size = 0;
    // 0 for a line as it stands in its file; n for a line that n levels of
    // macro or .rept expansion produced (a macro's body line in one call is 1).
    // The lines of an included file count from the depth of the .include line.
    std::uint32_t depth = 0;
    // A macro call or a .rept line: its range covers the bytes of the lines it
    // expanded into, which have entries of their own one level deeper.
    bool expansion = false;

    // Whether `a` is one of the range's addresses.
    bool contains(std::uint16_t a) const {
        return static_cast<std::uint16_t>(a - address) < size || size > 0xFFFF;
    }
};

enum class SymbolKind : std::uint8_t {
    code,      // a label on an instruction
    data,      // a label on data (.db, .dw, .ds, ...) or on nothing
    constant,  // a value set with .equ or =
};

struct DebugSymbol {
    // The name as a program refers to it from anywhere: "print" for a global
    // label, "print.loop" for the local label .loop after it.
    std::string name;
    SymbolKind kind = SymbolKind::code;
    // Labels hold addresses (0 to 0xFFFF); constants any value the exact
    // arithmetic of the assembler gave them.
    std::int64_t value = 0;
    std::uint32_t file = 0;  // where it is defined: index into DebugInfo::files
    std::uint32_t line = 0;
    // Empty for a global symbol; for a local label, the global label it
    // belongs to ("print"); for a label unique to one macro expansion, the
    // expansion's own name.
    std::string scope;
};

struct DebugInfo {
    std::vector<std::string> files;  // source paths as the assembler opened them
    std::vector<DebugLine> lines;    // in the order the bytes were produced
    std::vector<DebugSymbol> symbols;
    std::optional<std::uint16_t> exec;  // the execution address, when the program gives one
};

// The text of the file, as read_debug_info reads it back to equal values.
std::string write_debug_info(const DebugInfo& info);

struct DebugInfoRead {
    DebugInfo info;
    std::string error;           // empty when the text was read
    std::size_t error_line = 0;  // 1-based line of the text the error is on

    explicit operator bool() const { return error.empty(); }
};

// Reads the text of a debug information file. A missing or different version
// line, a malformed record, a file index that is not defined, or a range
// outside 1 to 65,536 bytes is an error with its line. Records of a kind this
// version does not know are skipped, so that later versions can add kinds.
DebugInfoRead read_debug_info(std::string_view text);

// The lines whose ranges contain `address`, outermost first (by depth, then
// in file order): the first one is the line a person wrote at the top level,
// the last the innermost macro body line.
std::vector<const DebugLine*> lines_at(const DebugInfo& info, std::uint16_t address);

// The ranges that line `line` of file `file` produced, in address order of
// production (a line in a macro body has one per call).
std::vector<const DebugLine*> ranges_of(const DebugInfo& info, std::uint32_t file,
                                        std::uint32_t line);

// The index of the file whose path is `path`; else of the first, in file
// order, whose path ends in "/" + `path`.
std::optional<std::uint32_t> find_file(const DebugInfo& info, std::string_view path);

// The symbol named `name`, if there is one.
const DebugSymbol* find_symbol(const DebugInfo& info, std::string_view name);

// Adds the files, lines and symbols of `from` to `into`, their file indices
// renumbered; a file whose path `into` already has is shared. With `dir`, the
// relative paths of `from` are taken from that folder ("dir/path"), as the
// paths of a debug information file are taken from the file's own folder.
void append_debug_info(DebugInfo& into, const DebugInfo& from, std::string_view dir = {});

}  // namespace tabrun
#pragma GCC visibility pop
