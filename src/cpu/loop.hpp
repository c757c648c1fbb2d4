// The execution loop, as a template over the checks a run asks for. Every opcode has a label of its
// own, expanded from the instruction table's rows, with its handler inlined there and the dispatch
// to the next instruction copied after it, so pc and the memory base stay in
// registers for the whole run. Without labels as values (a GNU extension
// that g++ and clang++ share), or with TABRUN_PORTABLE_DISPATCH, the same
// expansion becomes the cases of a standard switch.
//
// The loop comes in variants, chosen once per run: the unlimited run with
// no breakpoint and no trace pays for nothing else; a run with a step limit
// or an interrupt request counts down a budget; a run with breakpoints also
// looks pc up in a byte map; a traced run does all of that and writes the
// trace line. The profile, the hooks and the watches have variants of
// their own: those of the hooks and watches look up the bytes that each
// instruction reads or writes, at the labels of the instructions that make
// accesses of the kinds asked for (cpu/hook_run.hpp).
//
// The variants are declared in one list, in cpu/loop_variants.hpp.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "cpu/arithmetic.hpp"
#include "cpu/block.hpp"
#include "cpu/call_stack.hpp"
#include "cpu/cpu.hpp"
#include "cpu/hook_run.hpp"
#include "cpu/inert.hpp"
#include "cpu/jump.hpp"
#include "cpu/load_store.hpp"
#include "cpu/logic.hpp"
#include "cpu/loop_variants.hpp"
#include "cpu/ports.hpp"
#include "cpu/trace_format.hpp"
#include "cpu/undefined.hpp"
#include "tabrun/instruction_table.hpp"
#include "tabrun/processor.hpp"
#include "tabrun/trace.hpp"

#if !defined(TABRUN_PORTABLE_DISPATCH) && !defined(__GNUC__)
#define TABRUN_PORTABLE_DISPATCH 1
#endif

