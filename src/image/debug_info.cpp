/*
 * Turns debug information into line-based text and back, looks things up in it, and merges one set
 * into another. Each record is one line of blank-separated words, below a version line that must
 * come first. Lines and symbols name their source by its index in the file list, so the writer
 * puts file records first and the reader refuses an index it has not met yet. The lookups scan the
 * lists in order and return an index or pointers into them, and merging renumbers the file
 * indexes.
 */
#include "tabrun/debug_info.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "tabrun/tool/hex.hpp"

namespace tabrun {

namespace {

constexpr std::string_view magic = "tabrun-debug";

// These words must match the ones kind_of accepts, or written symbols would not read back.
const char* kind_name(SymbolKind kind) {
    switch (kind) {
        case SymbolKind::code:
            return "code";
        case SymbolKind::data:
            return "data";
        case SymbolKind::constant:
            return "constant";
    }
    return "code";
}

std::optional<SymbolKind> kind_of(std::string_view name) {
    if (name == "code") return SymbolKind::code;
    if (name == "data") return SymbolKind::data;
    if (name == "constant") return SymbolKind::constant;
    return std::nullopt;
}

// The blank-separated words of a record, and what is left after the first n.
struct Words {
    // What is not yet consumed. next() eats from its front, so the calls must follow the order of
    // the fields in the record.
    std::string_view rest;

    std::optional<std::string_view> next() {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(end);
        return word;
    }
    bool done() const { return rest.find_first_not_of(' ') == std::string_view::npos; }
};

// The whole word must be the number: "12x", a value too large for T or a missing word gives
// nothing. from_chars takes no leading blank or plus sign, and a minus only when T is signed.
template <typename T>
std::optional<T> number(std::optional<std::string_view> word, int base = 10) {
    if (!word || word->empty()) return std::nullopt;
    T value{};
    const char* end = word->data() + word->size();
    const auto [ptr, ec] = std::from_chars(word->data(), end, value, base);
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

// Exactly four hex digits, so "800" is refused and "0800" gives 0x0800; four digits cannot exceed
// 16 bits.
std::optional<std::uint16_t> address(std::optional<std::string_view> word) {
    if (!word || word->size() != 4) return std::nullopt;
    return number<std::uint16_t>(word, 16);
}

}  // namespace

std::string write_debug_info(const DebugInfo& info) {
    std::string out(magic);
    auto field = [&out](std::string_view text) {
        out += ' ';
        out += text;
    };
    field(std::to_string(debug_info_version));
    out += '\n';
    for (std::size_t i = 0; i < info.files.size(); ++i) {
        out += "file";
        field(std::to_string(i));
        // Last in the record, so that a path with blanks in it reads back whole.
        field(info.files[i]);
        out += '\n';
    }
    for (const DebugLine& l : info.lines) {
        out += l.expansion ? "call" : "line";
        field(std::to_string(l.file));
        field(std::to_string(l.line));
        field(hex4(l.address));
        field(std::to_string(l.size));
        field(std::to_string(l.depth));
        out += '\n';
    }
    for (const DebugSymbol& s : info.symbols) {
        out += "symbol";
        field(s.name);
        field(kind_name(s.kind));
        // A constant is written in decimal and may be negative; a code or data value is an
        // address, of which the low 16 bits are kept.
        field(s.kind == SymbolKind::constant ? std::to_string(s.value)
                                             : hex4(static_cast<std::uint16_t>(s.value)));
        field(std::to_string(s.file));
        field(std::to_string(s.line));
        if (!s.scope.empty()) field(s.scope);
        out += '\n';
    }
    if (info.exec) {
        out += "exec";
        field(hex4(*info.exec));
        out += '\n';
    }
    return out;
}

DebugInfoRead read_debug_info(std::string_view text) {
    DebugInfoRead read;
    DebugInfo& info = read.info;
    std::size_t number_of_line = 0;
    bool versioned = false;
    auto fail = [&](std::string message) {
        read.error = std::move(message);
        read.error_line = number_of_line;
        read.info = DebugInfo{};
        return read;
    };
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view record = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        ++number_of_line;
        if (record.ends_with('\r')) record.remove_suffix(1);
        Words words{record};
        if (!versioned) {
            const auto word = words.next();
            const auto version = number<int>(words.next());
            // A missing word compares unequal to the magic, so a blank line or a comment before
            // the version line fails here.
            if (word != magic || !version || !words.done()) {
                return fail("not a debug information file (no \"tabrun-debug\" version line)");
            }
            if (*version != debug_info_version) {
                return fail("debug information version " + std::to_string(*version) +
                            ", this program reads version " + std::to_string(debug_info_version));
            }
            versioned = true;
            continue;
        }
        const auto kind = words.next();
        if (!kind || kind->starts_with('#')) continue;  // blank lines and comments
        if (*kind == "file") {
            const auto index = number<std::size_t>(words.next());
            // Indexes must run 0, 1, 2 without gap or repeat, as other records refer to files by
            // position; a missing or malformed index compares unequal as well.
            if (index != info.files.size()) return fail("file records out of order");
            const std::size_t start = words.rest.find_first_not_of(' ');
            if (start == std::string_view::npos) return fail("file record without a path");
            info.files.emplace_back(words.rest.substr(start));
        } else if (*kind == "line" || *kind == "call") {
            const auto file = number<std::uint32_t>(words.next());
            const auto line = number<std::uint32_t>(words.next());
            const auto first = address(words.next());
            const auto size = number<std::uint32_t>(words.next());
            const auto depth = number<std::uint32_t>(words.next());
            if (!file || !line || !first || !size || !depth || !words.done()) {
                return fail("malformed " + std::string(*kind) + " record");
            }
            if (*file >= info.files.size()) return fail("undefined file " + std::to_string(*file));
            if (*size == 0 || *size > 0x10000) return fail("range size outside 1 to 65536");
            info.lines.push_back(DebugLine{*file, *line, *first, *size, *depth, *kind == "call"});
        } else if (*kind == "symbol") {
            DebugSymbol s;
            const auto name = words.next();
            const auto symbol_kind = kind_of(words.next().value_or(""));
            if (!name || !symbol_kind) return fail("malformed symbol record");
            s.name = std::string(*name);
            s.kind = *symbol_kind;
            const auto value_word = words.next();
            std::optional<std::int64_t> value;
            // The kind read just before decides the form of the value: a constant "-5" is decimal,
            // while a code or data value "2000" is hex and means 0x2000.
            if (s.kind == SymbolKind::constant) {
                value = number<std::int64_t>(value_word);
            } else if (const auto a = address(value_word)) {
                value = *a;
            }
            const auto file = number<std::uint32_t>(words.next());
            const auto line = number<std::uint32_t>(words.next());
            if (!value || !file || !line) return fail("malformed symbol record");
            if (*file >= info.files.size()) return fail("undefined file " + std::to_string(*file));
            s.value = *value;
            s.file = *file;
            s.line = *line;
            if (const auto scope = words.next()) s.scope = std::string(*scope);
            if (!words.done()) return fail("malformed symbol record");
            info.symbols.push_back(std::move(s));
        } else if (*kind == "exec") {
            const auto a = address(words.next());
            if (!a || !words.done()) return fail("malformed exec record");
            info.exec = *a;
        }
        // Other kinds belong to later versions of the format and are skipped.
    }
    if (!versioned) return fail("not a debug information file (no \"tabrun-debug\" version line)");
    return read;
}

// Ranges may overlap, so several can hold one address: they come back lowest depth first, and
// equal depths keep record order. The pointers go stale once info.lines reallocates or is
// destroyed.
std::vector<const DebugLine*> lines_at(const DebugInfo& info, std::uint16_t address) {
    std::vector<const DebugLine*> found;
    for (const DebugLine& l : info.lines) {
        if (l.contains(address)) found.push_back(&l);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const DebugLine* a, const DebugLine* b) { return a->depth < b->depth; });
    return found;
}

