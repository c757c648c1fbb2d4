#include "image/hex_source.hpp"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>

#include "tabrun/files.hpp"

namespace tabrun {

namespace {

bool is_separator(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x01 && u <= 0x20) || c == ',';
}

// The four-bit value of a character of a hex pair. Every character has one:
// c - 7 above '9', else c, modulo 16, so '0'-'9', 'A'-'F' and 'a'-'f' give
// their digit values and 'G' gives 0, 'Z' gives 3.
std::uint8_t nibble(char c) {
    const auto u = static_cast<unsigned char>(c);
    return static_cast<std::uint8_t>((u > '9' ? u - 7 : u) & 0x0F);
}

// The name that begins each directive, with its colon.
std::string_view directive_name(Directive kind) {
    switch (kind) {
        case Directive::addr:
            return ".addr:";
        case Directive::exec:
            return ".exec:";
        case Directive::equ:
            return ".equ:";
        case Directive::include:
            return ".include:";
        case Directive::qinclude:
            return ".qinclude:";
        default:
            return {};
    }
}

// One pass over one file: the current address and what each token does.
class HexPass {
  public:
    HexPass(HexLoad& load, int pass, std::optional<std::uint32_t> file, bool lines)
        : state_(load.context.state), load_(load), pass_(pass), file_(file), lines_(lines) {}
    ~HexPass() { end_range(); }

    // One token of the line numbered `number` in its file, from 1; for a
    // token that begins with '.', `kind` is its directive_of.
    void read_token(std::string_view token, std::uint32_t number,
                    Directive kind = Directive::none) {
        line_ = number;
        directive_ = kind;
        handle(token);
    }

  private:
    // Bytes past the end of memory are dropped; nothing wraps to address 0.
    void store(std::uint8_t byte) {
        store_run(1, [byte](std::uint64_t) { return byte; });
    }
    void end_range() {
        if (range_.size > 0) load_.context.source_lines->lines.push_back(range_);
        range_.size = 0;
    }
    // The bytes of one token at once, as storing them one by one would: the
    // checks are made once for the run instead of once a byte.
    template <typename ByteAt>
    void store_run(std::size_t count, ByteAt byte_at) {
        const std::uint64_t start = address_;
        const std::uint64_t end = std::min<std::uint64_t>(start + count, memory_size);
        if (start < end) {
            std::uint8_t* memory = state_.memory.get();
            for (std::uint64_t a = start; a < end; ++a) memory[a] = byte_at(a - start);
            if (MemoryMap* loaded = load_.context.loaded; loaded != nullptr) {
                for (std::uint64_t a = start; a < end; ++a) loaded->set(a);
            }
            if (lines_) note_stored(start, static_cast<std::uint32_t>(end - start));
        }
        address_ += count;
    }
    // The bytes of one line that follow each other make one range of the
    // debug information; a line that moves the address makes another.
    void note_stored(std::uint64_t start, std::uint32_t count) {
        if (range_.size > 0 && range_.line == line_ && range_.address + range_.size == start) {
            range_.size += count;
            return;
        }
        end_range();
        range_ = DebugLine{*file_, line_, static_cast<std::uint16_t>(start), count, 0, false};
    }
    // 16-bit values go high byte first, as the instruction stream carries addresses.
    void store_word(std::uint16_t value) {
        store(static_cast<std::uint8_t>(value >> 8));
        store(static_cast<std::uint8_t>(value));
    }
    std::uint16_t label(std::string_view name) const { return lookup_label(load_.table, name); }

