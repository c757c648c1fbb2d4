// The open documents, their programs and their diagnostics.
#include <algorithm>
#include <filesystem>
#include <set>

#include "tabasm/lsp_features.hpp"
#include "tabasm/lsp_server.hpp"
#include "tabrun/files.hpp"

namespace tabasm::lsp {

// --- texts and positions -------------------------------------------------------------------

void Text::index() {
    // The first entry is 0 even for an empty text, so there is at least one line, and replace()
    // can call starts_.back() without a check. "a\nb\n" gives {0, 2, 4}: the text after a final
    // newline counts as an empty last line.
    starts_.assign(1, 0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\n') starts_.push_back(i + 1);
    }
}

std::string_view Text::line(std::size_t n) const {
    // A line past the end reads as empty, so callers need not check a line number that has gone
    // stale.
    if (n >= starts_.size()) return {};
    const std::size_t from = starts_[n];
    std::size_t to = n + 1 < starts_.size() ? starts_[n + 1] - 1 : text_.size();
    if (to > from && text_[to - 1] == '\r') --to;
    return std::string_view(text_).substr(from, to - from);
}

std::size_t Text::offset(Position p, bool utf8) const {
    // Positions outside the text are clamped: a line too far down means the end of the text, and a
    // character too far right means the end of its line, before the line break.
    if (p.line >= starts_.size()) return text_.size();
    const std::string_view l = line(p.line);
    return starts_[p.line] + byte_of(l, p.character, utf8);
}

void Text::replace(std::size_t from, std::size_t to, std::string_view with) {
    // The order matters: `to` is clamped against the already clamped `from`, so the subtraction
    // below cannot wrap.
    from = std::min(from, text_.size());
    to = std::clamp(to, from, text_.size());
    text_.replace(from, to - from, with);
    // Only the lines from the change on move.
    const auto first = std::upper_bound(starts_.begin(), starts_.end(), from);
    // The starts up to and including `from` stay valid, because the bytes before `from` are
    // unchanged; 0 is among them, so the list never becomes empty. Putting "x\ny" over bytes 2 to
    // 3 of "a\nb\nc" keeps {0, 2} of {0, 2, 4}, and the scan from 2 then adds 4 and 6.
    starts_.erase(first, starts_.end());
    for (std::size_t i = starts_.back(); i < text_.size(); ++i) {
        if (text_[i] == '\n' && i + 1 > starts_.back()) starts_.push_back(i + 1);
    }
}

namespace {

// The bytes of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;  // a stray continuation byte counts as one
}

}  // namespace

// Turns a byte offset in a line into the protocol's character count: bytes when UTF-8 was agreed,
// else UTF-16 units. With a two-byte letter followed by a four-byte one, byte 6 is character 1 + 2
// = 3. An offset inside a sequence counts that whole sequence.
std::uint32_t character_of(std::string_view line, std::size_t byte, bool utf8) {
    byte = std::min(byte, line.size());
    if (utf8) return static_cast<std::uint32_t>(byte);
    std::uint32_t units = 0;
    for (std::size_t i = 0; i < byte;) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(line[i]));
        // A four-byte sequence lies outside the basic plane and takes a surrogate pair in UTF-16;
        // shorter ones take one unit.
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

// The inverse of character_of(). A character that falls between the two halves of a surrogate pair
// is moved to the end of that sequence, so an edit does not split it.
std::size_t byte_of(std::string_view line, std::uint32_t character, bool utf8) {
    if (utf8) return std::min<std::size_t>(character, line.size());
    std::size_t i = 0;
    for (std::uint32_t units = 0; i < line.size() && units < character;) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(line[i]));
        units += n == 4 ? 2 : 1;
        // A sequence cut short by the end of the line would carry the offset beyond it; the
        // minimum keeps the result usable as an index into the line.
        i = std::min(i + n, line.size());
    }
    return i;
}

// --- URIs ----------------------------------------------------------------------------------

