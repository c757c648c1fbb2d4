// In-process helpers for instruction tests: a fresh machine, a compact way
// to describe the bytes and registers that matter, one step, and a check
// that nothing but the expected bytes and registers changed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tabrun/machine_state.hpp"
#include "tabrun/processor.hpp"
#include "tabrun/streams.hpp"

namespace tabrun::testing {

// Registers, flags and bytes to set before a step or to expect after it.
// Fields left empty are not set (before) or must not change (after).
struct StateChange {
    std::optional<std::uint16_t> pc = {};
    std::optional<std::uint16_t> dp = {};
    std::optional<std::uint8_t> p = {};
    std::optional<std::uint8_t> q = {};
    std::optional<std::uint8_t> r = {};
    std::optional<std::uint8_t> case_count = {};
    std::optional<std::uint8_t> carry = {};
    std::optional<std::uint8_t> zero = {};
    std::vector<std::pair<std::uint8_t, std::uint8_t>> iram = {};     // index, value
    std::vector<std::pair<std::uint16_t, std::uint8_t>> memory = {};  // address, value
};

inline void apply(MachineState& s, const StateChange& change) {
    if (change.pc) s.pc = *change.pc;
    if (change.dp) s.dp = *change.dp;
    if (change.p) s.p = *change.p;
    if (change.q) s.q = *change.q;
    if (change.r) s.r = *change.r;
    if (change.case_count) s.case_count = *change.case_count;
    if (change.carry) s.carry = *change.carry;
    if (change.zero) s.zero = *change.zero;
    for (auto [index, value] : change.iram) s.iram[index] = value;
    for (auto [address, value] : change.memory) s.memory[address] = value;
}

// A machine as start-up leaves it: every field 0, memory zeroed.
inline MachineState fresh_machine() {
    MachineState s;
    allocate_memory(s);
    return s;
}

inline MachineState copy_of(const MachineState& s) { return copy_state(s); }

// A host for the processor alone: no console input, console bytes and trace
// lines collected in `printed`, service commands taken and answered with 00.
class StubHost : public Host {
  public:
    int console_read() override { return -1; }
    void console_write(std::uint8_t byte) override { output.put(static_cast<char>(byte)); }
    bool service_send(MachineState&, std::uint8_t) override { return true; }
    std::uint8_t service_receive() override { return 0x00; }
    Output& trace_output() override { return output; }

    std::string printed;
    StringOutput output{printed};
};

// One instruction on a stub host.
inline Stop step(MachineState& s) {
    StubHost host;
    return tabrun::step(s, host);
}

// Reports every register, flag and byte in which `actual` differs from `expected`.
inline ::testing::AssertionResult same_state(const MachineState& expected,
                                             const MachineState& actual) {
    std::string diff;
    auto field = [&diff](const char* name, unsigned e, unsigned a) {
        if (e == a) return;
        diff.append(" ").append(name).append(": expected ").append(std::to_string(e));
        diff.append(" got ").append(std::to_string(a)).append(";");
    };
    field("pc", expected.pc, actual.pc);
    field("dp", expected.dp, actual.dp);
    field("trace_flags", expected.trace_flags, actual.trace_flags);
    field("p", expected.p, actual.p);
    field("q", expected.q, actual.q);
    field("r", expected.r, actual.r);
    field("case_count", expected.case_count, actual.case_count);
    field("carry", expected.carry, actual.carry);
    field("zero", expected.zero, actual.zero);
    for (unsigned i = 0; i < iram_size; ++i) {
        field(("iram[" + std::to_string(i) + "]").c_str(), expected.iram[i], actual.iram[i]);
    }
    for (unsigned a = 0; a < memory_size; ++a) {
        if (expected.memory[a] != actual.memory[a]) {
            field(("memory[" + std::to_string(a) + "]").c_str(), expected.memory[a],
                  actual.memory[a]);
        }
    }
    if (diff.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "state differs (decimal):" << diff;
}

// One instruction vector: `code` placed at `at`, pc there, `before` applied;
// after one step the state must equal the start state with `after` applied,
// pc defaulting to `at` + code length.
struct Vector {
    const char* name = "";
    std::vector<std::uint8_t> code = {};
    StateChange before = {};
    StateChange after = {};
    std::uint16_t at = 0x2000;
};

inline void place(MachineState& s, std::uint16_t at, const std::vector<std::uint8_t>& code) {
    for (std::size_t i = 0; i < code.size(); ++i)
        s.memory[static_cast<std::uint16_t>(at + i)] = code[i];
}

// The vector's step runs on `host`.
inline void run_vector(const Vector& v, Host& host) {
    SCOPED_TRACE(v.name);
    MachineState s = fresh_machine();
    place(s, v.at, v.code);
    s.pc = v.at;
    apply(s, v.before);
    MachineState expected = copy_of(s);
    expected.pc = static_cast<std::uint16_t>(v.at + v.code.size());
    apply(expected, v.after);
    tabrun::step(s, host);
    EXPECT_TRUE(same_state(expected, s));
    EXPECT_LE(s.carry, 1);
    EXPECT_LE(s.zero, 1);
}

inline void run_vector(const Vector& v) {
    StubHost host;
    run_vector(v, host);
}

inline void run_vectors(const std::vector<Vector>& vectors, Host& host) {
    for (const Vector& v : vectors) run_vector(v, host);
}
inline void run_vectors(const std::vector<Vector>& vectors) {
    StubHost host;
    run_vectors(vectors, host);
}

}  // namespace tabrun::testing
