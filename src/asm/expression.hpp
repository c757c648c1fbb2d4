// Expressions of the assembler: parsed once into a pool of nodes, evaluated
// with exact 64-bit arithmetic when their symbols are known.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "asm/characters.hpp"

namespace tabrun::assembly {

// A position in one line of source, with the scanning every statement needs.
struct Cursor {
    std::string_view text;
    std::size_t pos = 0;

    void skip_blanks() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) {
            ++pos;
        }
    }
    // The end of the statement: the end of the line or a comment.
    bool at_end() {
        skip_blanks();
        return pos >= text.size() || text[pos] == ';';
    }
    char peek(std::size_t ahead = 0) const {
        return pos + ahead < text.size() ? text[pos + ahead] : '\0';
    }
    bool take(char c) {
        skip_blanks();
        if (peek() != c) return false;
        ++pos;
        return true;
    }
    std::uint32_t column() const { return static_cast<std::uint32_t>(pos + 1); }
    // A name: a letter or '_', then letters, digits, '_' and '.' followed by a
    // name character ("print.loop"). Empty when none starts here.
    std::string_view name() {
        const std::size_t start = pos;
        const std::size_t size = text.size();
        if (pos >= size || !is_name_start(text[pos])) return {};
        while (pos < size) {
            const char c = text[pos];
            if (is_name_char(c) || (c == '.' && pos + 1 < size && is_name_start(text[pos + 1]))) {
                ++pos;
            } else {
                break;
            }
        }
        return text.substr(start, pos - start);
    }
};

enum class Op : std::uint8_t {
    literal,
    symbol,  // value: the symbol's index
    negate,
    complement,
    logical_not,
    low,
    high,
    multiply,
    divide,
    remainder,
    add,
    subtract,
    shift_left,
    shift_right,
    less,
    less_equal,
    greater,
    greater_equal,
    equal,
    not_equal,
    bit_and,
    bit_xor,
    bit_or,
    logical_and,
    logical_or,
};

struct Node {
    Op op = Op::literal;
    std::uint32_t column = 0;  // where the operator or operand stands, for messages
    std::int32_t left = -1;
    std::int32_t right = -1;
    std::int64_t value = 0;
};

// What the parser asks of the assembler.
class Names {
  public:
    // The index of the symbol a name in an expression refers to; `local` for
    // ".name", which belongs to the current scope.
    virtual std::int32_t symbol(std::string_view name, bool local, std::uint32_t column) = 0;
    virtual bool defined(std::string_view name, bool local) = 0;
    virtual std::int64_t here() const = 0;  // the current address, '$'

  protected:
    ~Names() = default;
};

struct ParseError {
    std::uint32_t column = 0;
    std::string message;
};

// Parses one expression at the cursor into `pool`; the index of its root, or
// -1 with `error` set.
std::int32_t parse_expression(Cursor& cursor, std::vector<Node>& pool, Names& names,
                              ParseError& error);

struct Value {
    enum Status : std::uint8_t { known, pending, failed } status = known;
    std::int64_t value = 0;
    std::int32_t pending_symbol = -1;  // the first symbol not yet known, when pending
};

// What evaluation asks of the assembler.
class SymbolValues {
  public:
    virtual Value value_of(std::int32_t symbol, std::uint32_t column) = 0;
    virtual void error(std::uint32_t column, std::string message) = 0;

  protected:
    ~SymbolValues() = default;
};

Value evaluate(const std::vector<Node>& pool, std::int32_t root, SymbolValues& symbols);

}  // namespace tabrun::assembly