std::string path_of_uri(std::string_view uri) {
    // A document that is no file keeps its whole URI as its path, and uri_of_path() hands such a
    // name back unchanged.
    if (!uri.starts_with("file://")) return std::string(uri);
    uri.remove_prefix(7);
    if (const std::size_t slash = uri.find('/'); slash != 0) uri.remove_prefix(slash);  // a host
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        const auto hex = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Only a percent sign with two hex digits after it is decoded, so "%20" becomes 2 * 16 + 0
        // = 32, a space. A malformed or cut-off escape is kept literally.
        if (uri[i] == '%' && i + 2 < uri.size() + 0 && hex(uri[i + 1]) >= 0 &&
            hex(uri[i + 2]) >= 0) {
            path += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

std::string uri_of_path(std::string_view path) {
    if (path.find(':') != std::string_view::npos && !path.starts_with("/")) {
        return std::string(path);  // a document that is no file ("untitled:...")
    }
    std::string absolute(path);
    if (!path.starts_with("/")) {
        std::error_code e;
        // A relative path is taken from the working directory and normalized, since a file URI
        // needs an absolute path. A path that is already absolute is not normalized.
        absolute =
            std::filesystem::absolute(std::filesystem::path(path), e).lexically_normal().string();
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : absolute) {
        // The byte must be unsigned: a negative char would shift to a negative index into
        // `digits`. The two bytes C3 A9 become "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += ch;
        } else {
            uri += '%';
            uri += digits[c >> 4];
            uri += digits[c & 0xF];
        }
    }
    return uri;
}

// --- documents -----------------------------------------------------------------------------

void Workspace::open(const std::string& uri, std::string text) {
    // Opening a URI that is already open replaces its text.
    Document& d = documents_[uri];
    d.uri = uri;
    d.path = path_of_uri(uri);
    d.text = Text(std::move(text));
}

// Returns false only when the document would grow past max_document, and then leaves its text as
// it was. Ranges are resolved against the current text, so the changes of one message must be
// applied in the order they came.
bool Workspace::change(const std::string& uri, const std::optional<Range>& range,
                       std::string_view text) {
    const auto it = documents_.find(uri);
    if (it == documents_.end()) return true;  // a change to a document not open is no change
    Text& t = it->second.text;
    if (!range) {
        if (text.size() > max_document) return false;
        t = Text(std::string(text));
        return true;
    }
    const std::size_t from = t.offset(range->start, utf8);
    // A range whose end lies before its start becomes an insertion at the start.
    const std::size_t to = std::max(from, t.offset(range->end, utf8));
    // Both offsets lie within the text and `to` is not below `from`, so this unsigned sum does not
    // wrap. It is checked before the text is touched.
    if (t.text().size() - (to - from) + text.size() > max_document) return false;
    t.replace(from, to, text);
    return true;
}

void Workspace::close(const std::string& uri) { documents_.erase(uri); }

// The pointer leads into the map and holds until that document is closed.
const Document* Workspace::document(std::string_view uri) const {
    const auto it = documents_.find(uri);
    return it == documents_.end() ? nullptr : &it->second;
}

// --- programs and their diagnostics --------------------------------------------------------

namespace {

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
}

// The bytes a diagnostic's range covers from its column: the word there, or one character.
std::uint32_t extent(std::string_view line, std::uint32_t column) {
    // Columns count bytes from 1, and 0 means none. With no column, or one past the line, the
    // range is empty.
    if (column == 0 || column > line.size()) return 0;
    std::size_t end = column - 1;
    if (!is_word_char(line[end])) return 1;
    while (end < line.size() && is_word_char(line[end])) ++end;
    // For "  lda x" and column 3, the scan runs from byte 2 to byte 5 and gives 3, the length of
    // "lda".
    return static_cast<std::uint32_t>(end - (column - 1));
}

}  // namespace

