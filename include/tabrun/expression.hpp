// The one expression engine of the debugger: an expression is parsed
// once into a small tree and then evaluated on a machine state as often as
// needed (a breakpoint's condition at every hit, a display at every stop).
//
// Operands: numbers (hex as everywhere in tabdbg: 2000, $2000, 0x2000, and
// the assembler's 2000h, %1010, 'a'; a decimal number ends in a dot: 16.),
// the registers and flags $a $b $i $j $k $l $m $n $x $y $p $q $r $dp $pc
// $c $z, memory and internal RAM (mem[e], iram[e], word[e] high byte
// first, wordl[e] low byte first), labels, and, in a watch's condition,
// $old and $new. Operators are C's, with its precedence: unary - ~ ! +,
// * / %, + -, << >>, < <= > >=, == !=, &, ^, |, &&, ||, and parentheses.
// Evaluating only reads the state: no byte is taken from a device, no port
// changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabrun/disassembler.hpp"
#include "tabrun/machine_state.hpp"

// The library's interface: what a shared libtabrun exports.
#pragma GCC visibility push(default)

namespace tabrun {

// A value, or the one line that says what was wrong.
template <typename T>
struct Result {
    std::optional<T> value;
    std::string error;

    Result() = default;
    Result(T v) : value(std::move(v)) {}  // NOLINT: a value converts to its result
    Result(std::optional<T> v, std::string e) : value(std::move(v)), error(std::move(e)) {}
    static Result fail(std::string message) { return Result{std::nullopt, std::move(message)}; }
    explicit operator bool() const { return value.has_value(); }
    const T& operator*() const { return *value; }
    const T* operator->() const { return &*value; }
};

// What an expression's names stand for beyond the registers: labels and
// source lines, resolved once when the expression is parsed.
struct NameLookup {
    const LabelIndex* symbols = nullptr;
    // "file:line" to an address; may be empty.
    std::function<Result<std::uint16_t>(std::string_view file, std::uint32_t line)> source_line;
};

// The values a watch's condition sees besides the machine.
struct AccessValues {
    std::int64_t old_value = 0;
    std::int64_t new_value = 0;
};

class Expression {
  public:
    enum class Op : std::uint8_t {
        number,
        reg,  // a register or flag, by Register
        old_value,
        new_value,
        mem,    // mem[a]
        iram,   // iram[a]
        word,   // word[a]: memory, high byte first
        wordl,  // wordl[a]: memory, low byte first
        negate,
        complement,
        logical_not,
        multiply,
        divide,
        modulo,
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
    enum class Register : std::uint8_t { a, b, i, j, k, l, m, n, x, y, p, q, r, dp, pc, c, z };

    struct Node {
        Op op;
        std::int64_t value = 0;  // a number, or the Register
        int left = -1;           // operand nodes
        int right = -1;
    };

    // The expression `text`, or why it is none.
    static Result<Expression> parse(std::string_view text, const NameLookup& names);

    // Its value on `state`; fails only for a division by zero.
    Result<std::int64_t> evaluate(const tabrun::MachineState& state,
                                  const AccessValues* access = nullptr) const;

    // Stores `value` where the expression names (a register, a flag,
    // mem[e], iram[e], word[e], wordl[e]); fails when it names no place.
    Result<bool> assign(tabrun::MachineState& state, std::int64_t value) const;

    // The text it was parsed from, and the warnings of its parse (a bare
    // register name read as a hex number).
    const std::string& text() const { return text_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    // The register it is when it is one alone ("$a"), for watches.
    std::optional<Register> only_register() const;
    // Whether it uses $old or $new.
    bool uses_access() const;

  private:
    std::vector<Node> nodes_;
    int root_ = -1;
    std::string text_;
    std::vector<std::string> warnings_;

    Result<std::int64_t> eval(int node, const tabrun::MachineState& s,
                              const AccessValues* access) const;
    friend class ExpressionParser;
};

// A register's name as gdb writes it, without the '$': "a", "dp".
const char* register_name(Expression::Register r);
// Where a register lives in internal RAM and how wide it is, or -1 for the
// processor's own (p q r dp pc c z).
int register_iram_index(Expression::Register r);
int register_width(Expression::Register r);

// The warning for a bare word that is both a register's name and a hex
// number ("A", "b"), or empty.
std::string register_number_warning(std::string_view word);

}  // namespace tabrun
#pragma GCC visibility pop
