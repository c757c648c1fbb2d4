/*
 * Parses the text of a debugger expression into a tree, then evaluates that tree against a machine
 * state or stores a value through it. Expression::parse() runs an ExpressionParser, a recursive
 * descent parser that appends nodes to the Expression's list, children before parents, and sets
 * the root index once the whole text has been read. Labels, source lines and numbers become
 * constants at that point, whereas registers and memory are read anew at evaluation. Arithmetic is
 * done in 64 bits, and addresses and stored values are cut to the machine's width where they are
 * used. Parsing, evaluation and the register functions at the end share one register table.
 */
#include "tabrun/expression.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tabrun/assembler.hpp"
#include "tabrun/loaders.hpp"
#include "tabrun/tool/hex.hpp"
#include "tabrun/tool/text.hpp"

namespace tabrun {

namespace {

using Op = Expression::Op;
using Register = Expression::Register;

// find_register() searches these rows by name, while eval(), assign() and the register functions
// below index them by the value of Register, so a new register needs its row at the position of
// its enumerator. A row with iram -1 also needs its own case in eval() and assign(), because their
// default branches use iram as an index.
struct RegisterRow {
    const char* name;
    Register reg;
    int iram;  // index in internal RAM, -1 for the processor's own
    int width;
};

// clang-format off
constexpr RegisterRow registers[] = {
    {"a", Register::a, tabrun::reg::A, 1},  {"b", Register::b, tabrun::reg::B, 1},
    {"i", Register::i, tabrun::reg::I, 1},  {"j", Register::j, tabrun::reg::J, 1},
    {"k", Register::k, tabrun::reg::K, 1},  {"l", Register::l, tabrun::reg::L, 1},
    {"m", Register::m, tabrun::reg::M, 1},  {"n", Register::n, tabrun::reg::N, 1},
    {"x", Register::x, tabrun::reg::X, 2},  {"y", Register::y, tabrun::reg::Y, 2},
    {"p", Register::p, -1, 1},  {"q", Register::q, -1, 1},  {"r", Register::r, -1, 1},
    {"dp", Register::dp, -1, 2}, {"pc", Register::pc, -1, 2},
    {"c", Register::c, -1, 1},  {"z", Register::z, -1, 1},
};
// clang-format on
static_assert(registers[static_cast<int>(Register::z)].reg == Register::z,
              "the rows are in the order of Register");

// Ignores case and expects the name without its "$". The result points into the static table, or
// is null when no row matches.
const RegisterRow* find_register(std::string_view name) {
    const std::string n = lower(name);
    for (const RegisterRow& r : registers) {
        if (n == r.name) return &r;
    }
    return nullptr;
}

// The dot counts as part of a word so that a file name such as main.asm and a decimal number such
// as 12. are each read as one word.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Binary operators by precedence, loosest first.
struct Binary {
    const char* token;
    Op op;
    // A higher level binds tighter. The levels run from 1 to 10 without gaps, and binary() goes on
    // to unary() above 10, so a new tightest level means changing that limit too.
    int level;
};
// Longer tokens first, so that "<=" is not read as "<".
constexpr Binary binaries[] = {
    {"||", Op::logical_or, 1}, {"&&", Op::logical_and, 2}, {"==", Op::equal, 6},
    {"!=", Op::not_equal, 6},  {"<=", Op::less_equal, 7},  {">=", Op::greater_equal, 7},
    {"<<", Op::shift_left, 8}, {">>", Op::shift_right, 8}, {"|", Op::bit_or, 3},
    {"^", Op::bit_xor, 4},     {"&", Op::bit_and, 5},      {"<", Op::less, 7},
    {">", Op::greater, 7},     {"+", Op::add, 9},          {"-", Op::subtract, 9},
    {"*", Op::multiply, 10},   {"/", Op::divide, 10},      {"%", Op::modulo, 10},
};

constexpr int deepest = 64;  // nesting of parentheses and unary operators

}  // namespace

// Holds only a view of the text and references to the names and the Expression, so all three must
// outlive it; parse() keeps it as a local. at_ is the cursor, and each parsing method leaves it
// just behind what it has consumed.
class ExpressionParser {
  public:
    ExpressionParser(std::string_view text, const NameLookup& names, Expression& e)
        : text_(text), names_(names), e_(e) {}

