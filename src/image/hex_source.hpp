// Hex source files: text that describes the contents of memory with hex
// pairs, quoted text, labels, label references and directives, read in two
// passes so that a label can be used before the line that defines it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/symbol_table.hpp"
#include "tabrun/loaders.hpp"
#include "tabrun/machine_state.hpp"

namespace tabrun {

// --- the pieces of a load, exposed for tests ------------------------------------------------

inline constexpr std::size_t line_piece_length = 1023;          // longer lines are read in pieces
inline constexpr int max_include_level = 32;                    // the top-level file is level 0
inline constexpr int max_files_per_load = 4096;                 // includes counted
inline constexpr std::size_t max_file_size = 64 * 1024 * 1024;  // bytes of one file
inline constexpr std::size_t max_text_per_load = 256 * 1024 * 1024;  // all files of a load

// What a token that begins with '.' does, told once for each token kept.
enum class Directive : std::uint8_t { none, addr, exec, equ, include, qinclude, unknown };

// The directive that `token` begins with: none for a token that does not
// begin with '.', unknown for one that names none.
Directive directive_of(std::string_view token);

// The text of all the files whose tokens a load keeps (a token takes at
// least one character, and is kept in eight bytes); the files beyond it are
// split into tokens anew at each pass. The bound keeps the peak memory of a
// large load within that of its text, label table and debug information.
inline constexpr std::size_t max_tokenized_text = 1 * 1024 * 1024;

// One token of a file as it is kept for the files that a load reads more
// than once: where it lies in the file's text and its directive, in eight
// bytes (a token lies in one piece of a line, and the text kept is at most
// max_tokenized_text). The lines are kept apart, once a line.
struct HexToken {
    std::uint32_t begin = 0;
    std::uint16_t size = 0;
    Directive directive = Directive::none;
};
static_assert(sizeof(HexToken) == 8);
static_assert(line_piece_length <= UINT16_MAX && max_tokenized_text <= UINT32_MAX);

// Where a line's tokens begin among a file's tokens: the tokens from `first`
// to the next line's first are on the line numbered `line`.
struct HexTokenLine {
    std::uint32_t first = 0;
    std::uint32_t line = 0;
};

// A file as a load has read it: its text, and once it has been gone through,
// its tokens, so that a file read again (a second pass, an include of a file
// read before) is neither opened nor split into tokens again. A file that
// could not be read is kept as such. The tokens grow in blocks, never moved,
// so that the peak of a load is the tokens it keeps and no more.
struct HexFile {
    bool readable = false;
    std::string text;
    bool tokenized = false;
    std::deque<HexToken> tokens;
    std::vector<HexTokenLine> lines;
    std::optional<std::uint32_t> debug_file;  // its index in the debug information, once known
};

// Everything one top-level load shares across the files that it reads.
struct HexLoad {
    explicit HexLoad(LoadContext& c) : context(c) {}
    LoadContext& context;
    SymbolTable table;
    int open_files = 0;              // files being read right now: the level of the next one
    int files_read = 0;              // files read so far, the top-level file included
    std::size_t text_read = 0;       // bytes of those files
    std::size_t text_tokenized = 0;  // of the files whose tokens are kept
    // The files read or tried so far, by name; the first file, found through
    // the access for names the caller gives, is kept apart from its includes.
    std::map<std::string, HexFile, std::less<>> files;
    HexFile first;
    // The debug symbols this load added, by the row of the label table they
    // stand for; their values are taken from the rows at the end of the load.
    std::vector<std::size_t> symbol_rows;
};

struct Token {
    std::string_view text;  // empty at the end of the line
    std::size_t next = 0;   // position after the token (and its closing quote)
};

// The token that starts at or after `position` in `line`. Separators are the
// characters 0x01-0x20 and ','. A token that begins with a double quote or an
// apostrophe runs to the next same quote, which is consumed but not part of
// the token, or to the end of the line.
Token next_token(std::string_view line, std::size_t position);

// Opens `path`, reads it whole, then runs pass 0 and, with `both_passes`,
// pass 1 over it. The first file of a load is found through the context's
// named_files when given, the others through its files; a file read or tried
// before in the same load is taken from load.files. A file that cannot be opened or read, one that
// would open at a level above max_include_level, one beyond max_files_per_load, one larger than
// max_file_size and one that would take the load past max_text_per_load are skipped: the result is
// false and nothing is printed or stored.
bool read_hex_file(std::string_view path, HexLoad& load, bool both_passes);

// One pass (0 or 1) over the text of a file, from address 0.
// With `file`, the labels it defines are added to the load's debug
// information under that file index, and with `lines` too the bytes that
// each of its lines stores.
void read_hex_pass(std::string_view text, HexLoad& load, int pass,
                   std::optional<std::uint32_t> file = std::nullopt, bool lines = false);

}  // namespace tabrun
