/*
 * Parses an expression into nodes and computes its value in a separate step. The parser reads from
 * the cursor by precedence climbing and appends nodes to a pool the caller owns, children before
 * their parent, linked by index. The evaluator walks the tree from its root and asks SymbolValues
 * for each symbol, so a parsed expression can be evaluated once its symbols have values. Parse
 * failures travel up as -1 with one message in ParseError; evaluation failures go to
 * SymbolValues::error and travel up as a failed Value.
 */
#include "asm/expression.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "tabrun/assembler.hpp"

namespace tabrun::assembly {

namespace {

// Nesting deeper than this is refused, so that neither the parser nor the
// evaluator can exhaust the stack.
constexpr int max_depth = 500;

struct Binary {
    Op op;
    int precedence;  // higher binds tighter, as in C
    // Characters the operator takes in the source, by which the parser moves on.
    std::size_t length;
};

// The binary operator at the cursor, if any.
std::optional<Binary> binary_at(Cursor& c) {
    // Moves the cursor to the operator but not past it; lookahead takes the operator's position
    // from there.
    c.skip_blanks();
    const char a = c.peek(), b = c.peek(1);
    switch (a) {
        case '|':
            return b == '|' ? Binary{Op::logical_or, 1, 2} : Binary{Op::bit_or, 3, 1};
        case '&':
            return b == '&' ? Binary{Op::logical_and, 2, 2} : Binary{Op::bit_and, 5, 1};
        case '^':
            return Binary{Op::bit_xor, 4, 1};
        case '=':
            // A single '=' is no operator: the expression ends before it.
            if (b == '=') return Binary{Op::equal, 6, 2};
            return std::nullopt;
        case '!':
            if (b == '=') return Binary{Op::not_equal, 6, 2};
            return std::nullopt;
        case '<':
            if (b == '<') return Binary{Op::shift_left, 8, 2};
            return b == '=' ? Binary{Op::less_equal, 7, 2} : Binary{Op::less, 7, 1};
        case '>':
            if (b == '>') return Binary{Op::shift_right, 8, 2};
            return b == '=' ? Binary{Op::greater_equal, 7, 2} : Binary{Op::greater, 7, 1};
        case '+':
            return Binary{Op::add, 9, 1};
        case '-':
            return Binary{Op::subtract, 9, 1};
        case '*':
            return Binary{Op::multiply, 10, 1};
        case '/':
            return Binary{Op::divide, 10, 1};
        case '%':
            // Only reached after an operand. Where an operand is expected, primary takes '%' as
            // the start of a binary number.
            return Binary{Op::remainder, 10, 1};
        default:
            return std::nullopt;
    }
}

// Recursive descent for operands, precedence climbing for binary operators. Each method returns
// the index of the node it built, or -1 after a failure, which callers must pass on at once.
class Parser {
  public:
    Parser(Cursor& c, std::vector<Node>& pool, Names& names, ParseError& error)
        : c_(c), pool_(pool), names_(names), error_(error) {}

    std::int32_t expression(int depth) {
        std::int32_t left = unary(depth);
        // Precedence 1 is the lowest, so every binary operator is accepted.
        return left < 0 ? -1 : binary(left, 1, depth);
    }

  private:
    // Keeps the first message only, so a later failure cannot hide the original cause. Returns -1
    // so that callers can return the call itself.
    std::int32_t fail(std::uint32_t column, std::string message) {
        if (error_.message.empty()) {
            error_.column = column;
            error_.message = std::move(message);
        }
        return -1;
    }

    // Returns an index rather than a pointer, since the pool may move its nodes when it grows. A
    // child of -1 means there is none; the evaluator tells unary from binary nodes by it.
    std::int32_t node(Op op, std::uint32_t column, std::int32_t left = -1, std::int32_t right = -1,
                      std::int64_t value = 0) {
        pool_.push_back(Node{op, column, left, right, value});
        return static_cast<std::int32_t>(pool_.size() - 1);
    }

    // The binary operator after the cursor, and where it stands; each
    // position is looked at once, however many levels ask.
    std::optional<Binary> lookahead(std::size_t& at) {
        if (c_.pos != looked_from_) {
            // Works on a copy, so that blanks stay unread when no operator follows them. The
            // cached answer holds as long as the cursor's position is unchanged.
            Cursor probe = c_;
            looked_ = binary_at(probe);
            looked_from_ = c_.pos;
            looked_at_ = probe.pos;
        }
        at = looked_at_;
        return looked_;
    }