    Result<bool> run() {
        skip();
        if (at_ == text_.size()) return fail("an expression is missing");
        // Level 1 is the loosest operator, so this call takes in as much of the text as forms one
        // expression.
        const Result<int> root = binary(1, 0);
        if (!root) return Result<bool>::fail(root.error);
        skip();
        // binary() simply stops at text it can't continue with, so leftovers have to be caught
        // here: "1 2" parses the 1 and is then refused because of the 2.
        if (at_ != text_.size()) {
            return fail("unexpected \"" + std::string(text_.substr(at_)) + "\" in \"" +
                        std::string(text_) + "\"");
        }
        e_.root_ = *root;
        return {true, {}};
    }

  private:
    std::string_view text_;
    const NameLookup& names_;
    Expression& e_;
    std::size_t at_ = 0;

    static Result<bool> fail(std::string message) { return Result<bool>::fail(std::move(message)); }
    static Result<int> fail_node(std::string message) {
        return Result<int>::fail(std::move(message));
    }

    void skip() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    }

    // Whether a one-character operator at the cursor is the start of a
    // longer one: "&" of "&&", "<" of "<<" or "<=".
    bool longer_operator(const char* token) const {
        // Needed for "&" and "|", whose levels are tried before those of "&&" and "||". In "1||0"
        // level 3 sees the text before level 1 does, and without this check it would take one "|"
        // and then fail on the second as an operand. It also means that a bitwise and with an "&"
        // hex number needs a space: "1& &10".
        if (token[1] != '\0' || at_ + 1 >= text_.size()) return false;
        const char next = text_[at_ + 1];
        switch (token[0]) {
            case '&':
            case '|':
                return next == token[0];
            case '<':
            case '>':
                return next == token[0] || next == '=';
            default:
                return false;
        }
    }

    // Returns the index of the new node, not a pointer, since the list may move its elements as it
    // grows. A child index of -1 means that there is no such operand.
    int add(Op op, std::int64_t value = 0, int left = -1, int right = -1) {
        e_.nodes_.push_back({op, value, left, right});
        return static_cast<int>(e_.nodes_.size()) - 1;
    }

    // Parses a chain of operators of one level, with operands from the next tighter level. In
    // "1+2*3" level 9 reads the 1 and the "+", and level 10 then returns 2*3 as a single node. The
    // depth is handed on unchanged, because only brackets and unary operators add to it.
    Result<int> binary(int level, int depth) {
        if (level > 10) return unary(depth);
        Result<int> left = binary(level + 1, depth);
        if (!left) return left;
        int node = *left;
        for (;;) {
            skip();
            const Binary* found = nullptr;
            for (const Binary& b : binaries) {
                if (b.level == level && text_.substr(at_).starts_with(b.token) &&
                    !longer_operator(b.token)) {
                    found = &b;
                    break;
                }
            }
            // An operator of another level is left at the cursor for the callers with looser
            // levels to try.
            if (found == nullptr) return {node, {}};
            at_ += std::strlen(found->token);
            const Result<int> right = binary(level + 1, depth);
            if (!right) return right;
            // The node built so far becomes the left child, which makes operators of one level
            // group from the left: 8-3-2 is (8-3)-2, that is 3.
            node = add(found->op, 0, node, *right);
        }
    }

    Result<int> unary(int depth) {
        // Limits the recursion of the parser, where each bracket goes down through all the levels
        // of binary() again. The outermost operand has depth 0, so 64 nested parentheses pass and
        // the 65th fails.
        if (depth > deepest) return fail_node("the expression is nested too deeply");
        skip();
        if (at_ == text_.size())
            return fail_node("an operand is missing in \"" + std::string(text_) + "\"");
        const char c = text_[at_];
        if (c == '-' || c == '~' || c == '!' || c == '+') {
            ++at_;
            const Result<int> operand = unary(depth + 1);
            if (!operand) return operand;
            // A plus sign and parentheses add no node, so "+$a" and "($a)" have the register
            // itself as their root and still work with assign() and only_register().
            if (c == '+') return operand;
            return {add(c == '-'   ? Op::negate
                        : c == '~' ? Op::complement
                                   : Op::logical_not,
                        0, *operand),
                    {}};
        }
        if (c == '(') {
            ++at_;
            const Result<int> inner = binary(1, depth + 1);
            if (!inner) return inner;
            skip();
            if (at_ == text_.size() || text_[at_] != ')') {
                return fail_node("a \")\" is missing in \"" + std::string(text_) + "\"");
            }
            ++at_;
            return inner;
        }
        return operand(depth);
    }

