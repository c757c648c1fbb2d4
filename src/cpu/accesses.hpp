// The data accesses of each instruction: which bytes of external memory and
// internal RAM its handler reads and writes, known before it runs. The
// hooked loop variants ask this at each opcode's label, where the handler is
// a constant, so an instruction that makes no access of a checked kind
// checks nothing, and one that does checks only its own bytes.
//
// The fetch of opcodes and operands is no data access; READ and READM's
// byte, DATA's block and everything that goes through X, Y, DP, P, Q and R
// is. A taken relative jump writes the low byte of its target below the
// stack, and only a taken one.
#pragma once

#include <cstdint>
#include <type_traits>

#include "cpu/arithmetic.hpp"
#include "cpu/block.hpp"
#include "cpu/call_stack.hpp"
#include "cpu/inert.hpp"
#include "cpu/jump.hpp"
#include "cpu/load_store.hpp"
#include "cpu/logic.hpp"
#include "cpu/ports.hpp"
#include "cpu/undefined.hpp"

namespace tabrun::access {

// What a descriptor tells its visitor, as calls
//   v.template memory<write>(address)        one byte of external memory
//   v.template memory<write>(start, count)   count bytes from start, wrapping at 0xFFFF
//   v.template iram<write>(index)            one byte of internal RAM
//   v.template iram<write>(start, count)     count bytes, wrapping at 0xFF
//   v.service()                              OUTB: the host's service may load memory
// in the order the handler makes them, reads of a byte before its writes.
// `s` is the machine before the instruction runs, with pc already past the
// opcode and its operands, as the handler finds it: anything with the
// members of Cpu that the descriptors read (pc, memory, iram, dp, p, q, r,
// carry, zero).

template <class S>
[[gnu::always_inline]] constexpr std::uint16_t pair_in(const S& s, std::uint8_t index) {
    return static_cast<std::uint16_t>(s.iram[index] | s.iram[static_cast<std::uint8_t>(index + 1)]
                                                          << 8);
}

inline constexpr bool R = false;
inline constexpr bool W = true;

template <class V>
[[gnu::always_inline]] constexpr void reg_pair(V& v, std::uint8_t index, bool write) {
    if (write) {
        v.template iram<W>(index);
        v.template iram<W>(static_cast<std::uint8_t>(index + 1));
    } else {
        v.template iram<R>(index);
        v.template iram<R>(static_cast<std::uint8_t>(index + 1));
    }
}

// Whether two handlers are the same function (of whatever type).
template <auto a, auto b>
constexpr bool same() {
    if constexpr (std::is_same_v<decltype(a), decltype(b)>) {
        return a == b;
    } else {
        return false;
    }
}

// The accesses of `handler`, as the visitor calls listed above.
template <auto handler, class S, class V>
[[gnu::always_inline]] constexpr void accesses(const S& s, V& v) {
    using namespace ops;
#define TABRUN_IS(name) (same<handler, &ops::name>())
#define TABRUN_ANY2(a, b) (TABRUN_IS(a) || TABRUN_IS(b))
#define TABRUN_ANY4(a, b, c, d) (TABRUN_ANY2(a, b) || TABRUN_ANY2(c, d))
    const std::uint8_t p = s.p;
    const std::uint8_t r = s.r;
    const auto below = [r](int n) { return static_cast<std::uint8_t>(r - n); };
    // --- loads, stores, exchanges
    if constexpr (TABRUN_IS(lii)) {
        v.template iram<W>(reg::I);
    } else if constexpr (TABRUN_IS(lij)) {
        v.template iram<W>(reg::J);
    } else if constexpr (TABRUN_ANY4(lia, ldp, ldq, ldr) || TABRUN_ANY2(clra, ina) ||
                         TABRUN_IS(inb)) {
        v.template iram<W>(reg::A);
    } else if constexpr (TABRUN_IS(lib)) {
        v.template iram<W>(reg::B);
    } else if constexpr (TABRUN_ANY4(stp, stq, str, tsia) || TABRUN_IS(cpia) || TABRUN_IS(case_)) {
        v.template iram<R>(reg::A);
    } else if constexpr (TABRUN_ANY4(ix, dx, iy, dy)) {
        constexpr std::uint8_t index = TABRUN_ANY2(ix, dx) ? reg::X : reg::Y;
        reg_pair(v, index, R);
        reg_pair(v, index, W);
    } else if constexpr (TABRUN_ANY2(ixl, dxl)) {
        const int delta = TABRUN_IS(ixl) ? 1 : -1;
        reg_pair(v, reg::X, R);
        reg_pair(v, reg::X, W);
        v.template memory<R>(static_cast<std::uint16_t>(pair_in(s, reg::X) + delta));
        v.template iram<W>(reg::A);
    } else if constexpr (TABRUN_ANY2(iys, dys)) {
        const int delta = TABRUN_IS(iys) ? 1 : -1;
        reg_pair(v, reg::Y, R);
        reg_pair(v, reg::Y, W);
        v.template iram<R>(reg::A);
        v.template memory<W>(static_cast<std::uint16_t>(pair_in(s, reg::Y) + delta));
    } else if constexpr (TABRUN_IS(std_)) {
        v.template iram<R>(reg::A);
        v.template memory<W>(s.dp);
    } else if constexpr (TABRUN_IS(ldd)) {
        v.template memory<R>(s.dp);
        v.template iram<W>(reg::A);
    } else if constexpr (TABRUN_IS(mvdm)) {
        v.template iram<R>(p);
        v.template memory<W>(s.dp);
    } else if constexpr (TABRUN_IS(mvmd)) {
        v.template memory<R>(s.dp);
        v.template iram<W>(p);
    } else if constexpr (TABRUN_IS(ldm)) {
        v.template iram<R>(p);
        v.template iram<W>(reg::A);
    } else if constexpr (TABRUN_IS(read)) {
        v.template memory<R>(s.pc);
        v.template iram<W>(reg::A);
    } else if constexpr (TABRUN_IS(readm)) {
        v.template memory<R>(s.pc);
        v.template iram<W>(p);
    } else if constexpr (TABRUN_IS(exab)) {
        v.template iram<R>(reg::A);
        v.template iram<R>(reg::B);
        v.template iram<W>(reg::A);
        v.template iram<W>(reg::B);
    } else if constexpr (TABRUN_IS(exam)) {
        v.template iram<R>(reg::A);
        v.template iram<R>(p);
        v.template iram<W>(reg::A);
        v.template iram<W>(p);
    } else if constexpr (TABRUN_ANY4(swp, adia, sbia, ania) || TABRUN_ANY4(oria, sr, sl, inca) ||
                         TABRUN_IS(deca)) {
        v.template iram<R>(reg::A);
        v.template iram<W>(reg::A);
        // --- arithmetic and logic
    } else if constexpr (TABRUN_ANY4(adim, sbim, anim, orim)) {
        v.template iram<R>(p);
        v.template iram<W>(p);
    } else if constexpr (TABRUN_ANY4(adm, sbm, adcm, sbcm) || TABRUN_ANY2(anma, orma)) {
        v.template iram<R>(p);
        v.template iram<R>(reg::A);
        v.template iram<W>(p);
    } else if constexpr (TABRUN_ANY2(adb, sbb)) {
        v.template iram<R>(p);
        v.template iram<R>(static_cast<std::uint8_t>(p + 1));
        reg_pair(v, reg::BA, R);
        v.template iram<W>(p);
        v.template iram<W>(static_cast<std::uint8_t>(p + 1));
    } else if constexpr (TABRUN_ANY4(inci, deci, incj, decj) ||
                         TABRUN_ANY4(incb, decb, inck, deck) ||
                         TABRUN_ANY4(incl, decl, incm, decm) || TABRUN_ANY2(incn, decn)) {
        constexpr std::uint8_t index = TABRUN_ANY2(inci, deci)   ? reg::I
                                       : TABRUN_ANY2(incj, decj) ? reg::J
                                       : TABRUN_ANY2(incb, decb) ? reg::B
                                       : TABRUN_ANY2(inck, deck) ? reg::K
                                       : TABRUN_ANY2(incl, decl) ? reg::L
                                       : TABRUN_ANY2(incm, decm) ? reg::M
                                                                 : reg::N;
        v.template iram<R>(index);
        v.template iram<W>(index);
    } else if constexpr (TABRUN_ANY2(anid, orid)) {
        v.template memory<R>(s.dp);
        v.template memory<W>(s.dp);
        v.template iram<W>(below(1));
    } else if constexpr (TABRUN_ANY2(tsid, sz)) {
        v.template memory<R>(s.dp);
        v.template iram<W>(below(1));
    } else if constexpr (TABRUN_ANY2(tsim, cpim)) {
        v.template iram<R>(p);
    } else if constexpr (TABRUN_ANY2(tsma, cpma)) {
        v.template iram<R>(p);
        v.template iram<R>(reg::A);
        // --- blocks
    } else if constexpr (TABRUN_ANY4(mvw, exw, mvb, exb) || TABRUN_ANY4(mvwd, exwd, mvbd, exbd)) {
        constexpr bool with_memory = TABRUN_ANY4(mvwd, exwd, mvbd, exbd);
        constexpr bool exchange = TABRUN_ANY4(exw, exb, exwd, exbd);
        constexpr std::uint8_t counter = TABRUN_ANY4(mvw, exw, mvwd, exwd) ? reg::I : reg::J;
        const unsigned length = s.iram[counter] + 1u;
        // The block that is not at P: internal RAM at Q, or memory at DP.
        const auto other = [&](auto write) {
            if constexpr (with_memory) {
                v.template memory<decltype(write)::value>(s.dp, length);
            } else {
                v.template iram<decltype(write)::value>(s.q, length);
            }
        };
        v.template iram<R>(counter);
        other(std::false_type{});
        if constexpr (exchange) {
            v.template iram<R>(p, length);
            other(std::true_type{});
        }
        v.template iram<W>(p, length);
    } else if constexpr (TABRUN_ANY2(film, fild)) {
        const unsigned length = s.iram[reg::I] + 1u;
        v.template iram<R>(reg::I);
        v.template iram<R>(reg::A);
        if constexpr (TABRUN_IS(film)) {
            v.template iram<W>(p, length);
        } else {
            v.template memory<W>(s.dp, length);
        }
    } else if constexpr (TABRUN_IS(data)) {
        const unsigned length = s.iram[reg::I] + 1u;
        v.template iram<R>(reg::I);
        v.template iram<W>(below(1));
        v.template iram<W>(below(2));
        reg_pair(v, reg::BA, R);
        v.template memory<R>(pair_in(s, reg::BA), length);
        v.template iram<W>(p, length);
        // --- calls, the stack, jumps
    } else if constexpr (TABRUN_ANY2(call, set) ||
                         std::is_invocable_v<decltype(handler), Cpu&, std::uint8_t>) {
        // CALL, SET and CAL push two bytes; LP, the other handler that takes
        // its opcode, pushes nothing.
        if constexpr (TABRUN_ANY2(call, set) || TABRUN_IS(cal)) {
            v.template iram<W>(below(1));
            v.template iram<W>(below(2));
        }
    } else if constexpr (TABRUN_IS(ret)) {
        v.template iram<R>(r);
        v.template iram<R>(static_cast<std::uint8_t>(r + 1));
    } else if constexpr (TABRUN_IS(push)) {
        v.template iram<R>(reg::A);
        v.template iram<W>(below(1));
    } else if constexpr (TABRUN_IS(pop)) {
        v.template iram<R>(r);
        v.template iram<W>(reg::A);
    } else if constexpr (TABRUN_IS(reave)) {
        v.template iram<W>(r);
    } else if constexpr (TABRUN_IS(loop)) {
        v.template iram<R>(r);
        v.template iram<W>(r);
    } else if constexpr (TABRUN_ANY4(jrnzp, jrnzm, jrncp, jrncm) || TABRUN_ANY2(jrp, jrm) ||
                         TABRUN_ANY4(jrzp, jrzm, jrcp, jrcm)) {
        constexpr int condition = TABRUN_ANY2(jrp, jrm)       ? 0
                                  : TABRUN_ANY2(jrnzp, jrnzm) ? 1
                                  : TABRUN_ANY2(jrzp, jrzm)   ? 2
                                  : TABRUN_ANY2(jrncp, jrncm) ? 3
                                                              : 4;
        const bool taken = condition == 0   ? true
                           : condition == 1 ? s.zero == 0
                           : condition == 2 ? s.zero != 0
                           : condition == 3 ? s.carry == 0
                                            : s.carry != 0;
        if (taken) v.template iram<W>(below(1));
        // --- ports
    } else if constexpr (TABRUN_IS(outa)) {
        v.template iram<R>(reg::port_a);
    } else if constexpr (TABRUN_IS(outc)) {
        v.template iram<R>(reg::port_c);
    } else if constexpr (TABRUN_IS(outb)) {
        v.template iram<R>(reg::port_b);
        v.service();
    }
    // Everything else makes no data access: the pointer loads, the jumps
    // through the stream, the flag instructions, the inert ones, ERR.
#undef TABRUN_ANY4
#undef TABRUN_ANY2
#undef TABRUN_IS
}

// What a descriptor makes, found at compile time: whether `handler` writes
// or reads external memory or touches internal RAM at all, in any state.
struct Kinds {
    bool memory_writes = false;
    bool memory_reads = false;
    bool iram = false;
    bool service = false;
};

namespace detail {
// A machine of the descriptors' shape with nothing in it; each flag a
// relative jump might test is set both ways by the caller.
struct Blank {
    std::uint16_t pc = 0;
    std::uint8_t* memory = nullptr;
    std::uint8_t iram[256] = {};
    std::uint16_t dp = 0;
    std::uint8_t p = 0, q = 0, r = 0, carry = 0, zero = 0;
};
struct KindsOf {
    Kinds kinds;
    template <bool write>
    constexpr void memory(std::uint16_t, unsigned = 1) {
        (write ? kinds.memory_writes : kinds.memory_reads) = true;
    }
    template <bool write>
    constexpr void iram(std::uint8_t, unsigned = 1) {
        kinds.iram = true;
    }
    constexpr void service() { kinds.service = kinds.memory_writes = true; }
};
}  // namespace detail

template <auto handler>
consteval Kinds kinds_of() {
    detail::KindsOf found;
    for (int flags = 0; flags < 4; ++flags) {
        detail::Blank s;
        s.carry = static_cast<std::uint8_t>(flags & 1);
        s.zero = static_cast<std::uint8_t>(flags >> 1);
        accesses<handler>(s, found);
    }
    return found.kinds;
}

}  // namespace tabrun::access