    void handle(std::string_view token) {
        const std::string_view name = token.substr(1);
        switch (token[0]) {
            case '"':
            case '\'':
                store_run(name.size(),
                          [name](std::uint64_t i) { return static_cast<std::uint8_t>(name[i]); });
                break;
            case ':':
                // A label past the end of memory takes its address modulo 65,536.
                if (pass_ == 0) {
                    define_label(load_.table, name, static_cast<std::uint16_t>(address_));
                    note_label(name);
                }
                break;
            case 'L':
            case '!':
                store(static_cast<std::uint8_t>(label(name)));
                break;
            case 'H':
                store(static_cast<std::uint8_t>(label(name) >> 8));
                break;
            case '*':
                store_word(label(name));
                break;
            case '_':
                store_word(static_cast<std::uint16_t>(label(name) - 0x2000));
                break;
            case '@': {
                // The relative jump operand: the distance from this very byte.
                const std::uint64_t value = label(name);
                store(static_cast<std::uint8_t>(value > address_ ? value - address_
                                                                 : address_ - value));
                break;
            }
            case '.':
                directive(token, directive_);
                break;
            default:
                // A last character without a partner is ignored.
                store_run(token.size() / 2, [token](std::uint64_t i) {
                    return static_cast<std::uint8_t>(nibble(token[2 * i]) << 4 |
                                                     nibble(token[2 * i + 1]));
                });
        }
    }

    void directive(std::string_view token, Directive kind) {
        const std::string_view argument = token.substr(directive_name(kind).size());
        switch (kind) {
            case Directive::addr:
                address_ = parse_hex_number(argument);
                break;
            case Directive::exec:
                state_.pc = parse_hex_number(argument);
                break;
            case Directive::equ:
                if (pass_ == 0) {
                    change_latest_label(load_.table, parse_hex_number(argument));
                    // A label given its value is a constant, not a place in the program.
                    if (DebugInfo* debug = load_.context.source_lines;
                        debug != nullptr && !load_.symbol_rows.empty() &&
                        load_.symbol_rows.back() + 1 == load_.table.rows.size()) {
                        debug->symbols.back().kind = SymbolKind::constant;
                    }
                }
                break;
            case Directive::include:
                if (pass_ == 0) read_hex_file(argument, load_, true);
                break;
            case Directive::qinclude:
                if (pass_ == 0) read_hex_file(argument, load_, false);
                break;
            default: {
                Output& output = load_.context.output;
                output.write("command '");
                output.write(token);
                output.write("' error\n");
            }
        }
    }

    void note_label(std::string_view name) {
        DebugInfo* debug = load_.context.source_lines;
        if (debug == nullptr || !file_) return;
        debug->symbols.push_back(
            DebugSymbol{std::string(name), SymbolKind::code, 0, *file_, line_, {}});
        load_.symbol_rows.push_back(load_.table.rows.size() - 1);
    }

    MachineState& state_;
    HexLoad& load_;
    const int pass_;
    const std::optional<std::uint32_t> file_;  // where the debug information goes, if it does
    const bool lines_;                         // whether this pass adds the lines' bytes
    std::uint64_t address_ = 0;                // may run past 0xFFFF; such bytes are dropped
    std::uint32_t line_ = 0;
    DebugLine range_;                        // the bytes of the line being read, not yet added
    Directive directive_ = Directive::none;  // of the token being read
};

}  // namespace

Token next_token(std::string_view line, std::size_t position) {
    while (position < line.size() && is_separator(line[position])) ++position;
    if (position >= line.size()) return {{}, line.size()};
    const char first = line[position];
    if (first == '"' || first == '\'') {
        const std::size_t close = line.find(first, position + 1);
        if (close == std::string_view::npos) return {line.substr(position), line.size()};
        return {line.substr(position, close - position), close + 1};
    }
    std::size_t end = position;
    while (end < line.size() && !is_separator(line[end])) ++end;
    return {line.substr(position, end - position), end};
}