    // The index expression of mem[...] and the like.
    Result<int> index(Op op, int depth) {
        // The caller has checked that the cursor is on the bracket. The index is a full expression
        // of its own, starting again at the loosest level.
        ++at_;  // '['
        const Result<int> inner = binary(1, depth + 1);
        if (!inner) return inner;
        skip();
        if (at_ == text_.size() || text_[at_] != ']') {
            return fail_node("a \"]\" is missing in \"" + std::string(text_) + "\"");
        }
        ++at_;
        return {add(op, 0, *inner), {}};
    }

    // Called by unary() with the cursor on a character that is neither blank nor the end of the
    // text. The order of the tests below decides what an ambiguous word means.
    Result<int> operand(int depth) {
        const char c = text_[at_];
        if (c == '\'') {
            const tabrun::NumberLiteral n = tabrun::read_number_literal(text_.substr(at_));
            if (n.length == 0 || !n.error.empty()) {
                // The length may be 0 when nothing could be read, so at least one character is
                // quoted in the message.
                return fail_node(
                    "bad character \"" +
                    std::string(text_.substr(at_, std::max<std::size_t>(n.length, 1))) + "\"");
            }
            at_ += n.length;
            return {add(Op::number, n.value), {}};
        }
        // A "%" gets here only where an operand is expected; behind an operand, binary() takes it
        // as modulo. So "%10" is binary 2, while "5%10" is 5 modulo hex 10.
        if (c == '%' && at_ + 1 < text_.size() &&
            (text_[at_ + 1] == '0' || text_[at_ + 1] == '1')) {
            std::size_t end = at_ + 1;
            while (end < text_.size() && is_word_char(text_[end])) ++end;
            const std::optional<std::int64_t> n =
                tabrun::parse_number_literal(text_.substr(at_, end - at_));
            if (!n)
                return fail_node("bad binary number \"" +
                                 std::string(text_.substr(at_, end - at_)) + "\"");
            at_ = end;
            return {add(Op::number, *n), {}};
        }
        if (c == '$' || c == '&') {
            std::size_t end = at_ + 1;
            while (end < text_.size() && is_word_char(text_[end])) ++end;
            const std::string_view name = text_.substr(at_ + 1, end - at_ - 1);
            const std::string_view whole = text_.substr(at_, end - at_);
            at_ = end;
            if (c == '$') {
                // Register names win over hex digits behind "$": "$a" is the register and "$0a"
                // the number 10. Behind "&" this lookup is skipped, so "&a" is always a number.
                if (const RegisterRow* r = find_register(name)) {
                    return {add(Op::reg, static_cast<std::int64_t>(r->reg)), {}};
                }
                if (lower(name) == "old") return {add(Op::old_value), {}};
                if (lower(name) == "new") return {add(Op::new_value), {}};
            }
            if (const std::optional<std::uint16_t> n = tabrun::parse_strict_hex_number(whole)) {
                return {add(Op::number, *n), {}};
            }
            // Picks the likelier message: "$foo" looks like a mistyped register, "$1zz" like a
            // mistyped number.
            if (c == '$' && !name.empty() && !is_digit(name[0])) {
                return fail_node("no register \"" + std::string(whole) +
                                 "\"; registers: $a $b $i $j $k $l $m $n $x $y $p $q $r $dp $pc "
                                 "$c $z");
            }
            return fail_node("bad hex number \"" + std::string(whole) +
                             "\" (one to four hex digits)");
        }
        if (!is_word_char(c)) {
            return fail_node("unexpected \"" + std::string(text_.substr(at_)) + "\" in \"" +
                             std::string(text_) + "\"");
        }
        std::size_t end = at_;
        while (end < text_.size() && is_word_char(text_[end])) ++end;
        const std::string_view word = text_.substr(at_, end - at_);
        at_ = end;
        // mem[e], iram[e], word[e], wordl[e]
        if (at_ < text_.size() && text_[at_] == '[') {
            const std::string name = lower(word);
            if (name == "mem") return index(Op::mem, depth);
            if (name == "iram") return index(Op::iram, depth);
            if (name == "word") return index(Op::word, depth);
            if (name == "wordl") return index(Op::wordl, depth);
            return fail_node("no array \"" + std::string(word) +
                             "\"; there are mem[], iram[], word[] and wordl[]");
        }
        // file:line
        if (at_ + 1 < text_.size() && text_[at_] == ':' && is_digit(text_[at_ + 1])) {
            std::size_t stop = at_ + 1;
            std::uint64_t line = 0;
            // The limit is checked before each multiplication, so the line is at most 999999999
            // and fits into 32 bits. Digits beyond that stay at the cursor and are refused later
            // as unexpected text.
            while (stop < text_.size() && is_digit(text_[stop]) && line < 100000000) {
                line = line * 10 + static_cast<std::uint64_t>(text_[stop] - '0');
                ++stop;
            }
            at_ = stop;
            if (!names_.source_line) return fail_node("no source lines are known");
            const Result<std::uint16_t> address =
                names_.source_line(word, static_cast<std::uint32_t>(line));
            if (!address) return fail_node(address.error);
            return {add(Op::number, *address), {}};
        }
        if (names_.symbols != nullptr) {
            // Labels come before numbers, so a label called "add" hides the hex number add. To get
            // the number in spite of the label, write "$add" or "&add".
            if (const std::optional<std::uint16_t> label = names_.symbols->find(word)) {
                return {add(Op::number, *label), {}};
            }
        }
        // Bare numbers are hex: "10" is 16. A word such as "a" is a number here too, and the
        // warning tells the user that the register is written "$a".
        if (const std::optional<std::uint16_t> n = tabrun::parse_strict_hex_number(word)) {
            const std::string warning = register_number_warning(word);
            if (!warning.empty()) e_.warnings_.push_back(warning);
            return {add(Op::number, *n), {}};
        }
        if (word.size() > 1 && word.back() == '.' && is_digit(word[0])) {
            std::int64_t value = 0;
            for (const char d : word.substr(0, word.size() - 1)) {
                // Values up to (INT64_MAX - 9) / 10 can take one more digit without overflow,
                // whichever digit it is. The test comes before the multiplication because signed
                // overflow is undefined.
                if (!is_digit(d) || value > (INT64_MAX - 9) / 10) {
                    return fail_node("bad decimal number \"" + std::string(word) + "\"");
                }
                value = value * 10 + (d - '0');
            }
            return {add(Op::number, value), {}};
        }
        // The assembler's 2000h; its bare decimal numbers would be taken
        // for hex here, so decimal ends in a dot instead.
        if (is_digit(word[0]) && (word.back() == 'h' || word.back() == 'H')) {
            const tabrun::NumberLiteral n = tabrun::read_number_literal(word);
            if (n.length == word.size() && n.error.empty()) return {add(Op::number, n.value), {}};
        }
        if (is_digit(word[0])) {
            return fail_node("bad hex number \"" + std::string(word) +
                             "\" (one to four hex digits)");
        }
        return fail_node("no label \"" + std::string(word) + "\"");
    }
};

