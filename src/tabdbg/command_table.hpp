// The table of tabdbg's commands: one row per command, with its names, its
// typed arguments, its help and its handler. The session reads a line,
// finds its row here, parses the arguments the row declares once, and calls
// the handler with them; help, completion, the fuzz target and the check of
// the man page all read the same rows.
//
// Adding a command: write its handler, `void name(Session&, const Args&)`,
// in the file of its concern, and add its row to that file's list of rows
// (breakpoint_commands(), control_commands(), view_commands(),
// source_commands(), reverse_commands(), query_commands(), profile_commands(),
// session_commands()).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tabdbg/command_reader.hpp"
#include "tabdbg/expression.hpp"

namespace tabdbg {

class Session;

enum class ArgKind : std::uint8_t {
    none,        // no parameter (the end of a row's list)
    count,       // a decimal count
    address,     // an address: one word read as an expression (a number, a label, loop+3...)
    location,    // a place in the program: an address, a label, label+offset, file:line, or a
                 // line of the current source file written as a decimal number ("12.")
    word,        // one word, kept as written
    file,        // a file name
    expression,  // the rest of the line, read as an expression
    condition,   // "if EXPR" to the end of the line
    rest,        // the rest of the line, kept as written
};

struct Param {
    ArgKind kind = ArgKind::none;
    const char* name = nullptr;  // as the synopsis writes it
    bool optional = false;
    bool repeated = false;  // any number of them, the last parameter only
    std::uint64_t min = 0;  // the smallest count a count takes
};

// One parsed argument: its text as written and, for counts and addresses,
// its value.
struct Arg {
    ArgKind kind = ArgKind::none;
    std::string text;
    std::uint64_t value = 0;
    std::shared_ptr<const Expression> expression;  // for an expression or a condition
};

// The arguments of one command, parsed as its row declares them.
struct Args {
    std::string format;  // what follows '/' in the command's name: "x/4xb" gives "4xb"
    std::vector<Arg> list;
    std::vector<std::string> warnings;  // of the arguments' reading, shown before the command runs

    std::size_t size() const { return list.size(); }
    bool has(std::size_t i) const { return i < list.size(); }
    const std::string& text(std::size_t i) const { return list[i].text; }
    std::uint64_t count(std::size_t i) const { return list[i].value; }
    std::uint16_t address(std::size_t i) const { return static_cast<std::uint16_t>(list[i].value); }
    const Expression& expression(std::size_t i) const { return *list[i].expression; }
    // The argument of a kind, when given.
    const Arg* find(ArgKind kind) const {
        for (const Arg& a : list) {
            if (a.kind == kind) return &a;
        }
        return nullptr;
    }
};

using Handler = void (*)(Session&, const Args&);

namespace command_flag {
inline constexpr unsigned repeats = 1;       // an empty line at the prompt runs it again
inline constexpr unsigned takes_format = 2;  // may be written name/FMT
}  // namespace command_flag

struct CommandRow {
    const char* name;     // the full name: one word, or two for a subcommand ("info line")
    const char* aliases;  // blank-separated short forms, matched exactly
    std::array<Param, 4> params;
    const char* synopsis;  // as help and the man page write it: "break [ADDR]"
    const char* help;      // one line
    Handler handler;
    unsigned flags = 0;
};

// Every row, in the order help lists them.
std::span<const CommandRow> command_table();

// The rows of each concern, gathered by command_table().
std::span<const CommandRow> breakpoint_commands();
std::span<const CommandRow> control_commands();
std::span<const CommandRow> view_commands();
std::span<const CommandRow> profile_commands();
std::span<const CommandRow> source_commands();
std::span<const CommandRow> reverse_commands();
std::span<const CommandRow> query_commands();
std::span<const CommandRow> session_commands();

// A command line split into the row it names and the words after the name.
struct CommandLine {
    const CommandRow* row = nullptr;  // null for an empty line or a comment
    std::string format;               // after '/' in the name
    std::vector<std::string> words;   // the arguments
    std::string text;                 // the whole line, as written
    std::vector<std::size_t> starts;  // where each argument begins in `text`
};

// Finds the row a line names: a full name, a short form or a unique prefix
// of a name (two words for a subcommand); arguments are not read yet.
Result<CommandLine> find_command(std::string_view line);

// The full name that `word` (a command's first word) names, or nothing.
std::optional<std::string> command_name(std::string_view word);

// What arguments are read with: the names of expressions, and the state
// that an address's expression is evaluated on.
struct ArgContext {
    NameLookup names;
    const tabrun::MachineState* state = nullptr;
    // The address of a line of the current source file, and that file's
    // name; empty when no source file is current.
    std::function<Result<std::uint16_t>(std::uint32_t line)> current_line;
    std::string current_file;
};

// A location written as one word. A decimal number ("12.") is a line of
// the current source file; a bare number stays an address, as everywhere in
// tabdbg, with a warning in `warnings` when it is also a line of the
// current file that has code ("12" is 0012; line 12 is "12.").
Result<std::uint16_t> read_location(const std::string& word, const ArgContext& context,
                                    std::vector<std::string>& warnings);

// The arguments of a found command as its row declares them.
Result<Args> parse_arguments(const CommandLine& line, const ArgContext& context);

// The command names that begin with `prefix` (subcommands after their
// first word), for completion.
std::vector<std::string> complete_command(std::string_view line_so_far);

}  // namespace tabdbg
