// Relative and absolute jumps and the CASE dispatch: one step each, the
// whole state compared, so a stray write to internal RAM or a flag fails.
#include <string>

#include "support/machine_fixture.hpp"

namespace tabrun::testing {
namespace {

enum class Condition { always, z_clear, z_set, c_clear, c_set };

// States the expected outcome apart from the machine under test. A flag counts as set for any
// non-zero value, and each condition looks at one flag at most, so JRZP depends on zero alone
// whatever carry holds.
bool holds(Condition condition, std::uint8_t carry, std::uint8_t zero) {
    switch (condition) {
        case Condition::always:
            return true;
        case Condition::z_clear:
            return zero == 0;
        case Condition::z_set:
            return zero != 0;
        case Condition::c_clear:
            return carry == 0;
        case Condition::c_set:
            return carry != 0;
    }
    // Each enumerator returns inside the switch, so only a value cast from outside the list gets
    // here; it counts as a jump not taken.
    return false;
}

struct Jump {
    const char* mnemonic;
    std::uint8_t opcode;
    Condition condition;
};

// Puts the flag state into the vector's name, as in "JRZP C=0 Z=1", because the same jump runs
// four times. std::to_string promotes the byte to int, so it prints as a digit.
std::string label(const Jump& j, std::uint8_t carry, std::uint8_t zero) {
    return std::string(j.mnemonic) + " C=" + std::to_string(carry) + " Z=" + std::to_string(zero);
}

// Every relative jump under all four flag states, at 0x2000 with n = 0x10 and
// R = 0x50: taken, pc goes to 0x2011 or 0x1FF1 and its low byte lands at
// iram[0x4F]; not taken, nothing changes but the advance to 0x2002.
TEST(RelativeJumps, TakenOnlyWhenTheirFlagConditionHolds) {
    // Each forward opcode here is one below its backward partner in the next table (0x28 and 0x29,
    // 0x3A and 0x3B), and both halves of a pair share one condition.
    const Jump forward[] = {{"JRNZP", 0x28, Condition::z_clear},
                            {"JRNCP", 0x2A, Condition::c_clear},
                            {"JRP", 0x2C, Condition::always},
                            {"JRZP", 0x38, Condition::z_set},
                            {"JRCP", 0x3A, Condition::c_set}};
    const Jump backward[] = {{"JRNZM", 0x29, Condition::z_clear},
                             {"JRNCM", 0x2B, Condition::c_clear},
                             {"JRM", 0x2D, Condition::always},
                             {"JRZM", 0x39, Condition::z_set},
                             {"JRCM", 0x3B, Condition::c_set}};
    for (std::uint8_t carry : {0, 1}) {
        for (std::uint8_t zero : {0, 1}) {
            const StateChange before = {.r = 0x50, .carry = carry, .zero = zero};
            for (const Jump& j : forward) {
                // name.c_str() points into this string, so it must stay alive and unchanged until
                // run_vector returns.
                const std::string name = label(j, carry, zero);
                StateChange after = {};
                // The stored byte is the low half of the target, not of the return address: 0x2001
                // + 0x10 = 0x2011 leaves 0x11 at R - 1. R is not listed as changed, so it must
                // still be 0x50 afterwards.
                if (holds(j.condition, carry, zero)) after = {.pc = 0x2011, .iram = {{0x4F, 0x11}}};
                run_vector({name.c_str(), {j.opcode, 0x10}, before, after});
            }
            for (const Jump& j : backward) {
                const std::string name = label(j, carry, zero);
                StateChange after = {};
                if (holds(j.condition, carry, zero)) after = {.pc = 0x1FF1, .iram = {{0x4F, 0xF1}}};
                run_vector({name.c_str(), {j.opcode, 0x10}, before, after});
            }
        }
    }
}

// The target is the operand's address plus or minus n, modulo 0x10000. With the opcode at 0x2000
// and n = 0xFF, forward gives 0x2001 + 0xFF = 0x2100 and backward 0x2001 - 0xFF = 0x1F02. The
// index R - 1 wraps in eight bits, so R = 0 writes iram[0xFF].
TEST(RelativeJumps, DistanceCountsFromTheOperandByteAndEverythingWraps) {
    // The optional last field is the address of the opcode; without it the code sits at 0x2000.
    // From 0xFFF0 the operand is at 0xFFF1, and 0xFFF1 + 0x20 = 0x10011 wraps to 0x0011. From
    // 0x0005, 0x0006 - 0x10 wraps to 0xFFF6.
    run_vectors({
        {"JRP n=0 lands on its own operand",
         {0x2C, 0x00},
         {.r = 0x50},
         {.pc = 0x2001, .iram = {{0x4F, 0x01}}}},
        {"JRP n=1 is the next instruction",
         {0x2C, 0x01},
         {.r = 0x50},
         {.pc = 0x2002, .iram = {{0x4F, 0x02}}}},
        {"JRP n=FF", {0x2C, 0xFF}, {.r = 0x50}, {.pc = 0x2100, .iram = {{0x4F, 0x00}}}},
        {"JRM n=1 lands on its own opcode",
         {0x2D, 0x01},
         {.r = 0x50},
         {.pc = 0x2000, .iram = {{0x4F, 0x00}}}},
        {"JRM n=FF", {0x2D, 0xFF}, {.r = 0x50}, {.pc = 0x1F02, .iram = {{0x4F, 0x02}}}},
        {"target byte at R=0 goes to iram[FF]",
         {0x2C, 0x10},
         {},
         {.pc = 0x2011, .iram = {{0xFF, 0x11}}}},
        {"target byte at R=1 goes to iram[0]",
         {0x2C, 0x10},
         {.r = 0x01},
         {.pc = 0x2011, .iram = {{0x00, 0x11}}}},
        {"forward across FFFF",
         {0x2C, 0x20},
         {.r = 0x50},
         {.pc = 0x0011, .iram = {{0x4F, 0x11}}},
         0xFFF0},
        {"backward across 0000",
         {0x2D, 0x10},
         {.r = 0x50},
         {.pc = 0xFFF6, .iram = {{0x4F, 0xF6}}},
         0x0005},
        {"operand at 0000 after an opcode at FFFF",
         {0x2C, 0x05},
         {.r = 0x50},
         {.pc = 0x0005, .iram = {{0x4F, 0x05}}},
         0xFFFF},
        {"not taken at FFFF just advances", {0x38, 0x05}, {.r = 0x50}, {.pc = 0x0001}, 0xFFFF},
    });
}

// The absolute jumps under all four flag states, R and a stack byte set:
// taken or not, they write no internal RAM.
TEST(AbsoluteJumps, TakenOnlyWhenTheirFlagConditionHoldsAndWriteNoInternalRam) {
    const Jump jumps[] = {{"JPNZ", 0x7C, Condition::z_clear},
                          {"JPNC", 0x7D, Condition::c_clear},
                          {"JPZ", 0x7E, Condition::z_set},
                          {"JPC", 0x7F, Condition::c_set},
                          {"JP", 0x79, Condition::always}};
    for (std::uint8_t carry : {0, 1}) {
        for (std::uint8_t zero : {0, 1}) {
            for (const Jump& j : jumps) {
                const std::string name = label(j, carry, zero);
                StateChange after = {};
                // When the jump is not taken, the empty change expects pc at 0x2003, past both
                // address bytes.
                if (holds(j.condition, carry, zero)) after = {.pc = 0x3456};
                // The 0x99 sits at R - 1, where a relative jump would store its low target byte.
                // If an absolute jump did the same, 0x56 would replace it and the comparison would
                // fail.
                run_vector({name.c_str(),
                            {j.opcode, 0x34, 0x56},
                            {.r = 0x50, .carry = carry, .zero = zero, .iram = {{0x4F, 0x99}}},
                            after});
            }
        }
    }
    // The operand 00 FF must give 0x00FF; swapped bytes would give 0xFF00. With the opcode at
    // 0xFFFE, the high byte is at 0xFFFF and the low byte at 0x0000, and an untaken jump advances
    // three bytes to 0x0001.
    run_vectors({
        {"JP address high byte first", {0x79, 0x00, 0xFF}, {}, {.pc = 0x00FF}},
        {"JP address bytes across FFFF", {0x79, 0x12, 0x34}, {}, {.pc = 0x1234}, 0xFFFE},
        {"JPC not taken at FFFE advances to 0001", {0x7F, 0x12, 0x34}, {}, {.pc = 0x0001}, 0xFFFE},
    });
}

// A case table at the byte after CASE: count + 1 entries (value, hi, lo), then
// the default target.
std::vector<std::uint8_t> case_code(const std::vector<std::vector<std::uint8_t>>& parts) {
    std::vector<std::uint8_t> code = {0x69};
    // The parts are joined without separators, so their grouping is only for the reader: {0x44,
    // 0x35}, {0x00} yields the same bytes as {0x44, 0x35, 0x00}.
    for (const auto& part : parts) code.insert(code.end(), part.begin(), part.end());
    return code;
}

// CASE compares A with the entries in order and jumps to the target of the first match. After
// case_count + 1 misses it takes the next two bytes as the default, wherever the table's author
// meant it to be. With three entries and count 0, a miss on 0x41 therefore reads the second
// entry's 0x42, 0x30 and jumps to 0x4230.
TEST(Case, ComparesCaseCountPlusOneEntriesThenTakesTheDefault) {
    const auto one = case_code({{0x41, 0x30, 0x00}, {0x31, 0x00}});
    const auto three =
        case_code({{0x41, 0x30, 0x00}, {0x42, 0x30, 0x10}, {0x43, 0x30, 0x20}, {0x31, 0x00}});
    // With count 2 the fourth value, 0x44, is never compared: even when A is 0x44, the bytes 0x44,
    // 0x35 form the default 0x4435. The closing 0x00 is not read.
    const auto three_then_more = case_code(
        {{0x41, 0x30, 0x00}, {0x42, 0x30, 0x10}, {0x43, 0x30, 0x20}, {0x44, 0x35}, {0x00}});
    // Flags, R and case_count are set to show that CASE changes pc alone.
    const StateChange state = {.r = 0x50, .carry = 1, .zero = 1};
    // Each call edits its own copy of state, so the vectors cannot affect one another through
    // case_count or A.
    auto with_a = [&state](std::uint8_t count, std::uint8_t a) {
        StateChange s = state;
        s.case_count = count;
        s.iram = {{reg::A, a}};
        return s;
    };
    run_vectors({
        {"count 0, the one entry matches", one, with_a(0, 0x41), {.pc = 0x3000}},
        {"count 0, no match takes the default", one, with_a(0, 0x42), {.pc = 0x3100}},
        {"count 0 compares only the first entry", three, with_a(0, 0x42), {.pc = 0x4230}},
        {"count 2, last entry matches", three, with_a(2, 0x43), {.pc = 0x3020}},
        {"count 2, no match", three, with_a(2, 0x99), {.pc = 0x3100}},
        {"count 1 does not see the third entry", three, with_a(1, 0x43), {.pc = 0x4330}},
        {"a value after the last entry is read as the default",
         three_then_more,
         with_a(2, 0x44),
         {.pc = 0x4435}},
        {"first of two equal values wins",
         case_code({{0x07, 0x30, 0x00}, {0x07, 0x40, 0x00}, {0x50, 0x00}}),
         with_a(1, 0x07),
         {.pc = 0x3000}},
    });
}

// The address wraps between any two bytes of the table. With the opcode at 0xFFFD, the value is at
// 0xFFFE and the target's high byte at 0xFFFF, while its low byte comes from 0x0000, giving
// 0x2055. The last vector leaves case_count unset: one entry is compared, and the bytes 0x00, 0x40
// become the default 0x0040. A count of 1 would match the second entry and give 0x4000.
TEST(Case, WrapsAcrossFFFFAndRunsAFreshMachineWithOneEntry) {
    run_vectors({
        // Opcode at FFFC: entry 0 at FFFD-FFFF, entry 1 at 0000-0002, default at 0003-0004.
        {"entries across FFFF",
         case_code({{0x01, 0x20, 0x00}, {0x02, 0x21, 0x00}, {0x22, 0x00}}),
         {.case_count = 1, .iram = {{reg::A, 0x02}}},
         {.pc = 0x2100},
         0xFFFC},
        {"default across FFFF",
         case_code({{0x01, 0x20, 0x00}, {0x02, 0x21, 0x00}, {0x22, 0x33}}),
         {.case_count = 1, .iram = {{reg::A, 0x03}}},
         {.pc = 0x2233},
         0xFFFC},
        {"target bytes across FFFF",
         case_code({{0x01, 0x20, 0x55}, {0x22, 0x00}}),
         {.iram = {{reg::A, 0x01}}},
         {.pc = 0x2055},
         0xFFFD},
        {"case_count 0 from start-up: one entry",
         case_code({{0x01, 0x30, 0x00}, {0x00, 0x40, 0x00}, {0x50, 0x00}}),
         {.iram = {{reg::A, 0x00}}},
         {.pc = 0x0040}},
    });
}

// The entry count must be held in more than eight bits, since 0xFF + 1 would wrap to 0. With count
// 0xFE, entries 0 to 254 are compared, and the first two bytes of entry 255, 0xFF and 0x40, serve
// as the default.
TEST(Case, CountFFComparesAll256Entries) {
    // Entry k holds value k and target 0x4000 + k; the default is 0x5000.
    std::vector<std::vector<std::uint8_t>> table;
    // k is wider than a byte because a std::uint8_t could never reach 256 and the loop would not
    // end.
    for (unsigned k = 0; k < 256; ++k)
        table.push_back({static_cast<std::uint8_t>(k), 0x40, static_cast<std::uint8_t>(k)});
    table.push_back({0x50, 0x00});
    const auto code = case_code(table);
    run_vectors({
        {"value 0 is entry 0",
         code,
         {.case_count = 0xFF, .iram = {{reg::A, 0x00}}},
         {.pc = 0x4000}},
        {"value FF is entry 255",
         code,
         {.case_count = 0xFF, .iram = {{reg::A, 0xFF}}},
         {.pc = 0x40FF}},
        {"count FE misses entry 255 and reads its bytes as the default",
         code,
         {.case_count = 0xFE, .iram = {{reg::A, 0xFF}}},
         {.pc = 0xFF40}},
    });
}

}  // namespace
}  // namespace tabrun::testing