// On failure the partly built Expression is dropped and only the error is returned. The Expression
// keeps its own copy of the text, which later error messages quote.
Result<Expression> Expression::parse(std::string_view text, const NameLookup& names) {
    Expression e;
    e.text_ = std::string(text);
    ExpressionParser parser(text, names, e);
    const Result<bool> done = parser.run();
    if (!done) return Result<Expression>::fail(done.error);
    return {std::move(e), {}};
}

// access may be null when there is no memory access to look at; $old and $new then read as 0.
Result<std::int64_t> Expression::evaluate(const tabrun::MachineState& state,
                                          const AccessValues* access) const {
    return eval(root_, state, access);
}

// Evaluates the children first, then applies the node's own operator. An error in a child is
// passed up unchanged.
Result<std::int64_t> Expression::eval(int index, const tabrun::MachineState& s,
                                      const AccessValues* access) const {
    using R = Result<std::int64_t>;
    const Node& n = nodes_[static_cast<std::size_t>(index)];
    std::int64_t left = 0;
    std::int64_t right = 0;
    if (n.left >= 0) {
        const R l = eval(n.left, s, access);
        if (!l) return l;
        left = *l;
        // && and || look at their right side only when it decides.
        if (n.op == Op::logical_and && left == 0) return {0, {}};
        if (n.op == Op::logical_or && left != 0) return {1, {}};
    }
    if (n.right >= 0) {
        const R r = eval(n.right, s, access);
        if (!r) return r;
        right = *r;
    }
    // Sums, differences, products and negation are computed as unsigned and converted back, so
    // that they wrap around at 64 bits instead of running into undefined signed overflow.
    const auto u = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
    const auto i = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    switch (n.op) {
        case Op::number:
            return {n.value, {}};
        case Op::reg: {
            const RegisterRow& r = registers[static_cast<std::size_t>(n.value)];
            switch (r.reg) {
                case Register::p:
                    return {s.p, {}};
                case Register::q:
                    return {s.q, {}};
                case Register::r:
                    return {s.r, {}};
                case Register::dp:
                    return {s.dp, {}};
                case Register::pc:
                    return {s.pc, {}};
                case Register::c:
                    return {s.carry, {}};
                case Register::z:
                    return {s.zero, {}};
                // Only registers in internal RAM are left here, so iram is a valid index. A pair
                // starts at the index of its row.
                default:
                    return {r.width == 2 ? tabrun::pair(s, static_cast<std::uint8_t>(r.iram))
                                         : s.iram[r.iram],
                            {}};
            }
        }
        case Op::old_value:
            return {access != nullptr ? access->old_value : 0, {}};
        case Op::new_value:
            return {access != nullptr ? access->new_value : 0, {}};
        case Op::mem:
            // The cast wraps the address to 16 bits, so mem[-1] reads the byte at ffff. In the
            // same way iram[100] wraps to 8 bits and reads index 0.
            return {s.memory[static_cast<std::uint16_t>(left)], {}};
        case Op::iram:
            return {s.iram[static_cast<std::uint8_t>(left)], {}};
        case Op::word:
            // The high byte comes first here and the low byte first in wordl: with the bytes 12 34
            // in memory, word gives 1234 and wordl 3412. The second address wraps separately, so
            // word[ffff] takes its low byte from address 0.
            return {s.memory[static_cast<std::uint16_t>(left)] << 8 |
                        s.memory[static_cast<std::uint16_t>(left + 1)],
                    {}};
        case Op::wordl:
            return {s.memory[static_cast<std::uint16_t>(left)] |
                        s.memory[static_cast<std::uint16_t>(left + 1)] << 8,
                    {}};
        case Op::negate:
            return {i(0 - u(left)), {}};
        case Op::complement:
            return {~left, {}};
        case Op::logical_not:
            return {left == 0, {}};
        case Op::multiply:
            return {i(u(left) * u(right)), {}};
        case Op::divide:
        case Op::modulo:
            if (right == 0) return R::fail("division by zero in \"" + text_ + "\"");
            // Dividing the smallest 64-bit value by -1 overflows, which is undefined for both /
            // and %. Negating as unsigned avoids that, and the remainder of a division by -1 is 0
            // anyway.
            if (right == -1) return {n.op == Op::divide ? i(0 - u(left)) : 0, {}};
            return {n.op == Op::divide ? left / right : left % right, {}};
        case Op::add:
            return {i(u(left) + u(right)), {}};
        case Op::subtract:
            return {i(u(left) - u(right)), {}};
        case Op::shift_left:
            // C++ leaves shifts by a negative count or by 64 and more undefined, so these get a
            // fixed result: 0 to the left, and to the right what repeated shifting ends in, -1 for
            // a negative value and 0 otherwise.
            return {right < 0 || right > 63 ? 0 : i(u(left) << right), {}};
        case Op::shift_right:
            return {right < 0 || right > 63 ? (left < 0 ? -1 : 0) : left >> right, {}};
        case Op::less:
            return {left < right, {}};
        case Op::less_equal:
            return {left <= right, {}};
        case Op::greater:
            return {left > right, {}};
        case Op::greater_equal:
            return {left >= right, {}};
        case Op::equal:
            return {left == right, {}};
        case Op::not_equal:
            return {left != right, {}};
        case Op::bit_and:
            return {left & right, {}};
        case Op::bit_xor:
            return {left ^ right, {}};
        case Op::bit_or:
            return {left | right, {}};
        case Op::logical_and:
        case Op::logical_or:
            // The left side didn't settle the result above, so the right side alone decides it.
            // The result is 0 or 1, whatever the operands were: "2 && 4" gives 1.
            return {right != 0, {}};
    }
    return {0, {}};
}

