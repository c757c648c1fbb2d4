// What the language server knows between messages: the open documents, the
// programs assembled from them, and the requests it answers from those
// results. Every answer is read from tabrun::assemble's result as values:
// nothing here reads the source with a grammar of its own.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tabrun/assembler.hpp"

namespace tabasm::lsp {

using json = nlohmann::json;

// Positions as the protocol counts them: 0-based lines, and characters in
// the encoding agreed at initialize (UTF-16 code units, or UTF-8 bytes).
struct Position {
    std::uint32_t line = 0;
    std::uint32_t character = 0;
};
struct Range {
    Position start;
    Position end;
};

// A text with its lines found once.
class Text {
  public:
    Text() = default;
    explicit Text(std::string text) : text_(std::move(text)) { index(); }
    const std::string& text() const { return text_; }
    std::size_t lines() const { return starts_.size(); }
    // Line `n` (0-based) without its end of line; empty past the end.
    std::string_view line(std::size_t n) const;
    // The byte offset of a protocol position, clamped to the text.
    std::size_t offset(Position p, bool utf8) const;
    // Replaces the bytes from `from` to `to` with `with`.
    void replace(std::size_t from, std::size_t to, std::string_view with);

  private:
    void index();
    std::string text_;
    std::vector<std::size_t> starts_;
};

// The protocol's character of byte column `byte` (0-based) in `line`, and back.
std::uint32_t character_of(std::string_view line, std::size_t byte, bool utf8);
std::size_t byte_of(std::string_view line, std::uint32_t character, bool utf8);

std::string path_of_uri(std::string_view uri);
std::string uri_of_path(std::string_view path);

struct Document {
    std::string uri;
    std::string path;
    Text text;
};

// One program: an open document that no other open program includes,
// assembled with the open documents standing for their files.
struct Program {
    std::string uri;
    std::string path;
    tabrun::AssemblyResult result;
};

class Workspace {
  public:
    bool utf8 = false;
    tabrun::AssemblyOptions options;  // of every assembly: -I, -D, -W error

    void open(const std::string& uri, std::string text);
    // Applies one change; false when the document would grow past max_document.
    bool change(const std::string& uri, const std::optional<Range>& range, std::string_view text);
    void close(const std::string& uri);
    const Document* document(std::string_view uri) const;

    // Assembles every program again; the diagnostics of each file they read, by URI.
    std::map<std::string, json> assemble();

    const std::vector<Program>& programs() const { return programs_; }
    // The program that reads the document `uri`, and the index of that
    // document among the program's files.
    const Program* program_of(std::string_view uri, std::uint32_t& file) const;

    // Line `line` (1-based) of a file of the program, from its open
    // document or else from the file, for the conversion of columns.
    std::string_view line_of(const Program& p, std::uint32_t file, std::uint32_t line);
    // The protocol's range of a span of a line of the program's file.
    json range(const Program& p, std::uint32_t file, std::uint32_t line, std::uint32_t column,
               std::uint32_t length);
    json location(const Program& p, std::uint32_t file, std::uint32_t line, std::uint32_t column,
                  std::uint32_t length);

  private:
    std::map<std::string, Document, std::less<>> documents_;  // by URI
    std::vector<Program> programs_;
    std::map<std::string, Text, std::less<>> files_read_;  // files not open, by path
};

// A request as its handler sees it: the workspace, the parameters, and the
// document and position most requests name.
struct Query {
    Workspace& workspace;
    const json& params;
    std::string uri;
    Position position;
    const Document* document = nullptr;
};

// A request that cannot be done as asked (a rename to a text that is no name):
// answered with the protocol's RequestFailed and this message.
struct RequestFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RequestHandler {
    const char* method;
    json (*answer)(Query& q);
};

// The handler of a request method, or null for one the server does not answer.
const RequestHandler* find_request(std::string_view method);

// The hover text of a mnemonic: its rows of docs/instructions.md.
std::string mnemonic_hover(std::string_view mnemonic);
// The hover text of a directive (any case), and the completions of every directive.
std::string directive_hover(std::string_view word);
json directive_completions();

// The capabilities of the server's requests, for initialize's answer.
json workspace_capabilities();
const char* workspace_version();

}  // namespace tabasm::lsp