    // Extends `left` with operators of at least min_precedence. In 2+3*4 the '*' binds tighter
    // than '+', so 3*4 is built first and becomes the right side. In 8-3-2 the second '-' does
    // not, so 8-3 is closed and becomes the new left side: equal precedence groups to the left.
    std::int32_t binary(std::int32_t left, int min_precedence, int depth) {
        for (;;) {
            std::size_t at = 0;
            const std::optional<Binary> op = lookahead(at);
            if (!op || op->precedence < min_precedence) return left;
            // Taken now because the lookahead below overwrites `at`. Columns count from 1.
            const auto column = static_cast<std::uint32_t>(at + 1);
            c_.pos = at + op->length;
            // Counts each operator, even in a flat chain such as 1+1+1: every one puts the tree so
            // far a level deeper on the left, and the evaluator recurses down that side.
            if (++depth > max_depth) return fail(column, "expression nested too deeply");
            std::int32_t right = unary(depth);
            if (right < 0) return -1;
            for (;;) {
                const std::optional<Binary> tighter = lookahead(at);
                if (!tighter || tighter->precedence <= op->precedence) break;
                // One level higher than the current operator, so that the call returns at an
                // operator of equal precedence and leaves it to the outer loop.
                right = binary(right, op->precedence + 1, depth);
                if (right < 0) return -1;
            }
            left = node(op->op, column, left, right);
        }
    }

    std::int32_t unary(int depth) {
        // Prefix operators and parentheses both recurse through here, so this check bounds either
        // kind of nesting.
        if (depth > max_depth) return fail(c_.column(), "expression nested too deeply");
        c_.skip_blanks();
        const std::uint32_t column = c_.column();
        Op op;
        switch (c_.peek()) {
            case '-':
                op = Op::negate;
                break;
            case '~':
                op = Op::complement;
                break;
            case '!':
                op = Op::logical_not;
                break;
            // Before an operand, '<' and '>' select a byte rather than compare: <$1234 is $34 and
            // >$1234 is $12. Like the other prefixes they bind tighter than any binary operator,
            // so <a+1 is (<a)+1.
            case '<':
                op = Op::low;
                break;
            case '>':
                op = Op::high;
                break;
            // A unary plus leaves no node, but still counts towards the depth.
            case '+':
                ++c_.pos;
                return unary(depth + 1);
            default:
                return primary(depth);
        }
        ++c_.pos;
        const std::int32_t operand = unary(depth + 1);
        return operand < 0 ? -1 : node(op, column, operand);
    }

