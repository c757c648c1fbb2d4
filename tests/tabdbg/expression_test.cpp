// The expression engine on a fixed machine state: a table of expressions
// with their values, the errors, assignment, and evaluation that changes
// nothing.
#include "tabdbg/expression.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace tabdbg {
namespace {

// Parses expression text against three labels and evaluates it on a hand-filled machine state,
// checking values, error texts, warnings and stores. The value helper joins both stages: a parse
// error and an evaluation error come back through the same Result, so the tables need not tell
// them apart. Assignment goes through a parsed Expression too, but writes to the state it is
// given. Each test makes its own Fixture, so stores do not leak between tests. The expected values
// rest on the bytes set in the constructor, and changing one of those means changing the tables.
struct Fixture {
    tabrun::MachineState state;
    Symbols symbols{{{"loop", 0x2010}, {"add", 0x3000}, {"msg", 0x2100}}};
    Fixture() {
        tabrun::allocate_memory(state);
        state.iram[tabrun::reg::A] = 0x41;
        state.iram[tabrun::reg::B] = 0x02;
        state.iram[tabrun::reg::X] = 0x34;
        state.iram[tabrun::reg::X + 1] = 0x12;
        state.iram[0x10] = 0x99;
        state.pc = 0x2010;
        state.dp = 0x3000;
        state.r = 0x5B;
        state.carry = 1;
        state.memory[0x3000] = 0xAB;
        state.memory[0x3001] = 0xCD;
    }
    Result<std::int64_t> value(const char* text, const AccessValues* access = nullptr) {
        const Result<Expression> e = Expression::parse(text, {&symbols, {}});
        if (!e) return Result<std::int64_t>::fail(e.error);
        return e->evaluate(state, access);
    }
};

TEST(Expression, ValuesOnAFixedState) {
    Fixture f;
    // Plain numbers are hex, so "10/3" is 16 / 3 = 5 and "100>>4" is 16; a trailing dot makes
    // "16." decimal. "%" is a binary prefix before an operand and the remainder between two.
    // Precedence follows C: "3 & 6 | 8 ^ 1" is 2 | 9 = 11. The bytes AB CD at 3000 read as ABCD
    // through word[] and as CDAB through wordl[].
    const std::pair<const char*, std::int64_t> cases[] = {
        {"2000", 0x2000},
        {"$2000", 0x2000},
        {"0x2000", 0x2000},
        {"2000h", 0x2000},
        {"%1010", 10},
        {"'a'", 0x61},
        {"16.", 16},
        {"$a", 0x41},
        {"$A + 1", 0x42},
        {"$x", 0x1234},
        {"$pc", 0x2010},
        {"$dp", 0x3000},
        {"$r", 0x5B},
        {"$c", 1},
        {"$z", 0},
        {"loop", 0x2010},
        {"loop+3", 0x2013},
        {"add", 0x3000},  // a label before the number
        {"$add", 0x0ADD},
        {"mem[$dp]", 0xAB},
        {"mem[3000]+1", 0xAC},
        {"word[3000]", 0xABCD},
        {"wordl[3000]", 0xCDAB},
        {"iram[10]", 0x99},
        {"iram[110]", 0x99},
        {"mem[ffff+1]", 0x00},  // indices wrap
        {"1+2*3", 7},
        {"(1+2)*3", 9},
        {"10/3", 5},
        {"10%3", 1},
        {"-1", -1},
        {"~0", -1},
        {"!0", 1},
        {"!5", 0},
        {"1<<4", 16},
        {"100>>4", 16},
        {"$a == 41", 1},
        {"$a != 41", 0},
        {"$a < 42 && $b >= 2", 1},
        {"0 || $c", 1},
        {"3 & 6 | 8 ^ 1", 11},
        {"1 <= 1", 1},
        {"2 > 1 == 1", 1},
        {"0 && 1/0", 0},  // && decides before the division
        {"$old + $new", 0x30},
    };
    // Supplies $old and $new for the last case, 10 + 20 = 30 in hex; the other cases do not name
    // them.
    const AccessValues access{0x10, 0x20};
    for (const auto& [text, expected] : cases) {
        const Result<std::int64_t> v = f.value(text, &access);
        // Stops the test on an error, since the next line dereferences the result.
        ASSERT_TRUE(v) << text << ": " << v.error;
        EXPECT_EQ(*v, expected) << text;
    }
}

TEST(Expression, ErrorsSayWhatWasWrong) {
    Fixture f;
    // Most of these are refused while parsing, but "1/0" parses and fails in evaluation; that is
    // what lets "0 && 1/0" above give 0.
    const std::pair<const char*, const char*> cases[] = {
        {"", "an expression is missing"},
        {"lop", "no label \"lop\""},
        {"1+", "an operand is missing in \"1+\""},
        {"(1", "a \")\" is missing in \"(1\""},
        {"mem[1", "a \"]\" is missing in \"mem[1\""},
        {"foo[1]", "no array \"foo\"; there are mem[], iram[], word[] and wordl[]"},
        {"$w",
         "no register \"$w\"; registers: $a $b $i $j $k $l $m $n $x $y $p $q $r $dp $pc "
         "$c $z"},
        {"12345", "bad hex number \"12345\" (one to four hex digits)"},
        {"1/0", "division by zero in \"1/0\""},
        {"1 2", "unexpected \"2\" in \"1 2\""},
        {"prog.hex:3", "no source lines are known"},
    };
    for (const auto& [text, error] : cases) {
        const Result<std::int64_t> v = f.value(text);
        EXPECT_FALSE(v) << text;
        EXPECT_EQ(v.error, error) << text;
    }
    // The nesting limit lies below 200 and is reported before the missing operand would be. This
    // message does not quote the text, unlike most of the others.
    std::string deep(200, '(');
    EXPECT_EQ(f.value(deep.c_str()).error, "the expression is nested too deeply");
}

TEST(Expression, BareRegisterNamesAreHexNumbersWithAWarning) {
    Fixture f;
    const Result<Expression> e = Expression::parse("A + b", {&f.symbols, {}});
    ASSERT_TRUE(e);
    // The sum is 0A + 0B = 15 hex; reading the registers instead would give 41 + 02 = 43.
    EXPECT_EQ(*e->evaluate(f.state), 0xA + 0xB);
    // Warnings stand in the order of the text and keep the case as typed, with the value padded to
    // four digits.
    EXPECT_EQ(e->warnings(), (std::vector<std::string>{
                                 "warning: \"A\" is the hex number 000a; the register is $a",
                                 "warning: \"b\" is the hex number 000b; the register is $b"}));
    EXPECT_TRUE(Expression::parse("$a", {&f.symbols, {}})->warnings().empty());
}

TEST(Expression, AssignsToRegistersFlagsAndMemory) {
    Fixture f;
    // The target is parsed like any other expression, and assign then decides whether it names a
    // place. That is why "$a+1" parses and is refused at the store. The stores go to the same
    // state, so later targets see earlier ones.
    const auto assign = [&](const char* target, std::int64_t value) {
        const Result<Expression> e = Expression::parse(target, {&f.symbols, {}});
        EXPECT_TRUE(e) << target;
        return e->assign(f.state, value);
    };
    EXPECT_TRUE(assign("$y", 0x1000));
    EXPECT_EQ(tabrun::pair(f.state, tabrun::reg::Y), 0x1000);
    // A value too wide for the register is cut to its low 16 bits: 12345 becomes 2345. A flag is
    // stricter, and below refuses 2 instead of cutting it.
    EXPECT_TRUE(assign("$pc", 0x12345));
    EXPECT_EQ(f.state.pc, 0x2345);
    // The index is itself evaluated: $dp is 3000, so the high byte 12 goes to 3000 and the low
    // byte 34 to 3001.
    EXPECT_TRUE(assign("word[$dp]", 0x1234));
    EXPECT_EQ(f.state.memory[0x3000], 0x12);
    EXPECT_EQ(f.state.memory[0x3001], 0x34);
    EXPECT_TRUE(assign("iram[5f]", 8));
    EXPECT_EQ(f.state.iram[0x5F], 8);
    EXPECT_EQ(assign("$z", 2).error, "a flag is 0 or 1, not 2");
    EXPECT_EQ(assign("$a+1", 0).error,
              "\"$a+1\" is no place to store into: a register, a flag, mem[], iram[], word[] or "
              "wordl[]");
}

// Reading never changes the state: a copy before and after compares equal.
TEST(Expression, EvaluationChangesNothing) {
    Fixture f;
    // Memory sits behind a pointer, so the snapshot needs bytes of its own; sharing them would
    // make the comparison below pass whatever evaluation did.
    const tabrun::MachineState before = tabrun::copy_state(f.state);
    // "word[ffff]" reads two bytes from the last address, so it also covers an index that runs
    // past the end of memory.
    for (const char* text : {"mem[5c] + iram[5c] + iram[5d] + iram[5f]", "word[ffff]", "$pc"}) {
        ASSERT_TRUE(f.value(text)) << text;
    }
    // The internal RAM is an array inside the state, so sizeof covers all of it; main memory is
    // reached through a pointer and needs memory_size for its length.
    EXPECT_EQ(std::memcmp(before.iram, f.state.iram, sizeof before.iram), 0);
    EXPECT_EQ(std::memcmp(before.memory.get(), f.state.memory.get(), tabrun::memory_size), 0);
    EXPECT_EQ(before.pc, f.state.pc);
}

}  // namespace
}  // namespace tabdbg