namespace {

// Calls `take(token, line)` for each token of `text` in order, with the
// number of its line from 1.
template <typename Take>
void for_each_token(std::string_view text, Take&& take) {
    std::size_t position = 0;
    std::uint32_t number = 1;
    while (position < text.size()) {
        // A line up to and including its line feed, in pieces of at most
        // line_piece_length characters, each piece read as a line of its own.
        std::string_view piece = text.substr(position, line_piece_length);
        const std::size_t line_feed = piece.find('\n');
        if (line_feed != std::string_view::npos) piece = piece.substr(0, line_feed + 1);
        position += piece.size();
        // A NUL ends the line: the rest of it, up to its line feed, is ignored.
        const std::size_t nul = piece.find('\0');
        if (nul != std::string_view::npos) {
            piece = piece.substr(0, nul);
            if (line_feed == std::string_view::npos) {
                const std::size_t end = text.find('\n', position);
                position = end == std::string_view::npos ? text.size() : end + 1;
            }
        }
        // A comment ends the piece.
        for (std::size_t at = 0;;) {
            const Token token = next_token(piece, at);
            if (token.text.empty() || token.text[0] == ';' || token.text[0] == '#') break;
            take(token.text, number);
            at = token.next;
        }
        if (piece.empty() || piece.back() == '\n' || nul != std::string_view::npos) ++number;
    }
}

HexPass make_pass(HexLoad& load, int pass, std::optional<std::uint32_t> file, bool lines) {
    const bool debug = load.context.source_lines != nullptr && file.has_value();
    return HexPass(load, pass, debug ? file : std::nullopt, debug && lines);
}

// One pass over a file of the load: from its tokens, which the first pass
// over it keeps when the load has room for them, else from its text.
void read_file_pass(HexFile& hex, HexLoad& load, int pass, bool lines) {
    const std::string_view text = hex.text;
    if (!hex.tokenized && text.size() <= max_tokenized_text - load.text_tokenized) {
        // All of them before the pass, whose includes may read this very file.
        load.text_tokenized += text.size();
        for_each_token(text, [&](std::string_view token, std::uint32_t number) {
            if (hex.lines.empty() || hex.lines.back().line != number) {
                hex.lines.push_back(
                    HexTokenLine{static_cast<std::uint32_t>(hex.tokens.size()), number});
            }
            hex.tokens.push_back(HexToken{static_cast<std::uint32_t>(token.data() - text.data()),
                                          static_cast<std::uint16_t>(token.size()),
                                          directive_of(token)});
        });
        hex.lines.shrink_to_fit();
        hex.tokenized = true;
    }
    // A pass that notes lines makes about one range for each line: room for
    // them at once, instead of the doubling growth whose last step holds one
    // and a half times as many (room that no range takes is never touched).
    // An include read many times grows the room by doubling.
    if (lines && load.context.source_lines != nullptr && hex.debug_file) {
        std::vector<DebugLine>& ranges = load.context.source_lines->lines;
        const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        if (ranges.capacity() - ranges.size() < count) {
            ranges.reserve(std::max(ranges.size() + count, 2 * ranges.capacity()));
        }
    }
    HexPass reader = make_pass(load, pass, hex.debug_file, lines);
    if (!hex.tokenized) {
        for_each_token(text, [&](std::string_view token, std::uint32_t number) {
            reader.read_token(token, number, directive_of(token));
        });
        return;
    }
    // The pass may include this file again, but that reads its tokens only.
    const std::deque<HexToken>& tokens = hex.tokens;
    const std::vector<HexTokenLine>& token_lines = hex.lines;
    auto token = tokens.begin();
    for (std::size_t l = 0; l < token_lines.size(); ++l) {
        const std::size_t count =
            (l + 1 < token_lines.size() ? token_lines[l + 1].first : tokens.size()) -
            token_lines[l].first;
        for (std::size_t k = 0; k < count; ++k, ++token) {
            reader.read_token(std::string_view(text.data() + token->begin, token->size),
                              token_lines[l].line, token->directive);
        }
    }
}

}  // namespace

Directive directive_of(std::string_view token) {
    if (token.empty() || token[0] != '.') return Directive::none;
    for (Directive kind : {Directive::addr, Directive::exec, Directive::equ, Directive::include,
                           Directive::qinclude}) {
        if (token.starts_with(directive_name(kind))) return kind;
    }
    return Directive::unknown;
}

void read_hex_pass(std::string_view text, HexLoad& load, int pass,
                   std::optional<std::uint32_t> file, bool lines) {
    HexPass reader = make_pass(load, pass, file, lines);
    for_each_token(text, [&](std::string_view token, std::uint32_t number) {
        reader.read_token(token, number, directive_of(token));
    });
}