    // Tries the forms in a fixed order: parenthesis, number, '$' alone, then names. Numbers must
    // come before the lone '$', or the prefix of $1f would be taken for the current address.
    std::int32_t primary(int depth) {
        c_.skip_blanks();
        const std::uint32_t column = c_.column();
        const char first = c_.peek();
        if (first == '(') {
            ++c_.pos;
            const std::int32_t inner = expression(depth + 1);
            if (inner < 0) return -1;
            if (!c_.take(')')) return fail(c_.column(), "expected ')'");
            return inner;
        }
        std::int64_t plain = 0;
        std::size_t plain_length = 0;
        // The quick path. A false result does not mean a malformed number, only that the full
        // reader below has to decide and word the error.
        if (read_plain_number(c_.text.substr(c_.pos), plain, plain_length)) {
            c_.pos += plain_length;
            return node(Op::literal, column, -1, -1, plain);
        }
        const bool literal = is_digit(first) || first == '$' || first == '%' || first == '\'';
        const NumberLiteral n =
            literal ? read_number_literal(c_.text.substr(c_.pos)) : NumberLiteral{};
        // A length of 0 means no literal was read, and the text falls through to the cases below.
        if (n.length != 0) {
            c_.pos += n.length;
            if (!n.error.empty()) return fail(column, n.error);
            return node(Op::literal, column, -1, -1, n.value);
        }
        if (first == '$') {
            ++c_.pos;
            // The address is fetched while parsing and stored as a literal, so later evaluation
            // does not depend on where the assembler stands by then.
            return node(Op::literal, column, -1, -1, names_.here());
        }
        // The dot is skipped and passed on as a flag, not as part of the name. A dot without a
        // name after it stays unread and ends in the "unexpected" message.
        const bool local = first == '.' && is_name_start(c_.peek(1));
        if (local) ++c_.pos;
        const std::string_view name = c_.name();
        if (name.empty()) {
            if (first == '"') return fail(column, "a string is not a number here");
            if (c_.at_end()) return fail(column, "expected an expression");
            return fail(column, std::string("unexpected '") + first + "' in an expression");
        }
        if (!local && (name == "lo" || name == "hi" || name == "defined")) {
            // These three words act as functions only before a '('. The test runs on a copy, so
            // without one the cursor is unchanged and the word is an ordinary symbol.
            Cursor after = c_;
            if (after.take('(')) {
                if (name == "lo" || name == "hi") {
                    c_ = after;
                    const std::int32_t inner = expression(depth + 1);
                    if (inner < 0) return -1;
                    if (!c_.take(')')) return fail(c_.column(), "expected ')'");
                    return node(name == "lo" ? Op::low : Op::high, column, inner);
                }
                if (name == "defined") {
                    c_ = after;
                    c_.skip_blanks();
                    const bool inner_local = c_.peek() == '.' && is_name_start(c_.peek(1));
                    if (inner_local) ++c_.pos;
                    const std::string_view inner = c_.name();
                    if (inner.empty()) return fail(c_.column(), "expected a name");
                    if (!c_.take(')')) return fail(c_.column(), "expected ')'");
                    // Answered at parse time and frozen as 1 or 0. The name is not passed to
                    // Names::symbol, so asking about it does not make it an operand.
                    return node(Op::literal, column, -1, -1,
                                names_.defined(inner, inner_local) ? 1 : 0);
                }
            }
        }
        // The node's value is the number Names::symbol returns, which the evaluator later hands to
        // value_of.
        return node(Op::symbol, column, -1, -1, names_.symbol(name, local, column));
    }

    Cursor& c_;
    std::vector<Node>& pool_;
    Names& names_;
    ParseError& error_;
    // npos matches no real cursor position, so the first lookahead always reads the text.
    std::size_t looked_from_ = std::string_view::npos;
    std::size_t looked_at_ = 0;
    std::optional<Binary> looked_;
};

// Works out a tree from its leaves up. Besides known and failed, a value can be neither, and that
// status is passed up so that no arithmetic is done on it.
class Evaluator {
  public:
    Evaluator(const std::vector<Node>& pool, SymbolValues& symbols)
        : pool_(pool), symbols_(symbols) {}

    Value eval(std::int32_t index) {
        // This reference is used again after the recursive calls, so the pool must not grow during
        // an evaluation.
        const Node& n = pool_[static_cast<std::size_t>(index)];
        switch (n.op) {
            case Op::literal:
                return {Value::known, n.value};
            case Op::symbol:
                return symbols_.value_of(static_cast<std::int32_t>(n.value), n.column);
            case Op::logical_and:
            case Op::logical_or:
                return logical(n);
            default:
                break;
        }
        const Value a = eval(n.left);
        if (a.status == Value::failed) return a;
        if (n.right < 0) {
            if (a.status != Value::known) return a;
            return unary(n, a.value);
        }
        // Evaluated even when the left side is not known yet, so that an error on the right is
        // still reported. A failure on either side outranks a value that is merely not known.
        const Value b = eval(n.right);
        if (b.status == Value::failed) return b;
        if (a.status != Value::known) return a;
        if (b.status != Value::known) return b;
        return binary(n, a.value, b.value);
    }

  private:
    // Reports at the operator's column. Callers pass the failed value up without reporting it
    // again.
    Value failed(const Node& n, std::string message) {
        symbols_.error(n.column, std::move(message));
        return {Value::failed, 0};
    }

    // && and || decide from their left side alone when they can.
    Value logical(const Node& n) {
        const Value a = eval(n.left);
        if (a.status == Value::failed) return a;
        const bool is_and = n.op == Op::logical_and;
        // A zero decides && as 0 and a nonzero value decides || as 1. The right side is then not
        // evaluated and reports nothing: 0 && 1/0 is 0.
        if (a.status == Value::known && (a.value != 0) != is_and)
            return {Value::known, is_and ? 0 : 1};
        const Value b = eval(n.right);
        if (b.status == Value::failed) return b;
        // An undecided left side keeps the result undecided, even when the right side alone would
        // settle it.
        if (a.status != Value::known) return a;
        if (b.status != Value::known) return b;
        return {Value::known, b.value != 0 ? 1 : 0};
    }