std::vector<const DebugLine*> ranges_of(const DebugInfo& info, std::uint32_t file,
                                        std::uint32_t line) {
    std::vector<const DebugLine*> found;
    for (const DebugLine& l : info.lines) {
        if (l.file == file && l.line == line) found.push_back(&l);
    }
    return found;
}

// An exact match anywhere in the list wins over an earlier path that merely ends the same.
std::optional<std::uint32_t> find_file(const DebugInfo& info, std::string_view path) {
    for (std::size_t i = 0; i < info.files.size(); ++i) {
        const std::string& f = info.files[i];
        if (f == path) return static_cast<std::uint32_t>(i);
    }
    // The character before the ending must be a slash: "a.asm" finds "src/a.asm" (9 - 5 - 1 = 3,
    // the slash) but not "ba.asm". The size test keeps that subtraction from going below zero.
    for (std::size_t i = 0; i < info.files.size(); ++i) {
        const std::string& f = info.files[i];
        if (f.size() > path.size() && f.ends_with(path) && f[f.size() - path.size() - 1] == '/') {
            return static_cast<std::uint32_t>(i);
        }
    }
    return std::nullopt;
}

// The first record wins where a name occurs more than once, whatever the scopes.
const DebugSymbol* find_symbol(const DebugInfo& info, std::string_view name) {
    for (const DebugSymbol& s : info.symbols) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

void append_debug_info(DebugInfo& into, const DebugInfo& from, std::string_view dir) {
    // Maps each file index of `from` to its index in `into`: with files a, b in `into`, files b, c
    // in `from` and an empty `dir`, it becomes 1, 2.
    std::vector<std::uint32_t> index(from.files.size());
    for (std::size_t i = 0; i < from.files.size(); ++i) {
        std::string path = from.files[i];
        // Only relative paths get the folder. Paths are then compared as text, so two spellings of
        // one file stay two entries.
        if (!dir.empty() && !path.starts_with('/')) {
            path = std::string(dir) + (dir.ends_with('/') ? "" : "/") + path;
        }
        const auto known = std::find(into.files.begin(), into.files.end(), path);
        // For a path not found this is the current size of the list, the very place push_back
        // fills next.
        index[i] = static_cast<std::uint32_t>(known - into.files.begin());
        if (known == into.files.end()) into.files.push_back(std::move(path));
    }
    // Records that name a file `from` does not have are left out.
    for (DebugLine line : from.lines) {
        if (line.file >= index.size()) continue;
        line.file = index[line.file];
        into.lines.push_back(line);
    }
    for (DebugSymbol symbol : from.symbols) {
        if (symbol.file >= index.size()) continue;
        symbol.file = index[symbol.file];
        into.symbols.push_back(std::move(symbol));
    }
    // An exec address in `from` replaces the one in `into`; without one, that of `into` stays.
    if (from.exec) into.exec = from.exec;
}

}  // namespace tabrun