namespace tabrun::loop {

// The port byte that the instruction `code` sends (OUTA, OUTB, OUTC), or 0;
// whether it reads a byte into A (INA, INB).
constexpr std::uint8_t port_sent(unsigned code) {
    return code == 0x5D ? reg::port_a : code == 0xDD ? reg::port_b : code == 0xDF ? reg::port_c : 0;
}
constexpr bool port_read(unsigned code) { return code == 0x4C || code == 0xCC; }

// What an untraced variant keeps in place of a RAM dump cache.
struct Untraced {};

// How many instructions run between two looks at the interrupt request.
inline constexpr std::uint32_t chunk = 16384;

// The breakpoint map of a traced run without breakpoints.
inline constexpr const std::uint8_t* no_breakpoints = empty_map;

// The Stop of a run that ended for `reason` after `steps` instructions.
Stop make_stop(const MachineState& state, StopReason reason, std::uint64_t steps);

// pc after the loop's advance: the length, or nothing for CASE.
inline constexpr std::uint16_t advance(std::uint16_t length) {
    return length == sets_own_pc ? 0 : length;
}

// Runs a handler and says whether the run goes on: only the handlers that
// can end a run return a value, so for the others the test folds away. The
// handlers that read their own opcode (LP, CAL) take it as the constant of
// the label, rather than from memory.
template <std::uint8_t opcode, auto handler>
TABRUN_OP bool execute(Cpu& s) {
    if constexpr (std::is_invocable_v<decltype(handler), Cpu&, std::uint8_t>) {
        handler(s, opcode);
        return true;
    } else if constexpr (std::is_void_v<decltype(handler(s))>) {
        handler(s);
        return true;
    } else {
        return handler(s);
    }
}

// An instruction one of whose bytes is marked, out of line, so that its
// label keeps a single copy of the handler and the loop's Cpu, whose address
// is never taken, stays in registers: the marked bytes are noted, the
// instruction runs on the state (pc stored there, past its opcode and
// operands) and its accesses are reported. An instruction that ends the run
// reports them where the loop stops.
struct Marked {
    bool go_on;
    StopReason stop;
    Hooks::Run::After after;
};
template <std::uint8_t opcode, auto handler>
[[gnu::noinline, gnu::cold]] Marked run_marked(Hooks::Run& run, MachineState& state, Host& host,
                                               std::uint16_t instruction_pc) {
    run.before<handler>(state.pc);
    Cpu c(state, host);
    const bool go_on = execute<opcode, handler>(c);
    c.store_pc();
    if (!go_on) return {false, c.stop, Hooks::Run::After::go_on};
    return {true, c.stop, run.after(instruction_pc)};
}

#define TABRUN_EXECUTE(code, handler)                  \
    if (!execute<code, &ops::handler>(s)) [[unlikely]] \
        goto handler_stopped;

template <unsigned Features>
Stop run_loop(MachineState& state, Host& host, const RunLimits& limits,
              std::atomic<bool>* interrupt, Hooks::Run* const hook_run) {
    constexpr bool counted = (Features & feature::counted) != 0;
    constexpr bool breaks = (Features & feature::breaks) != 0;
    constexpr bool traced = (Features & feature::traced) != 0;
    constexpr bool profiled = (Features & feature::profiled) != 0;
    constexpr bool hooked = (Features & feature::hooked) != 0;
    constexpr bool stores = (Features & feature::stores) != 0;
    constexpr bool loads = (Features & feature::loads) != 0;
    constexpr bool iram_checked = (Features & feature::iram) != 0;
    constexpr bool accessed = stores || loads || iram_checked;
    constexpr bool at_label = traced && (Features & feature::at_label) != 0;

    Cpu s(state, host);
    // The map of hooked addresses in a local, so that it stays in a
    // register; taken again after a hook has run, as it may add hooks. The
    // access maps are read through hook_run at each probe.
    [[maybe_unused]] const std::uint8_t* hook_exec = no_breakpoints;
#define TABRUN_TAKE_HOOKS()                                                         \
    if constexpr (hooked) {                                                         \
        hook_exec = hook_run->exec_map ? hook_run->exec_map.get() : no_breakpoints; \
    }
    TABRUN_TAKE_HOOKS();
    [[maybe_unused]] const std::uint8_t* const breakpoint_at =
        limits.breakpoints.map() != nullptr ? limits.breakpoints.map() : no_breakpoints;
    // Only a traced variant asks the host for its trace output and keeps a
    // RAM dump cache: a single step of the debugger pays for neither.
    [[maybe_unused]] Output* const trace_output = traced ? &host.trace_output() : nullptr;
    [[maybe_unused]] std::uint16_t instruction_pc = state.pc;  // of the last instruction begun
    [[maybe_unused]] bool port_stop = false;                   // a port hook asked to stop
    [[maybe_unused]] std::uint64_t* const profile = profiled ? *limits.profile : nullptr;
    [[maybe_unused]] std::conditional_t<traced, RamDumpCache, Untraced> dump_cache;
    // The trace options hold for the whole run (the hooked and profiled
    // variants run without a trace too, when there is no option).
    [[maybe_unused]] const std::uint32_t traced_from = tabrun::traced_from(state.trace_flags);
    [[maybe_unused]] const bool dumped = (state.trace_flags & trace_bit::ram_dump) != 0;

    // The budget counts down before each instruction; the instruction that
    // finds it at 0 does not run. `left` is what remains after this chunk.
    std::uint64_t left = limits.max_steps;
    std::uint32_t allowed = 0;  // steps of this chunk
    std::uint32_t budget = 0;
    std::uint64_t done = 0;  // steps of the chunks before
    const auto next_chunk = [&] {
        allowed = left < chunk ? static_cast<std::uint32_t>(left) : chunk;
        left -= allowed;
        budget = allowed + 1;
    };
    const auto steps = [&] { return counted ? done + allowed + 1 - budget : 0; };
    if constexpr (counted) next_chunk();
    StopReason reason = StopReason::step_limit;

    // Before an instruction: the breakpoint (not for the first instruction
    // of the run), the budget, the exec hooks, the profile, and the
    // trace through the library's formatter; or the trace at the
    // instruction's label.
#define TABRUN_BEFORE_BUDGET()                              \
    if constexpr (counted) {                                \
        if (--budget == 0) [[unlikely]]                     \
            goto chunk_done;                                \
    }                                                       \
    if constexpr (hooked) {                                 \
        if (hook_exec[s.pc] != 0) [[unlikely]] {            \
            if (!hook_run->report_exec(s.pc)) {             \
                ++budget; /* it has not run */              \
                goto hook_stopped;                          \
            }                                               \
            TABRUN_TAKE_HOOKS();                            \
        }                                                   \
    }                                                       \
    if constexpr (profiled) ++profile[s.pc];                \
    if constexpr (traced && !at_label) {                    \
        if (s.pc >= traced_from) [[unlikely]] {             \
            s.store_pc();                                   \
            write_trace(state, *trace_output, &dump_cache); \
            if (trace_output->gone()) [[unlikely]] {        \
                reason = StopReason::output_lost;           \
                goto stopped;                               \
            }                                               \
        }                                                   \
    }
#define TABRUN_BEFORE()                            \
    if constexpr (breaks) {                        \
        if (breakpoint_at[s.pc] != 0) [[unlikely]] \
            goto at_breakpoint;                    \
    }                                              \
    TABRUN_BEFORE_BUDGET()

    // The trace line of the instruction at pc, opcode `code`, formatted at
    // its label: its template and its operand count are constants there.
#define TABRUN_TRACE(code)                                                                 \
    if constexpr (at_label) {                                                              \
        if (s.pc >= traced_from) {                                                         \
            char* out = trace_output->reserve(trace_line_max + ram_dump_size);             \
            out = trace_format::put_line_of<code>(out, s.pc, s.memory, state);             \
            if (dumped) out = trace_format::DumpCacheWriter::put(dump_cache, out, s.iram); \
            trace_output->commit(out);                                                     \
            if (trace_output->gone()) [[unlikely]] {                                       \
                reason = StopReason::output_lost;                                          \
                goto stopped;                                                              \
            }                                                                              \
        }                                                                                  \
    }

// The hooked loop notes where each instruction begins, so that a hook or a
// watch stop can name the instruction that made the access.
#define TABRUN_NOTE_PC() \
    if constexpr (accessed || hooked) instruction_pc = s.pc;

// The port instructions call the port hooks with the byte they move: the
// port byte that OUTA, OUTB or OUTC sends, before it runs, and what INA or
// INB read into A, after. A hook's stop comes once the instruction has run.
// The instruction runs; where the variant checks a kind of access that it
// makes, its bytes are looked up first, and when one is marked it runs
// between the slow paths that note and report its accesses.
#define TABRUN_RUN(code, handler)                                                        \
    if constexpr (checks_accesses<&ops::handler, stores, loads, iram_checked>()) {       \
        Probe<stores, loads, iram_checked> probe{*hook_run};                             \
        access::accesses<&ops::handler>(s, probe);                                       \
        if (probe.hit != 0) [[unlikely]] {                                               \
            s.store_pc();                                                                \
            const Marked marked =                                                        \
                run_marked<code, &ops::handler>(*hook_run, state, host, instruction_pc); \
            s.load_pc();                                                                 \
            if (!marked.go_on) {                                                         \
                s.stop = marked.stop;                                                    \
                goto handler_stopped;                                                    \
            }                                                                            \
            switch (marked.after) {                                                      \
                case Hooks::Run::After::go_on:                                           \
                    break;                                                               \
                case Hooks::Run::After::watch:                                           \
                    goto watch_tripped;                                                  \
                case Hooks::Run::After::hook:                                            \
                case Hooks::Run::After::restart:                                         \
                    goto hook_stopped;                                                   \
            }                                                                            \
            TABRUN_TAKE_HOOKS();                                                         \
        } else {                                                                         \
            TABRUN_EXECUTE(code, handler)                                                \
        }                                                                                \
    } else {                                                                             \
        TABRUN_EXECUTE(code, handler)                                                    \
    }

#define TABRUN_PORT_BEFORE(code)                                                            \
    if constexpr (hooked && port_sent(code) != 0) {                                         \
        if (hook_run->ports && !hook_run->report_port(s.pc, code, s.iram[port_sent(code)])) \
            port_stop = true;                                                               \
    }
#define TABRUN_PORT_AFTER(code)                                                              \
    if constexpr (hooked && port_read(code)) {                                               \
        if (hook_run->ports && !hook_run->report_port(instruction_pc, code, s.iram[reg::A])) \
            port_stop = true;                                                                \
    }                                                                                        \
    if constexpr (hooked && (port_sent(code) != 0 || port_read(code))) {                     \
        if (port_stop) [[unlikely]] {                                                        \
            port_stop = false;                                                               \
            goto hook_stopped;                                                               \
        }                                                                                    \
    }

#ifndef TABRUN_PORTABLE_DISPATCH
#pragma GCC diagnostic push
// Labels as values are the point of this loop.
#pragma GCC diagnostic ignored "-Wpedantic"
#define TABRUN_LABEL_ADDRESS(code, length, handler, mnemonic, shape) &&op_##code,
    static const void* const labels[256] = {TABRUN_INSTRUCTIONS(TABRUN_LABEL_ADDRESS)};
#undef TABRUN_LABEL_ADDRESS
#define TABRUN_DISPATCH() goto* labels[s.memory[s.pc]]

    [[maybe_unused]] first_instruction : TABRUN_BEFORE_BUDGET() TABRUN_DISPATCH();

#define TABRUN_LABEL(code, length, handler, mnemonic, shape)                        \
    op_##code : TABRUN_NOTE_PC() TABRUN_TRACE(code) TABRUN_PORT_BEFORE(code) s.pc = \
        static_cast<std::uint16_t>(s.pc + advance(length));                         \
    TABRUN_RUN(code, handler)                                                       \
    TABRUN_PORT_AFTER(code)                                                         \
    TABRUN_BEFORE()                                                                 \
    TABRUN_DISPATCH();
    TABRUN_INSTRUCTIONS(TABRUN_LABEL)
#undef TABRUN_LABEL
#undef TABRUN_DISPATCH
#pragma GCC diagnostic pop
#else
    [[maybe_unused]] first_instruction : TABRUN_BEFORE_BUDGET() for (;;) {
        switch (s.memory[s.pc]) {
#define TABRUN_CASE(code, length, handler, mnemonic, shape)        \
    case code:                                                     \
        TABRUN_NOTE_PC()                                           \
        TABRUN_TRACE(code)                                         \
        TABRUN_PORT_BEFORE(code)                                   \
        s.pc = static_cast<std::uint16_t>(s.pc + advance(length)); \
        TABRUN_RUN(code, handler)                                  \
        TABRUN_PORT_AFTER(code)                                    \
        break;
            TABRUN_INSTRUCTIONS(TABRUN_CASE)
#undef TABRUN_CASE
        }
        TABRUN_BEFORE()
    }
#endif
#undef TABRUN_BEFORE
#undef TABRUN_BEFORE_BUDGET
#undef TABRUN_TRACE
#undef TABRUN_NOTE_PC
#undef TABRUN_PORT_BEFORE
#undef TABRUN_PORT_AFTER
#undef TABRUN_TAKE_HOOKS
#undef TABRUN_RUN

    [[maybe_unused]] chunk_done :
        // The budget of a chunk ran out before the instruction at pc.
        if constexpr (counted) {
        done += allowed;
        allowed = 0;
        budget = 1;
        if (left == 0) {
            reason = StopReason::step_limit;
            goto stopped;
        }
        if (interrupt != nullptr && interrupt->exchange(false)) {
            reason = StopReason::interrupted;
            goto stopped;
        }
        next_chunk();
        goto first_instruction;
    }

    [[maybe_unused]] at_breakpoint : reason = StopReason::breakpoint;
    goto stopped;

    [[maybe_unused]] hook_stopped : reason = StopReason::hook;
    goto stopped;

    [[maybe_unused]] watch_tripped :
        // The instruction at instruction_pc tripped the watches of hook_run->hits.
        if constexpr (accessed) {
        s.store_pc();
        Stop stop = make_stop(state, StopReason::watch, steps());
        stop.watch = hook_run->hits.front().watch;
        stop.access_pc = instruction_pc;
        stop.watch_hits = hook_run->hits;
        return stop;
    }

handler_stopped:
    reason = s.stop;
    if constexpr (accessed) {
        // An instruction that ended the run has made its accesses, unless
        // it was an INA whose wait was interrupted: it will run again.
        if (hook_run->pending_count != 0) {
            if (reason == StopReason::interrupted) {
                hook_run->pending_count = 0;
            } else {
                hook_run->after(instruction_pc);
            }
        }
    }

stopped:
    s.store_pc();
    return make_stop(state, reason, steps());
}

#undef TABRUN_EXECUTE

// The variants that run_processor chooses from, each instantiated in a file
// of its own (TABRUN_LOOP_INSTANCE, in the files the build generates).
#define TABRUN_LOOP_SIGNATURE(name)                                                   \
    Stop run_loop<features_of(Variant::name)>(MachineState&, Host&, const RunLimits&, \
                                              std::atomic<bool>*, Hooks::Run*)
#define TABRUN_EXTERN_VARIANT(name, features) extern template TABRUN_LOOP_SIGNATURE(name);
TABRUN_LOOP_VARIANTS(TABRUN_EXTERN_VARIANT)
#undef TABRUN_EXTERN_VARIANT

}  // namespace tabrun::loop

// The instantiation of the variant `name`, the whole of a generated file.
#define TABRUN_LOOP_INSTANCE(name)        \
    namespace tabrun::loop {              \
    template TABRUN_LOOP_SIGNATURE(name); \
    }
