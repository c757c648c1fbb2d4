// The requests the language server answers, one handler each, all read from
// the assembled program's index and the instruction reference.
#include <algorithm>
#include <cctype>
#include <set>

#include "tabasm/lsp_features.hpp"
#include "tabrun/instruction_table.hpp"
#include "tabrun/tool/hex.hpp"
#include "tabrun/tool/version.hpp"

namespace tabasm::lsp {

// docs/instructions.md, built into the server (the hover of a mnemonic shows its row).
extern const char* const instruction_reference;

namespace {

using tabrun::IndexedFold;
using tabrun::IndexedLine;
using tabrun::IndexedName;
using tabrun::IndexedToken;

// --- the instruction reference -----------------------------------------------------------

struct ReferenceRow {
    std::string family;  // the heading it is under
    std::string header;  // the table's header row, its Mnemonic column left out
    std::string cells;   // the row, its Mnemonic column left out
};

// The rows of the reference's tables of instructions, by mnemonic.
const std::multimap<std::string, ReferenceRow, std::less<>>& reference_rows() {
    // Parsed once, on the first call, and kept for the life of the process. The map owns copies of
    // its strings, and its transparent comparison lets callers look up a string_view without
    // building a string.
    static const auto rows = [] {
        std::multimap<std::string, ReferenceRow, std::less<>> out;
        std::string_view text = instruction_reference;
        std::string family;
        std::string header;
        while (!text.empty()) {
            // A last line without a newline ends at the end of the text, and the clamp on the
            // prefix below then empties the view, which ends the loop.
            const std::size_t end = std::min(text.find('\n'), text.size());
            const std::string_view line = text.substr(0, end);
            text.remove_prefix(std::min(end + 1, text.size()));
            if (line.starts_with("## ")) {
                family = std::string(line.substr(3));
                // A new heading ends the table before it, so rows under it count only after a
                // header row of their own.
                header.clear();
                continue;
            }
            // This test has to come before the next one: a rule line does not start with a bar and
            // a space, so it would clear the header and every row below it would be dropped.
            if (line.starts_with("|---")) continue;  // the rule under a header
            if (!line.starts_with("| ")) {
                header.clear();
                continue;
            }
            const std::size_t second = line.find(" |", 2);
            if (second == std::string_view::npos) continue;
            const std::string_view first = line.substr(2, second - 2);
            // The rest keeps its leading bar and so is a table row by itself. From "| ABC | x | 2
            // |" the key is "ABC" and the rest is "| x | 2 |".
            const std::string_view rest = line.substr(second + 1);
            if (first == "Mnemonic") {
                header = std::string(rest);
                continue;
            }
            // Without a header in force, the row belongs to a table whose first column is not
            // Mnemonic, and it is left out.
            if (header.empty()) continue;
            out.emplace(std::string(first), ReferenceRow{family, header, std::string(rest)});
        }
        return out;
    }();
    return rows;
}

}  // namespace

// Builds one markdown table from all the rows stored under the mnemonic, in the order the
// reference gives them. The heading and the header row are taken from the first of these rows. The
// lookup is case-sensitive, and a mnemonic without rows gives an empty string.
std::string mnemonic_hover(std::string_view mnemonic) {
    const auto [from, to] = reference_rows().equal_range(mnemonic);
    if (from == to) return {};
    std::string out = "**" + std::string(mnemonic) + "** — " + from->second.family + "\n\n";
    out += from->second.header + "\n";
    // The rule needs one cell for each column, but a row has one bar more than it has columns. For
    // "| x | 2 |" the loop makes "|---|---|---|", and dropping the last four characters leaves
    // "|---|---|" for two columns.
    std::string rule = "|";
    for (const char c : from->second.header) {
        if (c == '|') rule += "---|";
    }
    out += rule.substr(0, rule.size() - 4) + "\n";
    for (auto it = from; it != to; ++it) out += it->second.cells + "\n";
    return out;
}

namespace {

// --- where a position is --------------------------------------------------------------------

std::string upper(std::string_view s) {
    std::string out(s);
    // The cast is needed because toupper takes only EOF and values of unsigned char; a plain char
    // may be negative.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The program that reads the query's document, its file index, and the
// byte column (1-based) of the position on its line.
struct Place {
    const Program* program = nullptr;
    std::uint32_t file = 0;
    std::uint32_t line = 0;    // 1-based
    std::uint32_t column = 0;  // 1-based byte
};

// Turns the protocol's 0-based position into the 1-based line and byte column that the index uses.
// A null program means that no assembled program reads the document; the other fields then mean
// nothing, and callers test for it through token_at or name_of.
Place place_of(Query& q) {
    Place p;
    p.program = q.workspace.program_of(q.uri, p.file);
    if (p.program == nullptr) return p;
    p.line = q.position.line + 1;
    const std::string_view text = q.workspace.line_of(*p.program, p.file, p.line);
    // The character count is converted on the text of the line itself, because one character can
    // take several bytes. The 1 is added after the conversion, since byte_of counts from 0.
    p.column =
        static_cast<std::uint32_t>(byte_of(text, q.position.character, q.workspace.utf8) + 1);
    return p;
}

// Gives a reference and not a copy, so pointers to tokens and names taken from it stay valid as
// long as the program's result does, and can be compared by address as rename does.
const tabrun::SourceIndex& index_of(const Program& p) { return p.result.index; }

// The token at the place: the one the column is in, else one that ends there.
const IndexedToken* token_at(const Place& at) {
    if (at.program == nullptr) return nullptr;
    const std::vector<IndexedToken>& tokens = index_of(*at.program).tokens;
    const auto key = std::tuple(at.file, at.line, at.column);
    // Finds the first token that starts after the place, so the one before it is the only
    // candidate. This relies on the tokens being sorted by file, line and column.
    auto it = std::upper_bound(tokens.begin(), tokens.end(), key, [](const auto& k, const auto& t) {
        return k < std::tuple(t.span.file, t.span.line, t.span.column);
    });
    const IndexedToken* ends_here = nullptr;
    while (it != tokens.begin()) {
        --it;
        if (it->span.file != at.file || it->span.line != at.line) break;
        // A token at column 5 with length 3 covers columns 5 to 7. Column 8, where a cursor stands
        // just after typing it, matches only through the next test. If another token starts at
        // column 8, the search has already landed on that one, so it wins.
        if (at.column < it->span.column + it->span.length) return &*it;
        if (at.column == it->span.column + it->span.length) ends_here = &*it;
        break;
    }
    return ends_here;
}

// Gives null for a missing program or token, for a token of another kind, and for a name token
// with a negative index, so handlers can pass on the result of token_at unchecked.
const IndexedName* name_of(const Program* p, const IndexedToken* t) {
    if (p == nullptr || t == nullptr || t->kind != IndexedToken::Kind::name || t->name < 0) {
        return nullptr;
    }
    return &index_of(*p).names[static_cast<std::size_t>(t->name)];
}

// The text of a span, or less where the line is shorter (a file changed on
// disk since it was assembled).
std::string_view span_text(Query& q, const Program& p, const tabrun::SourceSpan& s) {
    const std::string_view line = q.workspace.line_of(p, s.file, s.line);
    // The start is clamped to the length of the line because substr throws when it starts past the
    // end; a length that is too long is simply cut short. Column 0 is read as the start of the
    // line.
    const std::size_t from = std::min<std::size_t>(s.column == 0 ? 0 : s.column - 1, line.size());
    return line.substr(from, s.length);
}

json span_location(Query& q, const Program& p, const tabrun::SourceSpan& s) {
    return q.workspace.location(p, s.file, s.line, s.column, s.length);
}

json span_range(Query& q, const Program& p, const tabrun::SourceSpan& s) {
    return q.workspace.range(p, s.file, s.line, s.column, s.length);
}

std::string kind_text(const IndexedName& n) {
    switch (n.kind) {
        case IndexedName::Kind::macro:
            return "macro";
        case IndexedName::Kind::constant:
            return "constant";
        case IndexedName::Kind::local_label:
            return n.symbol_kind == tabrun::SymbolKind::code ? "local label (code)"
                                                             : "local label (data)";
        case IndexedName::Kind::label:
            break;
    }
    return n.symbol_kind == tabrun::SymbolKind::code ? "label (code)" : "label (data)";
}

std::string file_name(const Program& p, std::uint32_t file) {
    const auto& files = p.result.debug.files;
    // An index past the file table gives an empty name instead of reading out of bounds.
    if (file >= files.size()) return {};
    const std::string& path = files[file];
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string value_text(std::int64_t v, bool label) {
    char hex[32];
    // Labels and values that fit in 16 bits are padded to four digits, larger ones are not: 10
    // gives "$000a" and 65536 gives "$10000".
    std::snprintf(hex, sizeof hex, label || (v >= 0 && v <= 0xFFFF) ? "$%04llx" : "$%llx",
                  static_cast<unsigned long long>(v));
    if (label) return hex;
    // A constant shows its decimal value first, as in "10 ($000a)". A negative one shows the word
    // instead of its 64-bit two's complement digits, as in "-1 (negative)".
    return std::to_string(v) + " (" + (v < 0 ? std::string("negative") : std::string(hex)) + ")";
}

// --- the requests ---------------------------------------------------------------------------

json hover(Query& q) {
    const Place at = place_of(q);
    const IndexedToken* t = token_at(at);
    if (t == nullptr) return nullptr;
    const Program& p = *at.program;
    std::string text;
    if (t->kind == IndexedToken::Kind::mnemonic) {
        // The token's opcode is the index of its row in the instruction table, so the mnemonic
        // comes from there and not from the spelling in the source.
        text = mnemonic_hover(tabrun::instruction_table[t->opcode].mnemonic);
    } else if (t->kind == IndexedToken::Kind::directive) {
        // The text is taken as the source spells it; directive_hover lowers its case.
        text = directive_hover(span_text(q, p, t->span));
    } else if (const IndexedName* n = name_of(&p, t)) {
        const std::string where =
            file_name(p, n->definition.file) + ":" + std::to_string(n->definition.line);
        if (n->kind == IndexedName::Kind::macro) {
            text = "macro **" + n->name + "**, defined at " + where + "\n\n```tabasm\n";
            // Quotes the macro from its definition line through its last line. Line numbers start
            // at 1, so a definition line of 0 means that there is no source to quote and the loop
            // does not run.
            for (std::uint32_t l = n->definition.line; l <= n->last_line && l != 0; ++l) {
                text += std::string(q.workspace.line_of(p, n->definition.file, l)) + "\n";
            }
            text += "```\n";
        } else {
            text = kind_text(*n) + " **" + n->name + "**";
            if (n->value) {
                text += " = " + value_text(*n->value, n->kind != IndexedName::Kind::constant);
            }
            text += "\n\ndefined at " + where;
        }
    }
    // An empty text, as for a mnemonic that the reference does not list, is answered with null so
    // that the client shows no empty box.
    if (text.empty()) return nullptr;
    return {{"contents", {{"kind", "markdown"}, {"value", text}}},
            {"range", span_range(q, p, t->span)}};
}

json definition(Query& q) {
    const Place at = place_of(q);
    const IndexedName* n = name_of(at.program, token_at(at));
    // A definition line of 0 marks a name with no place in the source to go to.
    if (n == nullptr || n->definition.line == 0) return nullptr;
    return span_location(q, *at.program, n->definition);
}

// Every token of the name `name`, definition first.
std::vector<const IndexedToken*> uses(const Program& p, std::int32_t name) {
    std::vector<const IndexedToken*> out;
    for (const IndexedToken& t : index_of(p).tokens) {
        if (t.kind == IndexedToken::Kind::name && t.name == name) out.push_back(&t);
    }
    // The partition is stable, so the definition moves to the front while the uses keep their
    // order in the index.
    std::stable_partition(out.begin(), out.end(),
                          [](const IndexedToken* t) { return t->definition; });
    return out;
}

json references(Query& q) {
    const Place at = place_of(q);
    const IndexedToken* t = token_at(at);
    if (name_of(at.program, t) == nullptr) return nullptr;
    bool with_definition = true;
    if (const auto c = q.params.find("context"); c != q.params.end() && c->is_object()) {
        // The definition is included unless the client says otherwise. A value that is no boolean
        // makes this throw a json exception, which the server answers as invalid parameters.
        with_definition = c->value("includeDeclaration", true);
    }
    json out = json::array();
    for (const IndexedToken* u : uses(*at.program, t->name)) {
        if (u->definition && !with_definition) continue;
        out.push_back(span_location(q, *at.program, u->span));
    }
    return out;
}

json highlight(Query& q) {
    const Place at = place_of(q);
    const IndexedToken* t = token_at(at);
    if (name_of(at.program, t) == nullptr) return nullptr;
    json out = json::array();
    for (const IndexedToken* u : uses(*at.program, t->name)) {
        // Highlights belong to the one document asked about, while the index covers all the files
        // of the program.
        if (u->span.file != at.file) continue;
        out.push_back(
            {{"range", span_range(q, *at.program, u->span)}, {"kind", u->definition ? 3 : 2}});
    }
    return out;
}

json prepare_rename(Query& q) {
    const Place at = place_of(q);
    const IndexedToken* t = token_at(at);
    const IndexedName* n = name_of(at.program, t);
    // These are the same conditions under which rename answers null, so the client is told
    // beforehand that the name cannot be renamed.
    if (n == nullptr || n->definition.line == 0) return nullptr;
    return {{"range", span_range(q, *at.program, t->span)},
            {"placeholder", std::string(span_text(q, *at.program, t->span))}};
}

bool is_name(std::string_view s) {
    // A name is a letter or underscore followed by letters, digits or underscores. A dot is
    // refused, which is why rename removes a local label's leading dot before it calls this.
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

json rename(Query& q) {
    const Place at = place_of(q);
    const IndexedToken* t = token_at(at);
    const IndexedName* n = name_of(at.program, t);
    if (n == nullptr || n->definition.line == 0) return nullptr;
    const auto it = q.params.find("newName");
    if (it == q.params.end() || !it->is_string()) throw RequestFailed("newName is not a string");
    std::string name = it->get<std::string>();
    const bool local = n->kind == IndexedName::Kind::local_label;
    // A local label may be typed with or without its dot: ".next" and "next" are the same request.
    if (local && name.starts_with('.')) name.erase(0, 1);
    if (!is_name(name)) throw RequestFailed("'" + it->get<std::string>() + "' is not a name");
    // The index holds local labels under their full name. For scope "main" and new name "next" the
    // clash to look for is "main.next", so the same local name under another label is no obstacle.
    const std::string full = local ? n->scope + "." + name : name;
    for (const IndexedName& other : index_of(*at.program).names) {
        // The address comparison leaves out the name being renamed, so renaming it to itself is
        // not reported as a clash.
        if (other.name == full && &other != n) {
            throw RequestFailed("'" + full + "' is already defined");
        }
    }
    json changes = json::object();
    for (const IndexedToken* u : uses(*at.program, t->name)) {
        // The dot belongs to the token's span, so the edit has to write it back where the source
        // has one.
        const bool dotted = span_text(q, *at.program, u->span).starts_with('.');
        const json place = span_location(q, *at.program, u->span);
        // Edits are grouped by document, since a program's uses can lie in several files. The
        // entry of a new URI starts as null and becomes an array with the first push_back.
        changes[place["uri"].get<std::string>()].push_back(
            {{"range", place["range"]}, {"newText", (dotted ? "." : "") + name}});
    }
    return {{"changes", std::move(changes)}};
}

// The numbers are the protocol's symbol kinds. Completion items use a different numbering, so this
// function cannot serve them.
int symbol_kind(const IndexedName& n) {
    switch (n.kind) {
        case IndexedName::Kind::macro:
            return 12;  // Function
        case IndexedName::Kind::constant:
            return 14;  // Constant
        default:
            return n.symbol_kind == tabrun::SymbolKind::code ? 6 /* Method */ : 13 /* Variable */;
    }
}

json document_symbol(Query& q) {
    std::uint32_t file = 0;
    const Program* p = q.workspace.program_of(q.uri, file);
    if (p == nullptr) return json::array();
    json out = json::array();
    std::map<std::string, std::size_t> labels;  // a global label's entry in out
    const auto& names = index_of(*p).names;
    std::vector<const IndexedName*> here;
    // Names are gathered in two passes, global ones first, so that each label of this file already
    // has its entry in out when its local labels look for their parent.
    for (const IndexedName& n : names) {
        if (n.definition.file == file && n.definition.line != 0 &&
            n.kind != IndexedName::Kind::local_label)
            here.push_back(&n);
    }
    for (const IndexedName& n : names) {
        if (n.definition.file == file && n.kind == IndexedName::Kind::local_label)
            here.push_back(&n);
    }
    for (const IndexedName* n : here) {
        json range = span_range(q, *p, n->definition);
        // A macro's range is widened from its name to whole lines, up to the start of its last
        // line, while selectionRange stays on the name itself.
        if (n->kind == IndexedName::Kind::macro && n->last_line >= n->definition.line) {
            range["start"]["character"] = 0;
            range["end"] = {{"line", n->last_line - 1}, {"character", 0}};
        }
        json s = {{"name", n->name},
                  {"kind", symbol_kind(*n)},
                  {"range", range},
                  {"selectionRange", span_range(q, *p, n->definition)}};
        if (n->value) s["detail"] = value_text(*n->value, n->kind != IndexedName::Kind::constant);
        if (n->kind == IndexedName::Kind::local_label) {
            // A local label becomes a child of its scope's entry, without the prefix: "main.loop"
            // under "main" is shown as "loop". If its scope has no entry here, it stays at the top
            // level under its full name.
            const auto owner = labels.find(n->scope);
            if (owner != labels.end()) {
                s["name"] = n->name.substr(n->scope.size() + 1);
                out[owner->second]["children"].push_back(std::move(s));
                continue;
            }
            if (n->scope.find('@') != std::string::npos) continue;  // a macro call's own label
        }
        // The index in out is stored, not a pointer, because a later push_back can move the
        // entries.
        if (n->kind == IndexedName::Kind::label) labels.emplace(n->name, out.size());
        out.push_back(std::move(s));
    }
    return out;
}

json workspace_symbol(Query& q) {
    std::string query;
    if (const auto it = q.params.find("query"); it != q.params.end() && it->is_string()) {
        query = upper(it->get<std::string>());
    }
    json out = json::array();
    std::set<std::string> seen;
    for (const Program& p : q.workspace.programs()) {
        for (const IndexedName& n : index_of(p).names) {
            // Names without a place in the source cannot be located, and those whose scope
            // contains '@' belong to macro calls.
            if (n.definition.line == 0 || n.scope.find('@') != std::string::npos) continue;
            // The match is a substring in any case, and an empty query lets every remaining name
            // through.
            if (!query.empty() && upper(n.name).find(query) == std::string::npos) continue;
            json location = span_location(q, p, n.definition);
            // A file included by two open programs is indexed in both; the key of name and URI
            // lets each of its symbols appear once.
            if (!seen.insert(n.name + "\n" + location["uri"].get<std::string>()).second) continue;
            json s = {
                {"name", n.name}, {"kind", symbol_kind(n)}, {"location", std::move(location)}};
            if (!n.scope.empty()) s["containerName"] = n.scope;
            out.push_back(std::move(s));
        }
    }
    return out;
}

json completion(Query& q) {
    json items = json::array();
    // Mnemonics with their operands, from the instruction table.
    std::set<std::string> mnemonics;
    // Several rows can share a mnemonic. The first one gives the item and its operands, and the
    // insert into the set fails for the rest.
    for (const tabrun::InstructionEntry& row : tabrun::instruction_table) {
        if (std::string_view(row.mnemonic) == "ERR" || !mnemonics.insert(row.mnemonic).second) {
            continue;
        }
        std::string snippet = row.mnemonic;
        int n = 0;
        // Operands become numbered tab stops that the client steps through: for operands a and b
        // the text ends in " ${1:a}, ${2:b}". The separator is chosen before n is incremented, so
        // the first operand gets a space and the others a comma.
        for (const std::string_view operand : tabrun::operand_names(row.shape)) {
            snippet += n == 0 ? " " : ", ";
            snippet += "${" + std::to_string(++n) + ":" + std::string(operand) + "}";
        }
        json item = {{"label", row.mnemonic},
                     {"kind", 14},
                     {"insertText", snippet},
                     {"insertTextFormat", 2}};
        // The reference may lack a mnemonic; the item is then offered without a detail.
        const auto family = reference_rows().find(std::string_view(row.mnemonic));
        if (family != reference_rows().end()) item["detail"] = family->second.family;
        items.push_back(std::move(item));
    }
    for (json& d : directive_completions()) items.push_back(std::move(d));
    // The names in scope: every global one, and the local labels of the
    // label the line comes after, as the assembler's scope would give them.
    std::uint32_t file = 0;
    const Program* p = q.workspace.program_of(q.uri, file);
    // Without an assembled program there are no names, but the instructions and directives can
    // still be offered.
    if (p == nullptr) return items;
    const auto& names = index_of(*p).names;
    const IndexedName* scope = nullptr;
    for (const IndexedName& n : names) {
        if (n.kind == IndexedName::Kind::label && n.definition.file == file &&
            n.definition.line <= q.position.line + 1 &&
            (scope == nullptr || n.definition.line > scope->definition.line)) {
            scope = &n;
        }
    }
    for (const IndexedName& n : names) {
        if (n.scope.find('@') != std::string::npos) continue;
        // These are completion kinds, not the symbol kinds that symbol_kind gives.
        json item = {{"kind", n.kind == IndexedName::Kind::macro      ? 3
                              : n.kind == IndexedName::Kind::constant ? 21
                                                                      : 6},
                     {"detail", kind_text(n)}};
        if (n.kind == IndexedName::Kind::local_label) {
            // Above the first label of the file there is no scope, so no local label is offered
            // there.
            if (scope == nullptr || n.scope != scope->name) continue;
            // Offered in the short form with its dot: "main.loop" becomes ".loop".
            item["label"] = "." + n.name.substr(n.scope.size() + 1);
        } else {
            item["label"] = n.name;
        }
        // A macro with parameters is inserted as a snippet with one tab stop for each parameter.
        // Other names have no insertText, and the client then inserts the label.
        if (n.kind == IndexedName::Kind::macro && !n.parameters.empty()) {
            std::string snippet = n.name;
            for (std::size_t i = 0; i < n.parameters.size(); ++i) {
                snippet +=
                    (i == 0 ? " ${" : ", ${") + std::to_string(i + 1) + ":" + n.parameters[i] + "}";
            }
            item["insertText"] = snippet;
            item["insertTextFormat"] = 2;
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::string hex_byte(std::uint8_t b) {
    static constexpr char digits[] = "0123456789abcdef";
    // Two digits are given in every case, so 10 is "0a" and the bytes in a hint stay aligned.
    return {digits[b >> 4], digits[b & 0xF]};
}

json inlay_hints(Query& q) {
    std::uint32_t file = 0;
    const Program* p = q.workspace.program_of(q.uri, file);
    if (p == nullptr) return json::array();
    // Without a range in the request these bounds take in the whole file. The request counts lines
    // from 0 and the index from 1, hence the additions below.
    std::uint32_t from = 0, to = 0xFFFFFFFF;
    if (const auto r = q.params.find("range"); r != q.params.end() && r->is_object()) {
        from = r->at("start").at("line").get<std::uint32_t>() + 1;
        to = r->at("end").at("line").get<std::uint32_t>() + 1;
    }
    json out = json::array();
    const auto& lines = index_of(*p).lines;
    // Starts at the first indexed line at or after the range without walking the whole program;
    // this needs the lines sorted by file and then by line.
    auto it = std::lower_bound(
        lines.begin(), lines.end(), std::pair(file, from),
        [](const IndexedLine& l, const auto& k) { return std::pair(l.file, l.line) < k; });
    for (; it != lines.end() && it->file == file && it->line <= to; ++it) {
        std::string label = tabrun::hex4(it->address);
        constexpr std::size_t shown = 8;
        // Long data is cut to keep the hint short: a line of 12 bytes shows the first 8 and then
        // the total, 12, in parentheses.
        for (std::size_t i = 0; i < it->bytes.size() && i < shown; ++i) {
            label += (i == 0 ? "  " : " ") + hex_byte(it->bytes[i]);
        }
        if (it->bytes.size() > shown) label += " … (" + std::to_string(it->bytes.size()) + ")";
        out.push_back({{"position", {{"line", it->line - 1}, {"character", 0}}},
                       {"label", label + "  "},
                       {"kind", 1},
                       {"paddingRight", true}});
    }
    return out;
}

// The legend of semantic tokens: their types, in the order of their numbers.
constexpr const char* token_types[] = {"label", "variable", "macro", "keyword"};
// The values index token_types, so the two lists have to keep the same order.
enum TokenType { label_type, constant_type, macro_type, mnemonic_type };

json semantic_tokens(Query& q) {
    std::uint32_t file = 0;
    const Program* p = q.workspace.program_of(q.uri, file);
    json data = json::array();
    if (p == nullptr) return {{"data", std::move(data)}};
    std::uint32_t last_line = 0, last_start = 0;
    for (const IndexedToken& t : index_of(*p).tokens) {
        // Skipped tokens leave last_line and last_start alone, so the differences are always taken
        // from the last token that was sent.
        if (t.span.file != file || t.kind == IndexedToken::Kind::directive) continue;
        int type = mnemonic_type;
        if (const IndexedName* n = name_of(p, &t)) {
            type = n->kind == IndexedName::Kind::macro      ? macro_type
                   : n->kind == IndexedName::Kind::constant ? constant_type
                                                            : label_type;
        } else if (t.kind != IndexedToken::Kind::mnemonic) {
            continue;
        }
        // The protocol wants lengths and starts in its own characters, so the byte span is
        // converted first.
        const json r = span_range(q, *p, t.span);
        const std::uint32_t line = r["start"]["line"];
        const std::uint32_t start = r["start"]["character"];
        const std::uint32_t end = r["end"]["character"];
        data.push_back(line - last_line);
        data.push_back(line == last_line ? start - last_start : start);
        data.push_back(end - start);
        data.push_back(type);
        data.push_back(t.definition ? 1 : 0);  // the modifier "declaration"
        last_line = line;
        last_start = start;
    }
    return {{"data", std::move(data)}};
}

json folding_ranges(Query& q) {
    std::uint32_t file = 0;
    const Program* p = q.workspace.program_of(q.uri, file);
    json out = json::array();
    if (p == nullptr) return out;
    for (const IndexedFold& f : index_of(*p).folds) {
        // A fold within a single line has nothing to hide and is left out.
        if (f.file != file || f.last_line <= f.first_line) continue;
        out.push_back({{"startLine", f.first_line - 1}, {"endLine", f.last_line - 1}});
    }
    return out;
}

// Each method served here also needs its entry in workspace_capabilities, since clients go by the
// capabilities they were told.
constexpr RequestHandler handlers[] = {
    {"textDocument/hover", hover},
    {"textDocument/definition", definition},
    {"textDocument/references", references},
    {"textDocument/documentHighlight", highlight},
    {"textDocument/prepareRename", prepare_rename},
    {"textDocument/rename", rename},
    {"textDocument/documentSymbol", document_symbol},
    {"workspace/symbol", workspace_symbol},
    {"textDocument/completion", completion},
    {"textDocument/inlayHint", inlay_hints},
    {"textDocument/semanticTokens/full", semantic_tokens},
    {"textDocument/foldingRange", folding_ranges},
};

}  // namespace

// The pointer refers to the constant table and stays valid for the whole run. Null leads the
// server to answer that the method is unknown.
const RequestHandler* find_request(std::string_view method) {
    for (const RequestHandler& h : handlers) {
        if (method == h.method) return &h;
    }
    return nullptr;
}

// Covers only what the handlers offer; the server's initialize adds the position encoding and the
// document synchronization. The semantic token legend is built from token_types, so it follows the
// numbers that semantic_tokens sends.
json workspace_capabilities() {
    return {{"hoverProvider", true},
            {"definitionProvider", true},
            {"referencesProvider", true},
            {"documentHighlightProvider", true},
            {"renameProvider", {{"prepareProvider", true}}},
            {"documentSymbolProvider", true},
            {"workspaceSymbolProvider", true},
            {"completionProvider", {{"triggerCharacters", {"."}}}},
            {"inlayHintProvider", true},
            {"semanticTokensProvider",
             {{"legend", {{"tokenTypes", token_types}, {"tokenModifiers", {"declaration"}}}},
              {"full", true}}},
            {"foldingRangeProvider", true}};
}

const char* workspace_version() { return TABRUN_VERSION_TEXT; }

}  // namespace tabasm::lsp