namespace {

// What the load may still read: a file larger than the bound, or than what
// is left of the load's total, counts as one that cannot be read; so does
// one that fails part way: then no byte of it is used.
std::size_t room_left(const HexLoad& load) {
    const std::size_t left = max_text_per_load - load.text_read;
    return left < max_file_size ? left : max_file_size;
}

// The file `path`, read when the load meets it first; null when it cannot
// be read, or no longer fits what the load may read.
HexFile* file_text(std::string_view path, HexLoad& load) {
    const std::size_t room = room_left(load);
    HexFile* hex = nullptr;
    if (load.files_read == 0) {
        const FileAccess& files =
            load.context.named_files != nullptr ? *load.context.named_files : load.context.files;
        hex = &load.first;
        hex->readable =
            files.read(std::string(path), room, true, hex->text) == FileAccess::ReadStatus::done;
    } else if (const auto known = load.files.find(path); known != load.files.end()) {
        hex = &known->second;
    } else {
        hex = &load.files.try_emplace(std::string(path)).first->second;
        // A file that cannot be read now is taken as one that cannot be read
        // for the rest of the load, as a file read is taken as it was.
        hex->readable = load.context.files.read(std::string(path), room, true, hex->text) ==
                        FileAccess::ReadStatus::done;
    }
    return hex->readable && hex->text.size() <= room ? hex : nullptr;
}

}  // namespace

bool read_hex_file(std::string_view path, HexLoad& load, bool both_passes) {
    // Include cycles end at these limits; the files beyond them are skipped
    // as a file that cannot be opened is.
    const bool include = load.files_read > 0;
    HexFile* hex = load.open_files > max_include_level || load.files_read >= max_files_per_load
                       ? nullptr
                       : file_text(path, load);
    if (include && load.context.log_include != nullptr && *load.context.log_include) {
        (*load.context.log_include)(std::string(path), hex != nullptr);
    }
    if (hex == nullptr) return false;
    load.text_read += hex->text.size();
    ++load.files_read;
    ++load.open_files;
    // The labels come from the first pass; the bytes that stay are those
    // of the last.
    if (DebugInfo* debug = load.context.source_lines; debug != nullptr && !hex->debug_file) {
        const auto known = std::find(debug->files.begin(), debug->files.end(), path);
        hex->debug_file = static_cast<std::uint32_t>(known - debug->files.begin());
        if (known == debug->files.end()) debug->files.emplace_back(path);
    }
    read_file_pass(*hex, load, 0, !both_passes);
    if (both_passes) read_file_pass(*hex, load, 1, true);
    --load.open_files;
    return true;
}

LoadResult load_hex_source(LoadContext& context, const std::string& path, bool verbose) {
    LoadResult result;
    Output& output = context.output;
    try {
        HexLoad load{context};  // the label table lives for this load only
        result.loaded = read_hex_file(path, load, true);
        if (result.loaded && (context.state.trace_flags & trace_bit::label_table) != 0) {
            print_symbol_table(load.table, output);
        }
        if (result.loaded && context.source_lines != nullptr) {
            std::vector<DebugSymbol>& symbols = context.source_lines->symbols;
            const std::size_t first = symbols.size() - load.symbol_rows.size();
            for (std::size_t k = 0; k < load.symbol_rows.size(); ++k) {
                symbols[first + k].value = load.table.rows[load.symbol_rows[k]].value;
            }
        }
        if (result.loaded && context.labels != nullptr) {
            context.labels->insert(context.labels->end(), load.table.rows.begin(),
                                   load.table.rows.end());
        }
    } catch (const std::bad_alloc&) {
        result.fatal = fatal_stop("malloc error");
    } catch (const std::length_error&) {
        result.fatal = fatal_stop("malloc error");
    }
    if (!result.fatal && verbose && !result.loaded) {
        result.fatal = fatal_stop("'" + path + "' open error");
    }
    if (result.fatal) {
        result.fatal->pc = context.state.pc;
        result.loaded = false;
        return result;
    }
    if (verbose) {
        output.write("load '");
        output.write(path);
        output.write("'\n");
    }
    return result;
}

}  // namespace tabrun
