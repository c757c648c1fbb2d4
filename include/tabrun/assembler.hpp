// The assembler: source text in, bytes with their addresses, symbols, the
// line map and the diagnostics out, all as values. It never prints.
//
//   tabrun::AssemblyOptions options;
//   options.name = "print.asm";
//   tabrun::AssemblyResult r = tabrun::assemble(text, options);
//   for (const tabrun::Diagnostic& d : r.diagnostics) std::cerr << tabrun::format_diagnostic(d);
//   if (r.ok()) files.save("print.hex", tabrun::hex_source_text(r));
//
// Its number syntax is shared with every tool that reads numbers as tabasm
// does (tabdbg's expressions among them):
//
//   tabrun::NumberLiteral n = tabrun::read_number_literal("$1f+2");
//   n.value;   // 31
//   n.length;  // 3: the literal ends before '+'
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tabrun/debug_info.hpp"
#include "tabrun/instruction_table.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// A number literal at the start of a text, in one of the forms
//   1234   decimal
//   $1f    0x1f   1fh   hexadecimal (the h form starts with a decimal digit: 0ffh)
//   %1010  binary
//   'a'    a character, with C's escapes ('\n', '\x41', '\0', '\'' ...)
// Letters in digits and suffixes may be of either case. A lone '$' is not a
// literal (the assembler reads it as the current address).
struct NumberLiteral {
    std::int64_t value = 0;
    // The characters the literal takes, 0 when the text does not start with
    // one. A literal ends where a character that cannot continue it begins.
    std::size_t length = 0;
    // When the text starts like a literal but is not a valid one ("12z",
    // "0x", "%102", "'ab'", a value past 2^63 - 1): why; `length` then covers
    // the malformed word.
    std::string error;

    explicit operator bool() const { return length != 0 && error.empty(); }
};

NumberLiteral read_number_literal(std::string_view text);

// The whole of `text` as one literal, or nothing.
std::optional<std::int64_t> parse_number_literal(std::string_view text);

class FileAccess;

struct AssemblyOptions {
    // The name of the source in messages and the debug information; files it
    // includes are searched beside it first. "-" or "" stand for standard
    // input, and includes are then searched from the current directory.
    std::string name = "-";
    std::vector<std::string> include_dirs;  // searched in order after the including file's folder
    // Constants defined before the first line (-D NAME=VALUE).
    std::vector<std::pair<std::string, std::int64_t>> defines;
    bool warnings_are_errors = false;
    bool listing = false;  // build AssemblyResult::listing
    // Build the line map of the debug information (DebugInfo::lines), which
    // debug information files and a machine's source lines hold; a program
    // that needs neither saves its memory. Files, symbols and the execution
    // address are there either way.
    bool line_map = true;
    // Where .include and .incbin read; null reads relative to the current directory.
    const FileAccess* files = nullptr;
    // Texts that take the place of files, by the path an include would read
    // (an editor's open buffers): an .include of one of these paths reads
    // the text given here and not the file.
    const std::map<std::string, std::string, std::less<>>* buffers = nullptr;
    bool index = false;  // build AssemblyResult::index
};

enum class Severity : std::uint8_t { error, warning, note };

struct Diagnostic {
    Severity severity = Severity::error;
    std::string file;          // as the source was named or included
    std::uint32_t line = 0;    // 1-based; 0 when the message is about no line
    std::uint32_t column = 0;  // 1-based byte column
    std::string message;
    // The text the column points into: the whole line, or a window of a long
    // line around the column that begins at byte `source_start` (from 0) of
    // the line, `source_more` when the line goes on after it.
    std::string source_line;
    std::uint32_t source_start = 0;
    bool source_more = false;
    // For a line that a macro, a .rept or an include produced: one note per
    // level of the chain, innermost first, back to the line in the main source.
    std::vector<Diagnostic> notes;
};

// "file:line:col: error: message", the source line, a caret under the
// column, then the notes in the same form. A window of a long line is
// marked with "..." where the line goes on.
std::string format_diagnostic(const Diagnostic& d);