std::map<std::string, json> Workspace::assemble() {
    // Keyed by path, not URI, because the assembler looks files up by path. The map has to outlive
    // the assemble() calls below, which get a pointer to it.
    std::map<std::string, std::string, std::less<>> buffers;
    for (const auto& [uri, d] : documents_) buffers.emplace(d.path, d.text.text());
    // A document that an open program includes is assembled as part of it.
    std::set<std::string, std::less<>> included;
    for (const Program& p : programs_) {
        // programs_ still holds the last round here. A program whose document has since closed
        // must not go on claiming the files it included, or those still open would be left out.
        if (!documents_.contains(p.uri)) continue;
        for (const std::string& f : p.result.debug.files) {
            if (f != p.path) included.insert(f);
        }
    }
    std::vector<Program> programs;
    for (const auto& [uri, d] : documents_) {
        if (included.contains(d.path)) continue;
        // Works on a copy, so the name and the buffers pointer of one document do not stay behind
        // in the shared options.
        tabrun::AssemblyOptions options = this->options;
        options.name = d.path;
        options.listing = false;
        options.buffers = &buffers;
        options.index = true;
        Program p{uri, d.path, tabrun::assemble(d.text.text(), options)};
        programs.push_back(std::move(p));
    }
    // A document found to be included now belongs to the program that includes it.
    std::set<std::string, std::less<>> read_by_others;
    for (const Program& p : programs) {
        for (const std::string& f : p.result.debug.files) {
            if (f != p.path) read_by_others.insert(f);
        }
    }
    std::erase_if(programs, [&](const Program& p) {
        if (!read_by_others.contains(p.path)) return false;
        // Two documents that include each other are both kept.
        for (const Program& other : programs) {
            if (&other == &p) continue;
            const auto& files = other.result.debug.files;
            if (std::find(files.begin(), files.end(), p.path) != files.end() &&
                std::find(p.result.debug.files.begin(), p.result.debug.files.end(), other.path) ==
                    p.result.debug.files.end()) {
                return true;
            }
        }
        return false;
    });
    programs_ = std::move(programs);
    // Files that are not open may have changed on disk, so their cached texts last only until the
    // next assembly. Views that line_of() gave into them end here too.
    files_read_.clear();

    std::map<std::string, json> by_uri;
    std::map<std::string, std::set<std::string>>
        seen;  // one copy of a diagnostic two programs give
    for (const Program& p : programs_) {
        // A program without diagnostics still gets an empty list, which tells the client to drop
        // the ones it shows. emplace() keeps a list that an earlier program has already begun.
        by_uri.emplace(p.uri, json::array());
        const auto place = [&](const tabrun::Diagnostic& d) {
            const std::string path = d.file.empty() ? p.path : d.file;
            // The assembler counts lines and columns from 1 with 0 for none, the protocol from 0;
            // both 0 and 1 therefore become 0.
            const std::uint32_t line = d.line == 0 ? 0 : d.line - 1;
            const std::uint32_t from = d.column == 0 ? 0 : d.column - 1;
            const std::uint32_t start = character_of(d.source_line, from, utf8);
            const std::uint32_t end =
                character_of(d.source_line, from + extent(d.source_line, d.column), utf8);
            // The program's own document is named by the URI the client sent, whose escaping may
            // differ from what uri_of_path() would build.
            return std::pair{path == p.path ? p.uri : uri_of_path(path),
                             json{{"start", {{"line", line}, {"character", start}}},
                                  {"end", {{"line", line}, {"character", end}}}}};
        };
        for (const tabrun::Diagnostic& d : p.result.diagnostics) {
            auto [uri, range] = place(d);
            json item = {{"range", std::move(range)},
                         {"severity", d.severity == tabrun::Severity::error     ? 1
                                      : d.severity == tabrun::Severity::warning ? 2
                                                                                : 3},
                         {"source", "tabasm"},
                         {"message", d.message}};
            if (!d.notes.empty()) {
                json related = json::array();
                for (const tabrun::Diagnostic& n : d.notes) {
                    auto [note_uri, note_range] = place(n);
                    related.push_back(
                        {{"location",
                          {{"uri", std::move(note_uri)}, {"range", std::move(note_range)}}},
                         {"message", n.message}});
                }
                item["relatedInformation"] = std::move(related);
            }
            json& list = by_uri[uri];
            // The key is the whole item, so two diagnostics are one only if range, severity,
            // message and notes agree. Invalid UTF-8 from a source line or message is replaced,
            // since dump() would otherwise throw.
            const std::string key = item.dump(-1, ' ', false, json::error_handler_t::replace);
            if (seen[uri].insert(key).second) list.push_back(std::move(item));
        }
    }
    return by_uri;
}

// Finds the first program that read the file; when several include it, the earlier one in
// programs_ answers. `file` is set only on success, and the pointer holds until the next
// assemble().
const Program* Workspace::program_of(std::string_view uri, std::uint32_t& file) const {
    const std::string path = path_of_uri(uri);
    for (const Program& p : programs_) {
        const auto& files = p.result.debug.files;
        const auto it = std::find(files.begin(), files.end(), path);
        if (it != files.end()) {
            file = static_cast<std::uint32_t>(it - files.begin());
            return &p;
        }
    }
    return nullptr;
}

// An open document comes before the file on disk, so the text matches what was assembled from the
// editor's buffer. `line` counts from 1. The view points into the document or the cache and must
// not be kept across a change or an assembly.
std::string_view Workspace::line_of(const Program& p, std::uint32_t file, std::uint32_t line) {
    if (file >= p.result.debug.files.size() || line == 0) return {};
    const std::string& path = p.result.debug.files[file];
    for (const auto& [uri, d] : documents_) {
        if (d.path == path) return d.text.line(line - 1);
    }
    auto it = files_read_.find(path);
    if (it == files_read_.end()) {
        std::string data;
        const tabrun::FileAccess files;
        (void)files.read(path, max_document, true, data);
        // The text is cached whatever the read's status was, so a file that cannot be read is not
        // tried again for each line.
        it = files_read_.emplace(path, Text(std::move(data))).first;
    }
    return it->second.line(line - 1);
}

json Workspace::range(const Program& p, std::uint32_t file, std::uint32_t line,
                      std::uint32_t column, std::uint32_t length) {
    const std::string_view text = line_of(p, file, line);
    const std::uint32_t l = line == 0 ? 0 : line - 1;
    const std::size_t from = column == 0 ? 0 : column - 1;
    // `length` is in bytes, and character_of() clamps both ends, so a range reaching past the line
    // stops at its end.
    return {{"start", {{"line", l}, {"character", character_of(text, from, utf8)}}},
            {"end", {{"line", l}, {"character", character_of(text, from + length, utf8)}}}};
}

json Workspace::location(const Program& p, std::uint32_t file, std::uint32_t line,
                         std::uint32_t column, std::uint32_t length) {
    // A file index outside the table falls back to the program's own document; range() then finds
    // no text and puts both characters at 0.
    const std::string& path =
        file < p.result.debug.files.size() ? p.result.debug.files[file] : p.path;
    return {{"uri", path == p.path ? p.uri : uri_of_path(path)},
            {"range", range(p, file, line, column, length)}};
}

}  // namespace tabasm::lsp
