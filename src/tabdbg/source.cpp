// The source view: the line of each address, from tabasm's debug
// information or from the lines of the hex sources loaded, shown at every
// stop, listed with "list", and told by "info line".
#include <algorithm>

#include "tabdbg/session.hpp"
#include "tabdbg/text.hpp"

namespace tabdbg {

// The leading " at " is part of the result, so do_info_symbol and do_info_address can append it
// unconditionally: an address without a source line adds nothing.
std::string Session::line_text(std::uint16_t address) const {
    const std::optional<tabrun::SourceLine> at = core_.line_at(address);
    if (!at) return {};
    return " at " + at->file_name + ":" + std::to_string(at->line);
}

// Prints nothing when no source line covers the address; when the line is known but its text is
// not, the place alone is shown, as in "prog.asm:12".
void Session::show_source_line(std::uint16_t address) {
    const std::optional<tabrun::SourceLine> at = core_.line_at(address);
    if (!at) return;
    std::string text = at->file_name + ":" + std::to_string(at->line);
    const std::vector<std::string>& lines = core_.source_text(at->file);
    // Lines count from 1, the vector from 0. The text can have fewer lines than the debug
    // information names, or none when the source cannot be read, so both bounds guard the index.
    if (at->line >= 1 && at->line <= lines.size()) {
        const std::string& source = lines[at->line - 1];
        const std::size_t start = source.find_first_not_of(" \t");
        // A blank line gives npos, for which substr would throw.
        if (start != std::string::npos) text += "  " + source.substr(start);
    }
    line(text);
}

std::optional<std::uint32_t> Session::current_file() const {
    const tabrun::DebugInfo* info = core_.source();
    // An empty line table counts as no source, which also guarantees the element that front()
    // takes at the end.
    if (info == nullptr || info->lines.empty()) return std::nullopt;
    // The file "list" shows, else the one of the line at pc, else the one
    // the program starts in, else the first that has code.
    if (list_next != 0) return list_file;
    if (const tabrun::DebugLine* at = core_.debug_line_at(machine_.state().pc)) return at->file;
    if (info->exec) {
        if (const tabrun::DebugLine* at = core_.debug_line_at(*info->exec)) return at->file;
    }
    return info->lines.front().file;
}

struct SourceCommands {
    // Ten lines of `file` from `first`.
    static void list_lines(Session& s, std::uint32_t file, std::uint32_t first) {
        const std::vector<std::string>& lines = s.core().source_text(file);
        if (lines.empty()) {
            return s.error("cannot read the source \"" + s.core().file_name(file) + "\"");
        }
        if (first > lines.size())
            return s.error("line " + std::to_string(first) + " is past the end of \"" +
                           s.core().file_name(file) + "\"");
        // Inclusive, hence 9 for ten lines: 7 to 16, or 21 to 25 when the file has only 25 lines.
        const std::uint32_t last =
            std::min<std::uint32_t>(static_cast<std::uint32_t>(lines.size()), first + 9);
        for (std::uint32_t n = first; n <= last; ++n) {
            s.line(std::to_string(n) + "\t" + lines[n - 1]);
        }
        // Set only after a successful listing. list_next is then at least 2, so do_list and
        // current_file can take a nonzero value as the sign that list_file is set.
        s.list_file = file;
        s.list_next = last + 1;
    }

    static void do_list(Session& s, const Args& a) {
        if (s.core().source() == nullptr) return s.error("no source lines are known");
        if (!a.has(0)) {
            if (s.list_next != 0) return list_lines(s, s.list_file, s.list_next);
            const tabrun::DebugLine* at = s.core().debug_line_at(s.machine().state().pc);
            if (at == nullptr) return s.error("no source line at pc");
            return list_lines(s, at->file, at->line > 5 ? at->line - 5 : 1);
        }
        const tabrun::DebugLine* at = s.core().debug_line_at(a.address(0));
        if (at == nullptr) return s.error("no source line at " + s.where(a.address(0)));
        list_lines(s, at->file, at->line > 5 ? at->line - 5 : 1);
    }

    static void do_info_line(Session& s, const Args& a) {
        const std::uint16_t address = a.has(0) ? a.address(0) : s.machine().state().pc;
        const tabrun::DebugLine* at = s.core().debug_line_at(address);
        if (at == nullptr) return s.error("no source line at " + s.where(address));
        // The end is exclusive: a line of 3 bytes at 0x0100 runs to 0x0103.
        const auto end = static_cast<std::uint16_t>(at->address + at->size);
        s.line("line " + std::to_string(at->line) + " of \"" + s.core().file_name(at->file) +
               "\" is at " + hex4(at->address) + " <" + s.where(at->address) + "> to " + hex4(end));
    }

    // The symbol an address is in: the nearest label at or below it.
    static void do_info_symbol(Session& s, const Args& a) {
        const std::uint16_t address = a.address(0);
        const std::string name = s.where(address);
        // Without a label where() gives the bare address, so text equal to hex4() means no match.
        if (name == hex4(address)) return s.line("no symbol matches " + hex4(address));
        s.line(name + " is " + hex4(address) + s.line_text(address));
    }

    // What a name of the debug information or of the loads stands for.
    static void do_info_address(Session& s, const Args& a) {
        const std::string& name = a.text(0);
        const std::optional<tabrun::SymbolInfo> symbol = s.core().symbol(name);
        if (!symbol) return s.error("no symbol \"" + name + "\"");
        // A constant need not fit 16 bits, so its range is checked before the cast: 300 is shown
        // with 0x012C, -1 with "not an address".
        if (symbol->kind == tabrun::SymbolKind::constant) {
            return s.line("\"" + name + "\" is a constant: " + std::to_string(symbol->value) +
                          " (" +
                          (symbol->value >= 0 && symbol->value <= 0xFFFF
                               ? hex4(static_cast<std::uint16_t>(symbol->value))
                               : std::string("not an address")) +
                          ")");
        }
        const auto address = static_cast<std::uint16_t>(symbol->value);
        s.line("\"" + name + "\" is a " +
               (symbol->kind == tabrun::SymbolKind::code ? "code" : "data") + " label at " +
               hex4(address) + s.line_text(address));
    }
};

// The rows are static because the returned span only refers to them. LOC is marked optional and
// its handlers test has(0); do_info_symbol and do_info_address read argument 0 untested, so their
// rows must keep it required.
std::span<const CommandRow> source_commands() {
    // clang-format off
    static const CommandRow rows[] = {
        {"list", "l", {{{ArgKind::location, "LOC", true}}},
         "list [LOC]", "ten source lines around LOC, or around pc, or the ten after the last",
         SourceCommands::do_list, command_flag::repeats},
        {"info line", "", {{{ArgKind::location, "LOC", true}}},
         "info line [LOC]", "the source line of LOC (or pc) and its addresses",
         SourceCommands::do_info_line},
        {"info symbol", "", {{{ArgKind::address, "ADDR"}}},
         "info symbol ADDR", "the symbol ADDR lies in: name+offset, and its source line",
         SourceCommands::do_info_symbol},
        {"info address", "", {{{ArgKind::word, "NAME"}}},
         "info address NAME", "what the symbol NAME is: a code or data label, or a constant",
         SourceCommands::do_info_address},
    };
    // clang-format on
    return rows;
}

}  // namespace tabdbg