// A run of bytes from one address on. A run that passes 0xFFFF goes on at
// 0x0000, as the processor's addresses do.
struct Section {
    std::uint16_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// Where a word stands in the source: a line of a file (DebugInfo::files),
// 1-based, and the bytes of the word from a 1-based byte column.
struct SourceSpan {
    std::uint32_t file = 0;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::uint32_t length = 0;
};

// A name the program defines.
struct IndexedName {
    enum class Kind : std::uint8_t { label, local_label, constant, macro };
    Kind kind = Kind::label;
    std::string name;   // as the program refers to it from anywhere: "print.loop"
    std::string scope;  // a local label: the label it belongs to
    SymbolKind symbol_kind = SymbolKind::code;  // of a label or a constant
    std::optional<std::int64_t> value;          // none for a macro, or a value not found
    SourceSpan definition;                      // the name where it is defined
    std::vector<std::string> parameters;        // a macro's
    std::uint32_t last_line = 0;                // a macro: the line of its .endm
};

// A word of the source that the assembler read: a use or the definition of
// a name, a mnemonic, or a directive. A line of a macro's body has those
// before the first word that its arguments change; lines not assembled (a
// branch not taken, a macro never called) have none.
struct IndexedToken {
    enum class Kind : std::uint8_t { name, mnemonic, directive };
    Kind kind = Kind::name;
    bool definition = false;
    std::uint16_t opcode = 0;  // a mnemonic: the first opcode of its rows
    std::int32_t name = -1;    // a name: its index in SourceIndex::names
    SourceSpan span;
};

// A line of a file as the listing shows it: its address, when the listing
// shows one, and the bytes the line itself stored.
struct IndexedLine {
    std::uint32_t file = 0;
    std::uint32_t line = 0;
    bool has_address = false;
    std::uint16_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// The lines from a .macro, .if or .rept to its end, in one file.
struct IndexedFold {
    enum class Kind : std::uint8_t { macro, conditional, repeat };
    Kind kind = Kind::macro;
    std::uint32_t file = 0;
    std::uint32_t first_line = 0;
    std::uint32_t last_line = 0;
};

// What an editor shows of a program, all from the assembly itself.
struct SourceIndex {
    std::vector<IndexedName> names;
    std::vector<IndexedToken> tokens;  // by file, line and column
    std::vector<IndexedLine> lines;    // by file and line; a line of a file once
    std::vector<IndexedFold> folds;
};

struct AssemblyResult {
    std::vector<Section> sections;  // in the order of the source, empty ones left out
    // Files, the line map, the symbols and the execution address: .exec, or
    // else the address of the first byte.
    DebugInfo debug;
    std::vector<Diagnostic> diagnostics;  // in the order of the source
    std::size_t errors = 0;               // warnings made errors count here
    std::size_t warnings = 0;
    std::string listing;  // when asked for: address, bytes, line, text; errors among them
    SourceIndex index;    // when asked for
    // Every file that .include and .incbin read, once each, by the name it
    // was opened under: a program that writes files keeps them from its
    // outputs. The source itself is the caller's.
    std::vector<std::string> inputs;

    bool ok() const { return errors == 0; }
};

AssemblyResult assemble(std::string_view source, const AssemblyOptions& options = {});

// One row of the assembler's directive table, as completion and hover show
// a directive: ".incbin", "\"file\" [, offset [, length]]", "the bytes of file".
struct DirectiveEntry {
    std::string_view name;      // in lower case; a source may write it in any case
    std::string_view operands;  // empty when it takes none
    std::string_view synopsis;  // what it does, in one line
};

// Every directive the assembler knows, in the order of its reference.
std::span<const DirectiveEntry> directive_table();

// The operands an instruction of the shape takes in source, each named as
// an editor's snippet shows it: none (CASE's table follows on .case and
// .default lines), one ("n", "address", "target", "index"), or SET's two.
std::vector<std::string_view> operand_names(OperandShape shape);

// A hex source that tabrun -h loads to the same bytes: the global labels as
// ":name", the execution address as ".exec:".
std::string hex_source_text(const AssemblyResult& result);

// A raw core image: every byte from the lowest address used to the highest,
// gaps filled with 0. Programs that wrap past 0xFFFF give all 65,536 bytes
// from address 0.
struct CoreImage {
    std::uint16_t address = 0;
    std::vector<std::uint8_t> bytes;
};
CoreImage core_image(const AssemblyResult& result);

}  // namespace tabrun
#pragma GCC visibility pop