// Stores through the root node, which has to be a register, a flag or an array element. Values are
// cut to the width of the target, so storing 1ff into $a leaves ff. Each failure returns before
// anything is written, so the state is then unchanged.
Result<bool> Expression::assign(tabrun::MachineState& s, std::int64_t value) const {
    const Node& n = nodes_[static_cast<std::size_t>(root_)];
    const auto v8 = static_cast<std::uint8_t>(value);
    const auto v16 = static_cast<std::uint16_t>(value);
    std::int64_t where = 0;
    if (n.left >= 0) {
        // Only the index is evaluated, not the element itself. There is no access to pass on, so
        // $old and $new count as 0 inside it.
        const Result<std::int64_t> at = eval(n.left, s, nullptr);
        if (!at) return Result<bool>::fail(at.error);
        where = *at;
    }
    switch (n.op) {
        case Op::reg: {
            const RegisterRow& r = registers[static_cast<std::size_t>(n.value)];
            switch (r.reg) {
                case Register::p:
                    s.p = v8;
                    break;
                case Register::q:
                    s.q = v8;
                    break;
                case Register::r:
                    s.r = v8;
                    break;
                case Register::dp:
                    s.dp = v16;
                    break;
                case Register::pc:
                    s.pc = v16;
                    break;
                case Register::c:
                case Register::z:
                    // Flags are checked rather than cut to 8 bits, as otherwise 100 would silently
                    // be stored as 0.
                    if (value != 0 && value != 1) {
                        return Result<bool>::fail("a flag is 0 or 1, not " + std::to_string(value));
                    }
                    (r.reg == Register::c ? s.carry : s.zero) = v8;
                    break;
                default:
                    // The low byte goes to the register's own index and the high byte to the one
                    // after it: storing 1234 into $x puts 34 at X and 12 at X + 1.
                    s.iram[r.iram] = v8;
                    if (r.width == 2) {
                        s.iram[static_cast<std::uint8_t>(r.iram + 1)] =
                            static_cast<std::uint8_t>(v16 >> 8);
                    }
            }
            return {true, {}};
        }
        case Op::mem:
            s.memory[static_cast<std::uint16_t>(where)] = v8;
            return {true, {}};
        case Op::iram:
            s.iram[static_cast<std::uint8_t>(where)] = v8;
            return {true, {}};
        case Op::word:
            s.memory[static_cast<std::uint16_t>(where)] = static_cast<std::uint8_t>(v16 >> 8);
            s.memory[static_cast<std::uint16_t>(where + 1)] = static_cast<std::uint8_t>(v16);
            return {true, {}};
        case Op::wordl:
            s.memory[static_cast<std::uint16_t>(where)] = static_cast<std::uint8_t>(v16);
            s.memory[static_cast<std::uint16_t>(where + 1)] = static_cast<std::uint8_t>(v16 >> 8);
            return {true, {}};
        default:
            return Result<bool>::fail("\"" + text_ +
                                      "\" is no place to store into: a register, a flag, "
                                      "mem[], iram[], word[] or wordl[]");
    }
}