    Value unary(const Node& n, std::int64_t v) {
        switch (n.op) {
            case Op::negate:
                // The lowest value has no positive counterpart in 64 bits.
                if (v == std::numeric_limits<std::int64_t>::min())
                    return failed(n, "arithmetic overflow");
                return {Value::known, -v};
            case Op::complement:
                return {Value::known, ~v};
            case Op::logical_not:
                return {Value::known, v == 0 ? 1 : 0};
            case Op::low:
            case Op::high:
                // Negative words count in two's complement: -2 has the low byte $fe and the high
                // byte $ff.
                if (v < -32768 || v > 65535) {
                    return failed(n, "value " + std::to_string(v) +
                                         " is not a word (-32768 to 65535): it has no low and "
                                         "high byte");
                }
                return {Value::known, n.op == Op::low ? (v & 0xFF) : ((v >> 8) & 0xFF)};
            default:
                return failed(n, "bad operator");
        }
    }

    Value binary(const Node& n, std::int64_t a, std::int64_t b) {
        std::int64_t r = 0;
        switch (n.op) {
            case Op::add:
                if (__builtin_add_overflow(a, b, &r)) return failed(n, "arithmetic overflow");
                return {Value::known, r};
            case Op::subtract:
                if (__builtin_sub_overflow(a, b, &r)) return failed(n, "arithmetic overflow");
                return {Value::known, r};
            case Op::multiply:
                if (__builtin_mul_overflow(a, b, &r)) return failed(n, "arithmetic overflow");
                return {Value::known, r};
            case Op::divide:
            case Op::remainder:
                if (b == 0) return failed(n, "division by zero");
                // The quotient would be 2^63, one past the largest value. The remainder is 0 but
                // is given directly, since a % b is undefined for this pair in C++.
                if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
                    return n.op == Op::divide ? failed(n, "arithmetic overflow")
                                              : Value{Value::known, 0};
                }
                return {Value::known, n.op == Op::divide ? a / b : a % b};
            case Op::shift_left:
                // C++ leaves shifts of a 64-bit value by 64 or more, or by a negative count,
                // undefined.
                if (b < 0 || b > 63)
                    return failed(n, "shift count " + std::to_string(b) + " outside 0 to 63");
                // Shifts the limits back instead of shifting `a` and looking for lost bits. For a
                // count of 62 the bounds are -2 and 1, so 1 << 62 passes and 2 << 62 is refused.
                if (a != 0 && (a > (std::numeric_limits<std::int64_t>::max() >> b) ||
                               a < (std::numeric_limits<std::int64_t>::min() >> b))) {
                    return failed(n, "arithmetic overflow");
                }
                return {Value::known,
                        static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << b)};
            case Op::shift_right:
                if (b < 0 || b > 63)
                    return failed(n, "shift count " + std::to_string(b) + " outside 0 to 63");
                // Keeps the sign: -8 >> 1 is -4.
                return {Value::known, a >> b};
            case Op::less:
                return {Value::known, a < b};
            case Op::less_equal:
                return {Value::known, a <= b};
            case Op::greater:
                return {Value::known, a > b};
            case Op::greater_equal:
                return {Value::known, a >= b};
            case Op::equal:
                return {Value::known, a == b};
            case Op::not_equal:
                return {Value::known, a != b};
            case Op::bit_and:
                return {Value::known, a & b};
            case Op::bit_xor:
                return {Value::known, a ^ b};
            case Op::bit_or:
                return {Value::known, a | b};
            default:
                return failed(n, "bad operator");
        }
    }

    const std::vector<Node>& pool_;
    SymbolValues& symbols_;
};

}  // namespace

// `error` must come in with an empty message, or a new failure would not be recorded. After a
// success the cursor stands behind the last operand, and whatever follows is left to the caller. A
// failure leaves the nodes built so far in the pool.
std::int32_t parse_expression(Cursor& cursor, std::vector<Node>& pool, Names& names,
                              ParseError& error) {
    return Parser(cursor, pool, names, error).expression(0);
}

// `root` must be an index from a successful parse into this same pool; -1 is not checked for.
Value evaluate(const std::vector<Node>& pool, std::int32_t root, SymbolValues& symbols) {
    return Evaluator(pool, symbols).eval(root);
}

}  // namespace tabrun::assembly