// Gives the register if the whole expression is just that, and nothing for "$a+0". $old and $new
// are operators of their own and don't count as registers.
std::optional<Expression::Register> Expression::only_register() const {
    const Node& n = nodes_[static_cast<std::size_t>(root_)];
    if (n.op != Op::reg) return std::nullopt;
    return registers[static_cast<std::size_t>(n.value)].reg;
}

// Looks at all nodes, including the right side of an && or || that an evaluation might skip.
bool Expression::uses_access() const {
    for (const Node& n : nodes_) {
        if (n.op == Op::old_value || n.op == Op::new_value) return true;
    }
    return false;
}

const char* register_name(Expression::Register r) {
    return registers[static_cast<std::size_t>(r)].name;
}
// Gives -1 for $p, $q, $r, $dp, $pc, $c and $z, so check the result before using it as an index.
int register_iram_index(Expression::Register r) {
    return registers[static_cast<std::size_t>(r)].iram;
}
int register_width(Expression::Register r) { return registers[static_cast<std::size_t>(r)].width; }

// Returns an empty string unless the word is both a register name and a valid hex number. "a"
// qualifies, being also the number 10, whereas "x" is no hex digit and gives no warning.
std::string register_number_warning(std::string_view word) {
    const RegisterRow* r = find_register(word);
    if (r == nullptr || !tabrun::parse_strict_hex_number(word)) return {};
    return "warning: \"" + std::string(word) + "\" is the hex number " +
           tabrun::hex4(*tabrun::parse_strict_hex_number(word)) + "; the register is $" + r->name;
}

}  // namespace tabrun
